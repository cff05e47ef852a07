// A growable buffer for text that is built from many short pieces, as
// reference substitution builds a value from the text between references and
// the values put in for them.
//
// std::string::append and fmt::memory_buffer::append each make a call into
// out-of-line code for every piece, which was most of the cost of a value
// made of short references. Here the capacity check and the copy of a short
// piece are inline; the buffer keeps its storage when cleared, so that one
// buffer serves every value of a file.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace verdaline::base {

class TextBuffer {
 public:
  /// Empties the buffer, keeping its storage.
  void clear() { size_ = 0; }
  /// The text appended since the last clear; valid until the next Append.
  std::string_view view() const { return {data_.get(), size_}; }

  /// Adds `piece` at the end; `piece` must not view this buffer.
  void Append(std::string_view piece) {
    size_t n = piece.size();
    if (n > capacity_ - size_) Grow(n);
    char* to = data_.get() + size_;
    const char* from = piece.data();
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
    size_ += n;
  }
  /// Adds one character at the end.
  void Append(char c) {
    if (size_ == capacity_) Grow(1);
    data_[size_++] = c;
  }

 private:
  /// Makes room for `more` bytes after the current text.
  void Grow(size_t more);

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace verdaline::base
