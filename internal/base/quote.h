// Quoting of texts the way Go's strconv.Quote does it, which is how the
// system shows a value inside a message: in double quotes, with quotes,
// backslashes and unprintable characters written as backslash escapes.
#pragma once

#include <string>
#include <string_view>

namespace verdaline::base {

/// `text` in double quotes, with Go's escapes (\" \\ \n \t \x00 \u00a0 ...).
std::string Quote(std::string_view text);

/// Decodes one UTF-8 sequence at the start of `text`; returns the code point
/// and its length, or -1 and length 1 for an invalid sequence.
std::pair<int, size_t> DecodeRune(std::string_view text);

/// Whether `rune` is white space as Unicode defines it.
bool IsUnicodeSpace(int rune);

}  // namespace verdaline::base
