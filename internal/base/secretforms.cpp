#include "internal/base/secretforms.h"

#include <algorithm>

#include "internal/base/base64.h"
#include "internal/base/quote.h"
#include "internal/base/utf8.h"

namespace verdaline::base {

namespace {

constexpr char kHex[] = "0123456789abcdef";

/// The characters of the Base64 of `value` placed `offset` bytes (0, 1 or 2)
/// after a multiple of three in a longer text that depend on its bytes
/// alone: a character stands for six bits, and those that share bits with
/// the bytes before or after it could be anything.
std::string stableBase64(std::string_view value, size_t offset) {
  std::string shifted(offset, '\0');
  shifted.append(value);
  std::string encoded = EncodeBase64(shifted);
  size_t firstBit = 8 * offset, endBit = 8 * (offset + value.size());
  size_t first = (firstBit + 5) / 6;
  if (endBit < 6 || endBit / 6 <= first) return {};
  size_t end = endBit / 6;  // characters [first, end) lie wholly inside
  return encoded.substr(first, end - first);
}

void appendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xf];
}

}  // namespace

std::string JSONEscape(std::string_view value, bool escapeHTML) {
  std::string out;
  out.reserve(value.size());
  while (!value.empty()) {
    auto c = static_cast<unsigned char>(value.front());
    if (c < 0x80) {
      value.remove_prefix(1);
      switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        default: break;
      }
      if (c < 0x20 || (escapeHTML && (c == '<' || c == '>' || c == '&'))) {
        appendUnicodeEscape(out, c);
      } else {
        out += static_cast<char>(c);
      }
      continue;
    }
    auto [rune, size] = DecodeRune(value);
    if (rune < 0) {
      out += "\\ufffd";
    } else if (rune == 0x2028 || rune == 0x2029) {
      appendUnicodeEscape(out, static_cast<unsigned>(rune));
    } else {
      out.append(value.substr(0, size));
    }
    value.remove_prefix(size);
  }
  return out;
}

std::vector<std::string> SecretForms(std::string_view value) {
  std::vector<std::string> forms;
  auto add = [&forms, value](std::string form) {
    if (form.size() < kMinSecretForm || form == value) return;
    if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(std::move(form));
  };
  std::string padded = EncodeBase64(value);
  add(padded);
  add(padded.substr(0, padded.find('=')));
  for (size_t offset = 0; offset < 3; ++offset) add(stableBase64(value, offset));
  auto goQuoted = [](std::string_view text) {
    std::string quoted = Quote(text);
    return quoted.substr(1, quoted.size() - 2);
  };
  add(goQuoted(value));
  std::string json = JSONEscape(value, true);
  add(json);
  add(JSONEscape(value, false));
  add(goQuoted(json));  // toJson | quote, the usual way to put JSON into a ConfigMap
  return forms;
}

}  // namespace verdaline::base
