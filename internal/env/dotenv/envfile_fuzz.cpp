// Fuzzes the environment-file parser: it never crashes, what it returns obeys
// the key rules, no definition grows past what one environment string can
// hold, and one malformed line added to a file that parses makes the whole
// file be rejected. Inputs whose references would double a value on every
// line are welcome: the parser must reject them without exhausting memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "internal/env/dotenv/envfile.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace verdaline::env::dotenv;
  std::string_view content(reinterpret_cast<const char*>(data), size);
  std::optional<EnvFile> file = ParseEnvFile(content);
  if (!file) return 0;
  std::set<std::string_view> keys;
  for (const Entry& e : file->Entries()) {
    check(keys.insert(e.key).second);
    check(e.key.find_first_of("=\n") == std::string::npos);
    check(e.key.empty() || (e.key.front() != ' ' && e.key.back() != ' '));
    check(e.key.size() + e.value.size() + 2 <= kMaxEnvString);
  }
  check(ParseEnvFile(std::string(content) + "\nX\n") == std::nullopt);
  return 0;
}
