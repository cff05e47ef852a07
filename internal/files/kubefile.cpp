#include "internal/files/kubefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal/base/oserror.h"

namespace verdaline::files {

// The path is looked at before it is opened, since opening a FIFO there
// would swallow the kubeconfig and opening a device can act on it; the
// opened file is looked at again, and opened without blocking, in case the
// path changed in between. It is emptied only once it is known to be a
// regular file that nobody else can read.
base::Result<base::File> OpenKubeconfig(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return S_ISDIR(st.st_mode) ? base::PathError("open", path, EISDIR) : base::NotRegularFile("open", path);
  }
  base::Result<base::File> file = base::File::Open(path, O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY, 0600);
  if (!file.ok()) return file.status();
  if (::fstat(file->Fd(), &st) != 0) return base::PathError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return base::NotRegularFile("open", path);
  if (::fchmod(file->Fd(), 0600) != 0) return base::PathError("chmod", path, errno);
  if (::ftruncate(file->Fd(), 0) != 0) return base::PathError("truncate", path, errno);
  return file;
}

}  // namespace verdaline::files
