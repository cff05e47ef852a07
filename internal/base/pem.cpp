#include "internal/base/pem.h"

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

}  // namespace

bool HoldsPrivateKey(std::string_view text) {
  if (hasKeyBlock(text)) return true;
  Result<std::string> decoded = DecodeBase64(text);
  return decoded.ok() && hasKeyBlock(*decoded);
}

}  // namespace verdaline::base
