#include "internal/env/dotenv/arena.h"

#include <algorithm>
#include <cstring>

namespace verdaline::env::dotenv {

void Arena::grow(size_t more) {
  size_t open = used_ - start_;
  size_t size = std::max({firstBlock_, size_ * 2, open + more});
  auto block = std::make_unique_for_overwrite<char[]>(size);
  if (open > 0) std::memcpy(block.get(), block_ + start_, open);
  block_ = block.get();
  blocks_.push_back(std::move(block));
  size_ = size;
  used_ = open;
  start_ = 0;
}

}  // namespace verdaline::env::dotenv
