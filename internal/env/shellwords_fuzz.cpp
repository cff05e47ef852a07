// Fuzzes the shell-word splitter. Invariants: it never crashes; a text
// without quotes or backslashes splits exactly at its blanks; the words of a
// text never hold more bytes than the text; and the words, each put back in
// single quotes and joined by blanks, split into the same words again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "internal/env/shellwords.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

std::vector<std::string> splitAtBlanks(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isBlank(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !isBlank(text[i])) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

std::string singleQuoted(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += ' ';
    out += '\'';
    for (char c : w) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    out += '\'';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto words = verdaline::env::ShellWords(text);
  if (text.find_first_of("'\"\\") == std::string_view::npos) {
    check(words.ok() && *words == splitAtBlanks(text));
  }
  if (!words.ok()) return 0;
  size_t bytes = 0;
  for (const std::string& w : *words) bytes += w.size();
  check(bytes <= text.size());
  auto again = verdaline::env::ShellWords(singleQuoted(*words));
  check(again.ok() && *again == *words);
  return 0;
}
