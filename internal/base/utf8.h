// Runes: the UTF-8 encoding and the facts about code points that quoting,
// the settings' flag parser and the template engine share, with the meaning
// Go's unicode/utf8 and strconv give them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace verdaline::base {

/// The code point that stands in for invalid UTF-8 and invalid code points.
inline constexpr int kRuneError = 0xFFFD;
/// The largest Unicode code point.
inline constexpr int kMaxRune = 0x10FFFF;

/// Decodes one UTF-8 sequence at the start of `text`; returns the code point
/// and its length, or -1 and length 1 for an invalid sequence (-1 and 0 for
/// an empty text).
std::pair<int, size_t> DecodeRune(std::string_view text);

/// Whether `rune` is a Unicode code point that is not a surrogate.
bool ValidRune(int64_t rune);

/// The UTF-8 encoding of `rune`; an invalid code point encodes as U+FFFD.
std::string EncodeRune(int64_t rune);

/// Whether `rune` is white space as Unicode defines it.
bool IsUnicodeSpace(int rune);

/// Whether Go counts `rune` as printable (strconv.IsPrint), close enough for
/// messages: every valid code point but controls, spaces other than the
/// blank, format characters, private use and non-characters.
bool IsPrint(int rune);

/// A rune as Go's %#U shows it in messages: "U+0041 'A'", or "U+0000" for a
/// rune that does not print.
std::string RuneName(int rune);

}  // namespace verdaline::base
