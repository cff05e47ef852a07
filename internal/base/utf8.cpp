/*
 * Converts between UTF-8 bytes and code points, and classifies code points for messages. Decoding
 * and encoding both rely on ValidRune, so neither lets through a surrogate or a value above
 * kMaxRune.
 */
#include "internal/base/utf8.h"

#include <fmt/format.h>

namespace verdaline::base {

std::pair<int, size_t> DecodeRune(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return {-1, 0};
  unsigned char c = b(0);
  if (c < 0x80) return {c, 1};
  size_t len;
  int rune, min;
  // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they are rejected below, as stray
  // continuation bytes are.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, rune = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, rune = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, rune = c & 0x07, min = 0x10000;
  } else {
    return {-1, 1};
  }
  // Length 1 on failure lets a caller step over one byte and try again at the next.
  if (s.size() < len) return {-1, 1};
  for (size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return {-1, 1};
    // Each continuation byte adds six bits: E3 80 80 starts as 3, becomes 0xC0, then 0x3000.
    rune = (rune << 6) | (b(i) & 0x3F);
  }
  // Catches longer overlong forms, as E0 80 80 gives 0, below 0x800, and also surrogates.
  if (rune < min || !ValidRune(rune)) return {-1, 1};
  return {rune, len};
}

bool ValidRune(int64_t r) { return (r >= 0 && r < 0xD800) || (r > 0xDFFF && r <= kMaxRune); }

std::string EncodeRune(int64_t rune) {
  if (!ValidRune(rune)) rune = kRuneError;
  auto r = static_cast<uint32_t>(rune);
  std::string out;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    // 0xE9 becomes C3 A9: its top bits, 3, go into the lead byte and its low six, 0x29, into the
    // next.
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
  return out;
}

bool IsUnicodeSpace(int r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

bool IsPrint(int r) {
  if (!ValidRune(r)) return false;
  if (r < 0x20 || (r >= 0x7F && r < 0xA0)) return false;
  if (r == ' ') return true;
  if (IsUnicodeSpace(r)) return false;
  // The final mask matches the last two code points of every plane, such as 0xFFFE and 0x1FFFF.
  if (r == 0xAD || (r >= 0x600 && r <= 0x605) || r == 0x61C || r == 0x6DD || r == 0x70F ||
      r == 0x180E || (r >= 0x200B && r <= 0x200F) || (r >= 0x202A && r <= 0x202E) ||
      (r >= 0x2060 && r <= 0x206F) || r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB) ||
      (r >= 0xE000 && r <= 0xF8FF) || r >= 0xF0000 || (r & 0xFFFE) == 0xFFFE) {
    return false;
  }
  return true;
}

std::string RuneName(int rune) {
  std::string name = fmt::format("U+{:04X}", rune);
  if (IsPrint(rune)) name += fmt::format(" '{}'", EncodeRune(rune));
  return name;
}

}  // namespace verdaline::base
