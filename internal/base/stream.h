// Byte streams. An output stream writes bytes and, where there is one, tells
// the file descriptor behind it, so that a child process can be handed that
// descriptor directly. In-memory streams serve tests and output capture.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "internal/base/status.h"

namespace verdaline::base {

/// Something bytes are written to.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  /// Writes all of `data`; anything less, a short write included, fails.
  virtual Status Write(std::string_view data) = 0;
  /// The file descriptor behind the stream, or -1 when there is none.
  virtual int Fd() const { return -1; }
};

/// Something bytes are read from.
class InputStream {
 public:
  virtual ~InputStream() = default;
  /// Reads up to `buf.size()` bytes; 0 means the end of the stream.
  virtual Result<size_t> Read(std::span<char> buf) = 0;
  /// The file descriptor behind the stream, or -1 when there is none.
  virtual int Fd() const { return -1; }
};

/// An output stream over a descriptor it does not own (standard output, say).
class FdOutput : public OutputStream {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  Status Write(std::string_view data) override;
  int Fd() const override { return fd_; }

 private:
  int fd_;
};

/// An input stream over a descriptor it does not own.
class FdInput : public InputStream {
 public:
  explicit FdInput(int fd) : fd_(fd) {}
  Result<size_t> Read(std::span<char> buf) override;
  int Fd() const override { return fd_; }

 private:
  int fd_;
};

/// An output stream that collects everything written to it in memory.
class StringOutput : public OutputStream {
 public:
  Status Write(std::string_view data) override;
  /// Everything written so far.
  const std::string& str() const { return data_; }

 private:
  std::string data_;
};

/// An input stream that reads from a text held in memory.
class StringInput : public InputStream {
 public:
  explicit StringInput(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(std::span<char> buf) override;

 private:
  std::string data_;
  size_t pos_ = 0;
};

/// Writes all of `data` to `fd`, retrying after interruptions and partial
/// writes; `what` names the target in the failure, as in "write what: ...".
Status WriteAll(int fd, std::string_view data, std::string_view what);

}  // namespace verdaline::base
