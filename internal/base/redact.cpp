#include "internal/base/redact.h"

namespace verdaline::base {

// Marks every byte that some occurrence of a secret covers in the original
// text, then writes each run of marked bytes as one "(redacted)", so that a
// secret can never be found again inside what replaced another.
std::string Redact(std::string_view text, const std::vector<std::string>& secrets) {
  std::vector<bool> hidden(text.size(), false);
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    for (size_t at = text.find(secret); at != std::string_view::npos; at = text.find(secret, at + 1)) {
      for (size_t i = at; i < at + secret.size(); ++i) hidden[i] = true;
    }
  }
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!hidden[i]) {
      out += text[i];
    } else if (i == 0 || !hidden[i - 1]) {
      out += "(redacted)";
    }
  }
  return out;
}

}  // namespace verdaline::base
