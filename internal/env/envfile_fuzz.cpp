// Fuzzes the environment-file parser: it never crashes, what it returns obeys
// the key rules, and one malformed line added to a file that parses makes the
// whole file be rejected.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "internal/env/envfile.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

/// Whether the values of `content` may grow past `limit` bytes: each "$" can
/// insert the longest value defined before it. Values that double on every
/// line would exhaust memory rather than show a fault.
bool MayExpandPast(std::string_view content, size_t limit) {
  size_t longest = 0;
  size_t pos = 0;
  while (pos <= content.size()) {
    size_t end = content.find('\n', pos);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(pos, end - pos);
    size_t refs = 0;
    for (char c : line) refs += c == '$';
    size_t bound = line.size() + refs * longest;
    if (bound > limit) return true;
    if (bound > longest) longest = bound;
    pos = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace verdaline::env;
  std::string_view content(reinterpret_cast<const char*>(data), size);
  if (MayExpandPast(content, 1 << 20)) return -1;  // keep such inputs out of the corpus

  std::optional<EnvFile> file = ParseEnvFile(content);
  if (!file) return 0;
  std::set<std::string_view> keys;
  for (const Entry& e : file->entries()) {
    Check(keys.insert(e.key).second);
    Check(e.key.find_first_of("=\n") == std::string::npos);
    Check(e.key.empty() || (e.key.front() != ' ' && e.key.back() != ' '));
  }
  Check(ParseEnvFile(std::string(content) + "\nX\n") == std::nullopt);
  return 0;
}
