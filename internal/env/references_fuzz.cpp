// Fuzzes reference substitution: text without a dollar sign comes back as it
// is; with every variable absent, each reference is dropped and reported.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/env/references.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace verdaline::env;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // Every variable present, with a value that looks like a reference itself.
  size_t present = 0;
  std::string value;
  std::string out = ReplaceReferences(
      text,
      [&](std::string_view name) {
        ++present;
        check(!name.empty() && name.find_first_of("${}") == std::string_view::npos);
        value = "${" + std::string(name) + "}";
        return std::optional<std::string_view>(value);
      },
      [](std::string_view) { check(false); });
  if (text.find('$') == std::string_view::npos) check(out == text && present == 0);

  // Every variable absent: the references vanish, one report each.
  size_t missing = 0;
  size_t missingBytes = 0;
  std::string dropped = ReplaceReferences(
      text, [](std::string_view) { return std::nullopt; },
      [&](std::string_view name) {
        ++missing;
        missingBytes += name.size();
      });
  check(missing == present);
  check(dropped.size() + missing + missingBytes <= text.size());
  // With the value "${NAME}" every reference grows by at most three bytes.
  check(out.size() >= dropped.size() && out.size() <= text.size() + 3 * present);
  return 0;
}
