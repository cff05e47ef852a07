// The hunks of the line diff: their ranges, context and merging, and the
// same hunks as dtl's script over the whole texts gives.
#include "internal/diff/linediff.h"

#include <gtest/gtest.h>

#include <random>

#include "internal/diff/reference.h"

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

std::string randomText(std::mt19937& rng, size_t lines, unsigned alphabet) {
  std::string text;
  for (size_t i = 0; i < lines; ++i) text += "  line-" + std::to_string(rng() % alphabet) + "\n";
  return text;
}

// Repeated lines give equally short scripts that place a change otherwise;
// the common prefix and suffix left out of the search must not move one.
TEST(UnifiedDiffTest, GivesTheHunksOfDtlsScriptOverTheWholeTexts) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 2000; ++round) {
    const unsigned alphabet = 1 + rng() % 5;
    std::string common = randomText(rng, rng() % 6, alphabet);
    std::string a = common + randomText(rng, rng() % 10, alphabet) + common;
    std::string b = common + randomText(rng, rng() % 10, alphabet) + common;
    const Style style{static_cast<int>(rng() % 4), round % 2 == 0};
    ASSERT_EQ(UnifiedDiff(a, b, style), reference::UnifiedDiff(a, b, style)) << a << "----\n" << b;
  }
}

// Every line of a long text changed, among lines the two sides share
// before and after: the hunks are those of dtl, which cuts its search.
TEST(UnifiedDiffTest, AllLinesChangedBetweenSharedOnesAsDtlHasThem) {
  std::string head = "apiVersion: v1\nkind: ConfigMap\ndata:\n  settings: |\n", tail = "    end\n    end\n";
  std::string a = head, b = head;
  for (int i = 0; i < 3000; ++i) {
    a += "    setting." + std::to_string(i) + " = old\n";
    b += "    setting." + std::to_string(i) + " = new\n";
  }
  a += tail, b += tail;
  EXPECT_EQ(UnifiedDiff(a, b, {3, false}), reference::UnifiedDiff(a, b, {3, false}));
  // A line the changed ones share with the tail leaves the search to find the script.
  a.insert(a.size() - tail.size(), "    end\n");
  EXPECT_EQ(UnifiedDiff(a, b, {3, false}), reference::UnifiedDiff(a, b, {3, false}));
}

}  // namespace
}  // namespace verdaline::diff
