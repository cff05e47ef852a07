#include "internal/sys/selfexe.h"

#include <limits.h>
#include <unistd.h>

#include "internal/base/oserror.h"

namespace verdaline::sys {

base::Result<std::string> SelfExecutable() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n < 0) return base::Status::Error("cannot find the plugin's own binary: " + base::ErrnoText(errno));
  if (static_cast<size_t>(n) == sizeof buf) return base::Status::Error("cannot find the plugin's own binary: path too long");
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace verdaline::sys
