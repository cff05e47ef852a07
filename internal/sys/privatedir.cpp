#include "internal/sys/privatedir.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "internal/base/oserror.h"
#include "internal/sys/tempfile.h"

namespace verdaline::sys {

namespace {

// The folder's path, kept in static storage so that a signal handler can
// remove the folder without allocating.
char madePath[PATH_MAX];
volatile sig_atomic_t made = 0;

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Removes everything in the folder open at `dirfd`. Written with getdents64
// rather than opendir, which allocates; each pass starts again from the
// beginning until one finds nothing left, since removing entries while
// reading a folder may make the reading skip some. `depth` bounds the stack.
void removeContents(int dirfd, int depth) {
  alignas(dirent64) char buf[4096];
  for (bool found = true; found;) {
    found = false;
    if (::lseek(dirfd, 0, SEEK_SET) != 0) return;
    ssize_t n;
    while ((n = ::getdents64(dirfd, buf, sizeof buf)) > 0) {
      for (ssize_t at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buf + at);
        at += entry->d_reclen;
        if (isDotOrDotDot(entry->d_name)) continue;
        if (::unlinkat(dirfd, entry->d_name, 0) == 0) {
          found = true;
          continue;
        }
        if (errno != EISDIR || depth >= 32) continue;
        int sub = ::openat(dirfd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;
        removeContents(sub, depth + 1);
        ::close(sub);
        if (::unlinkat(dirfd, entry->d_name, AT_REMOVEDIR) == 0) found = true;
      }
    }
  }
}

}  // namespace

base::Result<std::string> PrivateDir() {
  if (made) return std::string(madePath);
  std::string pattern = TempDir() + "/verdaline-XXXXXX";
  if (pattern.size() >= sizeof madePath) return base::PathError("mkdtemp", pattern, ENAMETOOLONG);
  std::string path = pattern;
  if (::mkdtemp(path.data()) == nullptr) return base::PathError("mkdtemp", pattern, errno);
  static const bool registered = std::atexit(RemovePrivateDir) == 0;
  (void)registered;
  std::memcpy(madePath, path.c_str(), path.size() + 1);
  made = 1;
  return path;
}

// access() asks with the real ids, which are the plugin's: it is never set-uid.
bool WritableFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

void RemovePrivateDir() {
  if (!made) return;
  made = 0;
  int saved = errno;
  int dirfd = ::open(madePath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirfd >= 0) {
    removeContents(dirfd, 0);
    ::close(dirfd);
  }
  ::rmdir(madePath);
  errno = saved;
}

}  // namespace verdaline::sys
