#include "internal/base/quote.h"

#include <fmt/format.h>

namespace verdaline::base {

std::pair<int, size_t> DecodeRune(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return {-1, 0};
  unsigned char c = b(0);
  if (c < 0x80) return {c, 1};
  size_t len;
  int rune, min;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, rune = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, rune = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, rune = c & 0x07, min = 0x10000;
  } else {
    return {-1, 1};
  }
  if (s.size() < len) return {-1, 1};
  for (size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return {-1, 1};
    rune = (rune << 6) | (b(i) & 0x3F);
  }
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return {-1, 1};
  return {rune, len};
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

namespace {

// Go's notion of a printable rune, close enough for messages: everything but
// controls, spaces other than the blank, format characters, private use and
// non-characters.
bool isPrint(int r) {
  if (r < 0x20 || (r >= 0x7F && r < 0xA0)) return false;
  if (r == ' ') return true;
  if (IsUnicodeSpace(r)) return false;
  if (r == 0xAD || (r >= 0x600 && r <= 0x605) || r == 0x61C || r == 0x6DD || r == 0x70F ||
      r == 0x180E || (r >= 0x200B && r <= 0x200F) || (r >= 0x202A && r <= 0x202E) ||
      (r >= 0x2060 && r <= 0x206F) || r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB) ||
      (r >= 0xE000 && r <= 0xF8FF) || r >= 0xF0000 || (r & 0xFFFE) == 0xFFFE) {
    return false;
  }
  return true;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    auto [rune, len] = DecodeRune(text);
    if (rune < 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[0]));
    } else if (rune == '"' || rune == '\\') {
      out += '\\';
      out += static_cast<char>(rune);
    } else if (isPrint(rune)) {
      out.append(text.substr(0, len));
    } else {
      switch (rune) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (rune < 0x20 || rune == 0x7F) {
            out += fmt::format("\\x{:02x}", rune);
          } else if (rune < 0x10000) {
            out += fmt::format("\\u{:04x}", rune);
          } else {
            out += fmt::format("\\U{:08x}", rune);
          }
      }
    }
    text.remove_prefix(len);
  }
  out += '"';
  return out;
}

}  // namespace verdaline::base
