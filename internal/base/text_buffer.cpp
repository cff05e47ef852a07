/*
 * Moves the text to larger storage when an append does not fit.
 */
#include "internal/base/text_buffer.h"

#include <algorithm>
#include <cstring>

namespace verdaline::base {

void TextBuffer::grow(size_t more) {
  // With 64 bytes full, 100 more gives max(64, 128, 164) = 164.
  size_t capacity = std::max({size_t{64}, capacity_ * 2, size_ + more});
  auto data = std::make_unique_for_overwrite<char[]>(capacity);
  if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  capacity_ = capacity;
}

}  // namespace verdaline::base
