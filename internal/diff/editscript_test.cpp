// The edit script against dtl's own, on sequences with many repeated lines,
// where equally short scripts differ, and on long ones, where dtl cuts its
// search short and goes on from where it stopped.
#include "internal/diff/editscript.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include <dtl/dtl.hpp>

namespace verdaline::diff {
namespace {

using Lines = std::vector<std::string_view>;

// dtl's script over a and b from line `from` on, as changes.
std::vector<Change> dtlScript(const Lines& a, const Lines& b, size_t from) {
  dtl::Diff<std::string_view, Lines> diff(Lines(a.begin() + static_cast<ptrdiff_t>(from), a.end()),
                                          Lines(b.begin() + static_cast<ptrdiff_t>(from), b.end()));
  diff.onHuge();
  diff.compose();
  std::vector<Change> changes;
  size_t x = from, y = from;
  bool open = false;
  for (const auto& [line, info] : diff.getSes().getSequence()) {
    if (info.type == dtl::SES_COMMON) {
      ++x, ++y, open = false;
      continue;
    }
    if (!open) changes.push_back({x, 0, y, 0});
    open = true;
    if (info.type == dtl::SES_DELETE) {
      ++changes.back().aCount, ++x;
    } else {
      ++changes.back().bCount, ++y;
    }
  }
  return changes;
}

/// `n` lines drawn from `alphabet` words.
std::vector<std::string> randomLines(std::mt19937& rng, size_t n, unsigned alphabet) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < n; ++i) lines.push_back("w" + std::to_string(rng() % alphabet));
  return lines;
}

Lines views(const std::vector<std::string>& lines) { return Lines(lines.begin(), lines.end()); }

size_t commonPrefix(const Lines& a, const Lines& b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

TEST(EditScriptTest, MakesDtlsChoicesAmongEquallyShortScripts) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 3000; ++round) {
    const unsigned alphabet = 1 + rng() % 4;
    std::vector<std::string> a = randomLines(rng, rng() % 14, alphabet), b = randomLines(rng, rng() % 14, alphabet);
    const Lines va = views(a), vb = views(b);
    for (size_t from : {size_t{0}, commonPrefix(va, vb)}) {
      ASSERT_EQ(EditScript(va, vb, from), dtlScript(va, vb, 0)) << "round " << round << ", from " << from;
    }
  }
}

// Past two million points dtl keeps the path it has and searches on from
// its end, which may give a longer script than the shortest.
TEST(EditScriptTest, CutsALongSearchWhereDtlCutsIt) {
  std::mt19937 rng(7);
  for (int round = 0; round < 3; ++round) {
    std::vector<std::string> a = randomLines(rng, 2500 + rng() % 1000, 40);
    std::vector<std::string> b = randomLines(rng, 2500 + rng() % 1000, 40);
    const Lines va = views(a), vb = views(b);
    ASSERT_EQ(EditScript(va, vb, 0), dtlScript(va, vb, 0)) << "round " << round;
  }
}

}  // namespace
}  // namespace verdaline::diff
