#include "internal/base/stdfds.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace verdaline::base {

bool OpenNullOnClosedStdFds() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is `fd` itself, as those below it are open.
    int null = ::open("/dev/null", O_RDWR);
    if (null < 0) return false;
    if (null != fd) {
      bool moved = ::dup2(null, fd) == fd;
      ::close(null);
      if (!moved) return false;
    }
  }
  return true;
}

}  // namespace verdaline::base
