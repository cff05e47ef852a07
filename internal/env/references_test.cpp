#include "internal/env/references.h"

#include <map>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/scoped_env.h"
#include "internal/env/variables.h"

namespace verdaline::env {
namespace {

using ::testing::ElementsAre;

/// A fixed set of variables: A=x, B=y, E present and empty, and the names
/// that some cases need; everything else is absent.
std::optional<std::string_view> fixedLookup(std::string_view name) {
  static const std::map<std::string, std::string, std::less<>> vars = {
      {"A", "x"}, {"B", "y"}, {"E", ""}, {"A_1", "z"}, {"1", "one"}, {"a", "lower"}, {"D", "$B"},
  };
  auto it = vars.find(name);
  if (it == vars.end()) return std::nullopt;
  return it->second;
}

/// Replaces with fixedLookup and collects the names reported missing.
struct Replaced {
  std::string text;
  std::vector<std::string> missing;
};

Replaced replace(std::string_view text) {
  Replaced r;
  r.text = ReplaceReferences(text, fixedLookup, [&](std::string_view name) { r.missing.emplace_back(name); });
  return r;
}

struct Case {
  const char* in;
  const char* want;
};

TEST(ReplaceReferences, ReplacesEveryReferenceForm) {
  const Case cases[] = {
      {"$A", "x"},
      {"${A}", "x"},
      {"a=$A,b=${B}", "a=x,b=y"},
      {"${A", "x"},        // opening brace alone
      {"$A}", "x"},        // closing brace alone is part of the reference
      {"${A}}", "x}"},     // only one closing brace belongs to it
      {"$A$B", "xy"},
      {"${A}${B}", "xy"},
      {"$$A", "$x"},
      {"$A.txt", "x.txt"},
      {"$A-1", "x-1"},
      {"$A_1", "z"},       // the name runs on through the underscore
      {"${A B}", "x B}"},
      {"$1", "one"},
      {"$a", "lower"},     // names are case-sensitive
      {"pre $A mid ${B} post", "pre x mid y post"},
      {"\\$A", "\\x"},     // a backslash is no escape here
  };
  for (const Case& c : cases) {
    Replaced r = replace(c.in);
    EXPECT_EQ(r.text, c.want) << "input " << c.in;
    EXPECT_TRUE(r.missing.empty()) << "input " << c.in;
  }
}

TEST(ReplaceReferences, LeavesDollarsWithoutANameUnchanged) {
  const char* cases[] = {"$", "a$", "$ ", "$-", "${}", "${{A}}", "$}", "${", "$.A", "no references", ""};
  for (const char* in : cases) {
    Replaced r = replace(in);
    EXPECT_EQ(r.text, in);
    EXPECT_TRUE(r.missing.empty()) << "input " << in;
  }
}

TEST(ReplaceReferences, EmptyValueIsPresent) {
  Replaced r = replace("[$E][${E}]");
  EXPECT_EQ(r.text, "[][]");
  EXPECT_TRUE(r.missing.empty());
}

TEST(ReplaceReferences, AbsentVariableIsDroppedAndReportedPerOccurrence) {
  Replaced r = replace("$M-${M}-$A-$M}-${NOPE");
  EXPECT_EQ(r.text, "--x--");
  EXPECT_THAT(r.missing, ElementsAre("M", "M", "M", "NOPE"));
}

TEST(ReplaceReferences, InsertedValueIsNotScannedAgain) {
  Replaced r = replace("$D and ${D}");
  EXPECT_EQ(r.text, "$B and $B");
  EXPECT_TRUE(r.missing.empty());
}

TEST(ReplaceReferences, LongLineFullOfReferences) {
  std::string in, want;
  for (int i = 0; i < 20000; ++i) {
    in += i % 2 ? "${A}" : "$B";
    want += i % 2 ? "x" : "y";
  }
  EXPECT_EQ(replace(in).text, want);
}

TEST(ReplaceReferences, InsertsNoMoreThanTheBudget) {
  auto noMissing = [](std::string_view) {};
  size_t budget = 3;
  EXPECT_EQ(ReplaceReferences("$A-$B-$E-$A", fixedLookup, noMissing, budget), "x-y--x");
  EXPECT_EQ(budget, 0u) << "only what the values insert counts, not the text around them";
  EXPECT_EQ(ReplaceReferences("no references, however long", fixedLookup, noMissing, budget),
            "no references, however long");
  EXPECT_EQ(ReplaceReferences("$E$M", fixedLookup, noMissing, budget), "");
  EXPECT_EQ(ReplaceReferences("text $A", fixedLookup, noMissing, budget), std::nullopt);
  budget = 8;
  EXPECT_EQ(ReplaceReferences("$1$1$1", fixedLookup, noMissing, budget), std::nullopt) << "3 + 3 + 3 bytes";
}

TEST(ReplaceReferences, ReadsTheProcessEnvironmentThroughVariables) {
  base::ScopedEnv env({"VERDALINE_REFTEST_SET=value", "VERDALINE_REFTEST_EMPTY="});
  Variables vars = Variables::Current();
  std::vector<std::string> missing;
  std::string out = ReplaceReferences(
      "<$VERDALINE_REFTEST_SET|$VERDALINE_REFTEST_EMPTY|$VERDALINE_REFTEST_UNSET>",
      [&](std::string_view name) { return vars.Lookup(name); }, [&](std::string_view n) { missing.emplace_back(n); });
  EXPECT_EQ(out, "<value||>");
  EXPECT_THAT(missing, ElementsAre("VERDALINE_REFTEST_UNSET"));
}

}  // namespace
}  // namespace verdaline::env
