// Fuzz target: the Base64 decoder never crashes, anything it accepts
// re-encodes to text that decodes to the same bytes, and any bytes survive
// an encode and decode round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/base/base64.h"

namespace {

void check(bool invariant) {
  if (!invariant) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using verdaline::base::DecodeBase64;
  using verdaline::base::EncodeBase64;
  std::string_view input(reinterpret_cast<const char*>(data), size);

  verdaline::base::Result<std::string> decoded = DecodeBase64(input);
  if (decoded.ok()) {
    verdaline::base::Result<std::string> again = DecodeBase64(EncodeBase64(*decoded));
    check(again.ok() && *again == *decoded);
  } else {
    check(decoded.status().message().starts_with("illegal base64 data at input byte "));
  }

  verdaline::base::Result<std::string> back = DecodeBase64(EncodeBase64(input));
  check(back.ok() && *back == input);
  return 0;
}
