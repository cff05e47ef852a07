// The index a .env file is parsed into: its entries in first-definition
// order, one per key holding the last value given, and a flat table that
// finds a key's entry. It serves the parser only; what the parser hands on is
// the EnvFile it builds.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/env/dotenv/envfile.h"

namespace verdaline::env::dotenv {

/// The file being parsed: its entries, in first-definition order, one per key.
///
/// Keys are found through a flat index of their own: open addressing with
/// linear probing over a power-of-two array of (hash, position) slots, kept at
/// most half full. Keys are only ever added, so nothing is removed. This is
/// written here because std::unordered_map, which allocates a node per key and
/// takes a prime modulus on every probe, was most of the time spent on a large
/// file. A flat hash map library (abseil's, say) would keep each key's view
/// in its slots, two or three times the size of these, and on a large file
/// the time goes to the first touch of each new key's slot.
class EntryTable {
 public:
  /// Sized for `content`: its keys and unexpanded values fit in as many
  /// bytes as it has, and the index and the entries are made ready for the
  /// definitions it seems to hold, so that the index is seldom rebuilt.
  explicit EntryTable(std::string_view content) : EntryTable(content, content.size()) {}
  /// Sized for a file of `size` bytes that begins with `sample`, for a file
  /// read a piece at a time; never for more text than kMaxEnvFileText.
  EntryTable(std::string_view sample, size_t size) {
    file_.text_ = Arena(std::min(size, kMaxEnvFileText) + 64);
    size_t definitions = estimateDefinitions(sample, size);
    file_.entries_.reserve(definitions);
    slots_.resize(std::max(size_t{16}, std::bit_ceil(definitions * 2)));
  }
  /// Where values are stored, or built in place.
  Arena& Text() { return file_.text_; }
  /// The standard library's hash of `key`, folded to 32 bits.
  static uint32_t Hash(std::string_view key) {
    uint64_t h = std::hash<std::string_view>{}(key);
    return static_cast<uint32_t>(h ^ (h >> 32));
  }
  /// Records `key`, replacing an earlier value of the same key. `value` must
  /// be a text of text().
  void Set(std::string_view key, std::string_view value) {
    const uint32_t hash = Hash(key);
    Slot& slot = slots_[probe(key, hash)];
    if (slot.position != 0) {
      file_.entries_[slot.position - 1].value = value;
      return;
    }
    file_.entries_.push_back({file_.text_.Copy(key), value});
    slot = {hash, static_cast<uint32_t>(file_.entries_.size())};
    if (file_.entries_.size() * 2 > slots_.size()) grow();
  }
  /// The latest value of `key`, or nullptr when no line has defined it.
  const std::string_view* Find(std::string_view key) const {
    const Slot& slot = slots_[probe(key, Hash(key))];
    return slot.position == 0 ? nullptr : &file_.entries_[slot.position - 1].value;
  }
  EnvFile Take() && { return std::move(file_); }

 private:
  /// About how many lines of a file of `size` bytes define a key,
  /// extrapolated from its first 8 KiB, the start of `start`: a line ends with
  /// a newline and defines with "=" or ":". A small file is not looked at,
  /// as its index is rebuilt cheaply.
  static size_t estimateDefinitions(std::string_view start, size_t size) {
    if (size < 32768 || start.size() < 8192) return 0;
    std::string_view sample = start.substr(0, 8192);
    size_t lines = 0, separators = 0;
    for (char c : sample) {
      lines += c == '\n';
      separators += c == '=' || c == ':';
    }
    size_t estimate = std::min(lines, separators) * (std::min(size, kMaxEnvFileText) / sample.size() + 1);
    return std::min(estimate, kMostDefinitionsAhead);
  }
  /// What the index is made ready for at most; a file with more definitions
  /// has it rebuilt as they come.
  static constexpr size_t kMostDefinitionsAhead = size_t{1} << 20;

  // Eight bytes a slot, so that the index of a large file stays small
  // enough for the caches. Positions fit in 32 bits because a file stores
  // no more than kMaxEnvFileText.
  struct Slot {
    uint32_t hash = 0;
    uint32_t position = 0;  ///< one more than the entry's index; 0 for a free slot
  };

  /// The slot that holds `key`, or the free slot where it belongs.
  size_t probe(std::string_view key, uint32_t hash) const {
    size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.position == 0) return i;
      if (slot.hash == hash && file_.entries_[slot.position - 1].key == key) return i;
    }
  }

  void grow() {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slots_.size() * 2));
    size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.position == 0) continue;
      size_t i = slot.hash & mask;
      while (slots_[i].position != 0) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  EnvFile file_;
  std::vector<Slot> slots_;
};

}  // namespace verdaline::env::dotenv
