// The hunks of the line diff: their ranges, context and merging.
#include "internal/diff/linediff.h"

#include <gtest/gtest.h>

namespace verdaline::diff {
namespace {

TEST(UnifiedDiffTest, HunksAndTheirRanges) {
  const std::string ten = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";
  struct Case {
    std::string name, before, after;
    int context;
    std::string want;
  } cases[] = {
      {"equal", ten, ten, 3, ""},
      {"both empty", "", "", 3, ""},
      {"one line changed mid-way", ten, "1\n2\n3\n4\nfive\n6\n7\n8\n9\n10\n", 3,
       "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n"},
      {"no context", ten, "1\n2\n3\n4\nfive\n6\n7\n8\n9\n10\n", 0, "@@ -5 +5 @@\n-5\n+five\n"},
      // Two changes closer than twice the context share a hunk.
      {"close changes merge", ten, "one\n2\n3\n4\n5\n6\nseven\n8\n9\n10\n", 3,
       "@@ -1,10 +1,10 @@\n-1\n+one\n 2\n 3\n 4\n 5\n 6\n-7\n+seven\n 8\n 9\n 10\n"},
      {"far changes split", ten, "one\n2\n3\n4\n5\n6\n7\n8\n9\nten\n", 1,
       "@@ -1,2 +1,2 @@\n-1\n+one\n 2\n@@ -9,2 +9,2 @@\n 9\n-10\n+ten\n"},
      // A side with no line in the hunk names the line before it.
      {"lines added at the end", "a\nb\n", "a\nb\nc\nd\n", 1, "@@ -2 +2,3 @@\n b\n+c\n+d\n"},
      {"lines added at the end, no context", "a\nb\n", "a\nb\nc\nd\n", 0, "@@ -2,0 +3,2 @@\n+c\n+d\n"},
      {"everything removed", "a\nb\n", "", 3, "@@ -1,2 +0,0 @@\n-a\n-b\n"},
      {"from nothing", "", "a\n", 3, "@@ -0,0 +1 @@\n+a\n"},
      {"last line without newline", "a\nb", "a\nc", 3, "@@ -1,2 +1,2 @@\n a\n-b\n+c\n"},
      // As diff -u does, a change shows what it removes before what it adds.
      {"removed lines before the added ones", "k: 1\nx: a\ny: b\nz: 2\n", "k: 1\nx: A\nnew: n\ny: B\nz: 2\n", 0,
       "@@ -2,2 +2,3 @@\n-x: a\n-y: b\n+x: A\n+new: n\n+y: B\n"},
      {"an added line between removed ones", "a\nb\nc\n", "x\nb\ny\nz\n", 3,
       "@@ -1,3 +1,4 @@\n-a\n+x\n b\n-c\n+y\n+z\n"},
      // A value cannot forge, hide or colour a line of the report.
      {"control characters escaped", "v: a\n", "v: a\x1b[2K\rforged\n", 0, "@@ -1 +1 @@\n-v: a\n+v: a\\x1b[2K\\rforged\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UnifiedDiff(c.before, c.after, {c.context, false}), c.want) << c.name;
  }
}

TEST(UnifiedDiffTest, SecretsAreRedactedBeforeTheLineIsEscaped) {
  base::Secrets secrets;
  secrets.Add("pass\tword");
  Style style{0, false, &secrets};
  EXPECT_EQ(UnifiedDiff("v: a\n", "v: pass\tword\x1b\n", style), "@@ -1 +1 @@\n-v: a\n+v: (redacted)\\x1b\n");
}

TEST(UnifiedDiffTest, ColourMarksHeadersRemovalsAndAdditionsOnly) {
  EXPECT_EQ(UnifiedDiff("a\nb\n", "a\nc\n", {1, true}),
            "\x1b[36m@@ -1,2 +1,2 @@\x1b[0m\n a\n\x1b[31m-b\x1b[0m\n\x1b[32m+c\x1b[0m\n");
}

}  // namespace
}  // namespace verdaline::diff
