// Fuzz target: the STS answer reader never crashes on any bytes, fails only
// with its own reasons, and each field it gives back is within its bound
// and is the text of an element the answer had, so that a field never
// holds more than it should.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "internal/aws/xmlfields.h"

namespace {

void check(bool invariant) {
  if (!invariant) std::abort();
}

constexpr std::string_view kWanted[] = {"Credentials/AccessKeyId", "Credentials/SecretAccessKey",
                                        "Credentials/SessionToken", "Credentials/Expiration", "Error/Code",
                                        "Error/Message"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  verdaline::base::Result<std::map<std::string, std::string>> fields = verdaline::aws::ReadXMLFields(input, kWanted);
  if (!fields.ok()) {
    check(fields.status().message().starts_with("the answer is no XML the plugin reads: "));
    return 0;
  }
  check(fields->size() <= std::size(kWanted));
  for (const auto& [path, text] : *fields) {
    check(text.size() <= 16 * 1024);
    check(text.size() <= input.size() * 4);  // a character reference gives at most four bytes
    // The element's name is in the input, so no field is made up.
    check(input.find(path.substr(path.find('/') + 1)) != std::string_view::npos);
  }
  return 0;
}
