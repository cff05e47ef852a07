// Fuzzes reference substitution: text without a dollar sign comes back as it
// is; with every variable absent, each reference is dropped and reported.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/env/references.h"

namespace {

void Check(bool ok) {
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
        Check(!name.empty() && name.find_first_of("${}") == std::string_view::npos);
        value = "${" + std::string(name) + "}";
        return std::optional<std::string_view>(value);
      },
      [](std::string_view) { Check(false); });
  if (text.find('$') == std::string_view::npos) Check(out == text && present == 0);

  // Every variable absent: the references vanish, one report each.
  size_t missing = 0;
  size_t missing_bytes = 0;
  std::string dropped = ReplaceReferences(
      text, [](std::string_view) { return std::nullopt; },
      [&](std::string_view name) {
        ++missing;
        missing_bytes += name.size();
      });
  Check(missing == present);
  Check(dropped.size() + missing + missing_bytes <= text.size());
  // With the value "${NAME}" every reference grows by at most three bytes.
  Check(out.size() >= dropped.size() && out.size() <= text.size() + 3 * present);
  return 0;
}
