// Quoting of texts the way Go's strconv.Quote does it, which is how the
// system shows a value inside a message: in double quotes, with quotes,
// backslashes and unprintable characters written as backslash escapes.
#pragma once

#include <string>
#include <string_view>

namespace verdaline::base {

/// `text` in double quotes, with Go's escapes (\" \\ \n \t \x00 \u00a0 ...).
std::string Quote(std::string_view text);

}  // namespace verdaline::base
