// Quoting of texts the way Go's strconv.Quote does it, which is how the
// system shows a value inside a message: in double quotes, with quotes,
// backslashes and unprintable characters written as backslash escapes.
#pragma once

#include <string>
#include <string_view>

namespace verdaline::base {

/// `text` in double quotes, with Go's escapes (\" \\ \n \t \x00 \u00a0 ...).
std::string Quote(std::string_view text);

/// `text` with every character that is not printable written as Quote writes
/// it (\n, \r, \x1b, \u2028, ...), and nothing else changed: a line of a
/// trace that a setting cannot break into two, nor colour or overwrite.
std::string EscapeUnprintable(std::string_view text);

}  // namespace verdaline::base
