#include "internal/base/quote.h"

#include <fmt/format.h>

#include "internal/base/utf8.h"

namespace verdaline::base {

namespace {

/// Appends the escape of the unprintable `rune`.
void appendEscape(std::string& out, int rune) {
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

/// Appends `text` with its unprintable characters escaped, and with `quote`
/// its double quotes and backslashes too.
void appendEscaped(std::string& out, std::string_view text, bool quote) {
  while (!text.empty()) {
    auto [rune, len] = DecodeRune(text);
    if (rune < 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[0]));
    } else if (quote && (rune == '"' || rune == '\\')) {
      out += '\\';
      out += static_cast<char>(rune);
    } else if (IsPrint(rune)) {
      out.append(text.substr(0, len));
    } else {
      appendEscape(out, rune);
    }
    text.remove_prefix(len);
  }
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  appendEscaped(out, text, true);
  out += '"';
  return out;
}

std::string EscapeUnprintable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendEscaped(out, text, false);
  return out;
}

}  // namespace verdaline::base
