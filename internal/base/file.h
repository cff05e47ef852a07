// An open file that the holder owns: written through the OutputStream
// interface and closed exactly once, by Close or by the destructor.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/status.h"
#include "internal/base/stream.h"

namespace verdaline::base {

/// An owned, open file descriptor together with the path it was opened as.
class File : public OutputStream {
 public:
  File() = default;
  /// Takes ownership of `fd`.
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() override;

  /// Opens `path` with open(2) flags and creation mode.
  static Result<File> Open(const std::string& path, int flags, int mode = 0);

  /// Writes all of `data`; a short write is a failure that names the path.
  Status Write(std::string_view data) override;
  int Fd() const override { return fd_; }
  /// The path the file was opened as.
  const std::string& path() const { return path_; }
  /// Closes the file; later calls do nothing.
  Status Close();

 private:
  int fd_ = -1;
  std::string path_;
};

/// Reads the whole file at `path`.
Result<std::string> ReadFile(const std::string& path);

/// Opens `path` for reading if it is a regular file, or a symlink to one.
/// Anything else (a FIFO, a device, a directory) fails with "open PATH: not
/// a regular file" without being opened, so that it can neither block the
/// reader nor be read without end.
Result<File> OpenRegularFile(const std::string& path);

}  // namespace verdaline::base
