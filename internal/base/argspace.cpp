#include "internal/base/argspace.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstring>

namespace verdaline::base {

// The kernel's own reckoning (fs/exec.c). sysconf(_SC_ARG_MAX) gives a
// quarter of the stack limit too, but neither the kernel's 6 MiB cap nor its
// value for an unlimited stack (sysconf says 128 KiB, the kernel takes 6 MiB).
size_t ArgumentSpace() {
  constexpr size_t kLeast = size_t{128} << 10;
  constexpr size_t kMost = (size_t{8} << 20) / 4 * 3;
  rlimit stack{};
  if (::getrlimit(RLIMIT_STACK, &stack) != 0) return kLeast;
  if (stack.rlim_cur == RLIM_INFINITY) return kMost;
  return std::max(kLeast, std::min(kMost, static_cast<size_t>(stack.rlim_cur / 4)));
}

size_t StringsBytes(char* const* strings) {
  size_t bytes = 0;
  for (char* const* s = strings; s != nullptr && *s != nullptr; ++s) bytes += std::strlen(*s) + 1 + sizeof(char*);
  return bytes;
}

size_t StringsBytes(const std::vector<std::string>& strings) {
  size_t bytes = 0;
  for (const std::string& s : strings) bytes += s.size() + 1 + sizeof(char*);
  return bytes;
}

}  // namespace verdaline::base
