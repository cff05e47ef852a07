// Which lines two texts share: the shortest edit script that Wu, Manber and
// Myers' O(NP) search finds, made exactly as dtl 1.20 makes it (the same
// choice among equally short scripts, and the same cut of a search that
// grows too long), but without dtl's copies of every line and its records
// of every common one, so that a long text with a few changes costs little
// memory.
#pragma once

#include <string_view>
#include <vector>

namespace verdaline::diff {

/// `aCount` lines of the old text from line `a` (counted from 0) replaced by
/// `bCount` lines of the new one from line `b`. The lines between two changes
/// are the same on both sides.
struct Change {
  size_t a, aCount, b, bCount;

  bool operator==(const Change&) const = default;
};

/// The changes that turn `a` into `b`, whose first `from` lines are the same
/// and are left out of the search, as dtl's search leaves them out of every
/// choice it makes.
std::vector<Change> EditScript(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b,
                               size_t from);

}  // namespace verdaline::diff
