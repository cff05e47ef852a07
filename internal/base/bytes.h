// Copying of byte ranges that are mostly short, as the pieces of a value
// between and inside references are. memcpy with a length known only at run
// time is a call into the C library; for up to sixteen bytes, the fixed-size
// copies here compile to a few moves instead.
#pragma once

#include <cstddef>
#include <cstring>

namespace verdaline::base {

/// Copies `n` bytes from `from` to `to`; the ranges must not overlap.
inline void CopyBytes(char* to, const char* from, size_t n) {
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {  // two copies of eight bytes that may overlap
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

}  // namespace verdaline::base
