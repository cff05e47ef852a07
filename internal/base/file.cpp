#include "internal/base/file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/base/oserror.h"

namespace verdaline::base {

File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)Close();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

File::~File() { (void)Close(); }

Result<File> File::Open(const std::string& path, int flags, int mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return PathError("open", path, errno);
  return File(fd, path);
}

Status File::Write(std::string_view data) {
  if (fd_ < 0) return PathError("write", path_, EBADF);
  return WriteAll(fd_, data, path_);
}

Status File::Close() {
  if (fd_ < 0) return Status();
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return PathError("close", path_, errno);
  return Status();
}

namespace {

Result<std::string> readAll(const File& f) {
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.Fd(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return PathError("read", f.path(), errno);
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  Result<File> f = File::Open(path, O_RDONLY);
  if (!f.ok()) return f.status();
  return readAll(*f);
}

// The path is looked at before it is opened, since opening a FIFO blocks
// and opening a device can act on it; the opened file is looked at again,
// and opened without blocking, in case the path changed in between.
Result<File> OpenRegularFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return PathError("open", path, errno);
  if (!S_ISREG(st.st_mode)) return NotRegularFile("open", path);
  Result<File> f = File::Open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!f.ok()) return f.status();
  if (::fstat(f->Fd(), &st) != 0) return PathError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return NotRegularFile("open", path);
  return f;
}


}  // namespace verdaline::base
