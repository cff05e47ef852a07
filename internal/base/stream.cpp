/*
 * Moves bytes through descriptors or in-memory strings behind one interface, turning failed system
 * calls into failures that name the target.
 */
#include "internal/base/stream.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "internal/base/oserror.h"

namespace verdaline::base {

Status WriteAll(int fd, std::string_view data, std::string_view what) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return PathError("write", what, errno);
    // A write that takes nothing would loop forever and sets no errno, so EIO stands in.
    if (n == 0) return PathError("write", what, EIO);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Status();
}

Status FdOutput::Write(std::string_view data) {
  return WriteAll(fd_, data, "/dev/fd/" + std::to_string(fd_));
}

Result<size_t> FdInput::Read(std::span<char> buf) {
  for (;;) {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return PathError("read", "/dev/fd/" + std::to_string(fd_), errno);
  }
}

Status StringOutput::Write(std::string_view data) {
  data_.append(data);
  return Status();
}

Result<size_t> StringInput::Read(std::span<char> buf) {
  // pos_ never passes the size, so the subtraction cannot wrap; once they are equal, n is 0, the
  // end of the stream.
  size_t n = std::min(buf.size(), data_.size() - pos_);
  std::memcpy(buf.data(), data_.data() + pos_, n);
  pos_ += n;
  return n;
}

}  // namespace verdaline::base
