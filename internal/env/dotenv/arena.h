// Storage for many texts that live exactly as long as one owner, such as the
// keys and values of a parsed file. Texts are placed one after another in
// large blocks, so that storing one costs a copy rather than an allocation,
// and a text keeps its address for as long as the arena lives, also when the
// arena is moved. A text can be built in place from pieces, which saves
// building it somewhere else first and copying it over.
//
// std::pmr::monotonic_buffer_resource places allocations the same way, but it
// cannot grow the latest one, which building a text in place needs.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "internal/base/bytes.h"

namespace verdaline::env::dotenv {

class Arena {
 public:
  /// `firstBlock` is the size of the first block; each later one is at least
  /// twice the size of the one before.
  explicit Arena(size_t firstBlock = 4096) : firstBlock_(firstBlock) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  Arena(Arena&&) = default;             ///< the texts keep their addresses
  Arena& operator=(Arena&&) = default;  ///< the texts keep their addresses

  /// Starts a text that the Appends up to the next Finish add to.
  void Start() { start_ = used_; }
  /// Adds `piece` to the text begun by Start. `piece` may view any finished
  /// text of the arena, but not the one being built.
  void Append(std::string_view piece) {
    if (piece.size() > size_ - used_) grow(piece.size());
    base::CopyBytes(block_ + used_, piece.data(), piece.size());
    used_ += piece.size();
  }
  /// Ends the text begun by Start; it is valid for as long as the arena.
  std::string_view Finish() const { return {block_ + start_, used_ - start_}; }

  /// A copy of `text`, valid for as long as the arena.
  std::string_view Copy(std::string_view text) {
    Start();
    Append(text);
    return Finish();
  }

 private:
  /// Moves the text being built to a new block with room for `more` bytes.
  void grow(size_t more);

  size_t firstBlock_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* block_ = nullptr;  ///< the block texts are placed in now
  size_t size_ = 0;        ///< its size
  size_t used_ = 0;        ///< the bytes of it taken, the open text's included
  size_t start_ = 0;       ///< where the open text begins
};

}  // namespace verdaline::env::dotenv
