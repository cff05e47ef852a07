// A growable buffer for text that is built from many short pieces, as
// reference substitution builds a value from the text between references and
// the values put in for them.
//
// std::string::append and fmt::memory_buffer::append each make a call into
// out-of-line code for every piece, which was most of the cost of a value
// made of short references. Here the capacity check and the copy of a short
// piece are inline; the buffer keeps its storage when cleared, so that one
// buffer can serve many texts.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "internal/base/bytes.h"

namespace verdaline::base {

class TextBuffer {
 public:
  /// Empties the buffer, keeping its storage.
  void Clear() { size_ = 0; }
  /// The text appended since the last clear; valid until the next Append.
  std::string_view View() const { return {data_.get(), size_}; }

  /// Adds `piece` at the end; `piece` must not view this buffer.
  void Append(std::string_view piece) {
    if (piece.size() > capacity_ - size_) grow(piece.size());
    CopyBytes(data_.get() + size_, piece.data(), piece.size());
    size_ += piece.size();
  }
  /// Adds one character at the end.
  void Append(char c) {
    if (size_ == capacity_) grow(1);
    data_[size_++] = c;
  }

 private:
  /// Makes room for `more` bytes after the current text.
  void grow(size_t more);

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace verdaline::base
