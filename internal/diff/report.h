// The comparison of what a release holds with what an upgrade would apply:
// resources added, removed and changed, each changed one as a unified diff of
// its YAML, and a summary line. Secrets are masked before any text is made.
#pragma once

#include <string>
#include <vector>

#include "internal/base/stream.h"
#include "internal/diff/linediff.h"
#include "internal/diff/manifest.h"
#include "internal/diff/yamltext.h"

namespace verdaline::diff {

/// How many resources an upgrade would add, change and remove.
struct Summary {
  int add = 0;
  int change = 0;
  int remove = 0;

  bool HasChanges() const { return add + change + remove > 0; }
  /// "N to add, N to change, N to remove", or "no changes".
  std::string String() const;
};

/// The report and its counts.
struct Report {
  std::string text;
  Summary summary;
};

/// Compares the resources `before` (deployed) with `after` (what the upgrade
/// would apply): the changed ones and the added ones in `after`'s order, then
/// the removed ones in `before`'s order, then the summary line.
/// It throws nothing: a failure of the YAML library is an error.
base::Result<Report> Compare(std::vector<Resource> before, std::vector<Resource> after, const Style& style);

/// Compare, writing the report to `out` as it is made, a piece at a time, so
/// that a long report is never held whole; the Report's text stays empty.
/// A failed write fails the comparison.
base::Result<Report> Compare(std::vector<Resource> before, std::vector<Resource> after, const Style& style,
                             base::OutputStream& out);

}  // namespace verdaline::diff
