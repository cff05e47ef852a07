#include "internal/base/pem.h"

#include <cstdint>
#include <string>

#include "internal/base/base64.h"

namespace verdaline::base {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kDashes = "-----";
constexpr std::string_view kKeyLabel = "PRIVATE KEY";

// A begin line is "-----BEGIN LABEL-----", the label on the same line.
bool hasKeyBlock(std::string_view pem) {
  for (size_t at = pem.find(kBegin); at != std::string_view::npos; at = pem.find(kBegin, at + 1)) {
    std::string_view rest = pem.substr(at + kBegin.size());
    size_t end = rest.find(kDashes);
    if (end == std::string_view::npos) return false;
    std::string_view label = rest.substr(0, end);
    if (label.find('\n') == std::string_view::npos && label.ends_with(kKeyLabel)) return true;
  }
  return false;
}

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base64 as a person may have mangled it: padding dropped, blanks, tabs and
// line breaks anywhere (indented lines copied out of a YAML file). Any other
// byte outside the alphabet, "=" included, ends a run of sextets, and the
// next run starts afresh, so that two encoded texts pasted one after the
// other both decode. The strict decoder refuses all of these; what a text
// gives back here only decides whether it is a secret.
std::string decodeLoosely(std::string_view text) {
  std::string out;
  uint32_t bits = 0;
  int held = 0;  // bits in `bits`
  for (char c : text) {
    size_t v = kAlphabet.find(c);
    if (v == std::string_view::npos) {
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') held = 0;
      continue;
    }
    bits = bits << 6 | static_cast<uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>(bits >> held));
    }
  }
  return out;
}

}  // namespace

bool HoldsPrivateKey(std::string_view text) {
  if (hasKeyBlock(text)) return true;
  Result<std::string> decoded = DecodeBase64(text);
  if (decoded.ok()) return hasKeyBlock(*decoded);
  return hasKeyBlock(decodeLoosely(text));
}

}  // namespace verdaline::base
