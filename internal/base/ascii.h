// The ASCII character classes and case changes that setting names and
// environment keys are made of. Locale-free on purpose: a key's spelling must
// not depend on the machine's language settings.
#pragma once

#include <string>
#include <string_view>

namespace verdaline::base {

/// 'A' to 'Z'.
constexpr bool IsAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
/// '0' to '9'.
constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
/// An ASCII letter or digit.
constexpr bool IsAsciiAlnum(char c) { return IsAsciiUpper(c) || (c >= 'a' && c <= 'z') || IsAsciiDigit(c); }
/// A character of a variable's name in a reference: an ASCII letter, digit or "_".
constexpr bool IsNameChar(char c) { return IsAsciiAlnum(c) || c == '_'; }

/// `s` with 'a' to 'z' made upper case and every other byte kept.
inline std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

/// `s` with 'A' to 'Z' made lower case and every other byte kept.
inline std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (IsAsciiUpper(c)) c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

/// One or more ASCII digits and nothing else.
constexpr bool justNumbers(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsAsciiDigit(c)) return false;
  }
  return true;
}

}  // namespace verdaline::base
