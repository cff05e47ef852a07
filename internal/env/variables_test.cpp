#include "internal/env/variables.h"

#include <gtest/gtest.h>

#include "internal/base/scoped_env.h"

namespace verdaline::env {
namespace {

TEST(Variables, TellsUnsetFromEmpty) {
  base::ScopedEnv env({"VERDALINE_VARTEST_SET=value", "VERDALINE_VARTEST_EMPTY="});
  Variables vars = Variables::Current();
  EXPECT_EQ(vars.Lookup("VERDALINE_VARTEST_SET"), "value");
  EXPECT_EQ(vars.Lookup("VERDALINE_VARTEST_EMPTY"), "");
  EXPECT_TRUE(vars.Present("VERDALINE_VARTEST_EMPTY"));
  EXPECT_EQ(vars.Lookup("VERDALINE_VARTEST_UNSET"), std::nullopt);
  EXPECT_FALSE(vars.Present("VERDALINE_VARTEST_UNSET"));
}

TEST(Variables, NameWithEqualsSignOrNulIsNeverFound) {
  base::ScopedEnv env({"VERDALINE_VARTEST_EQ=B=c"});
  Variables vars = Variables::Current();
  ASSERT_EQ(vars.Lookup("VERDALINE_VARTEST_EQ"), "B=c");
  EXPECT_EQ(vars.Lookup("VERDALINE_VARTEST_EQ=B"), std::nullopt);
  EXPECT_EQ(vars.Lookup(std::string_view("VERDALINE_VARTEST_EQ\0", 21)), std::nullopt);
}

// An environment a parent built by hand can name a variable twice, or hold
// an entry without "="; getenv takes the first definition and skips the other.
TEST(Variables, FirstDefinitionWinsAndEntriesWithoutEqualsDefineNothing) {
  std::string first = "A=1", second = "A=2", bare = "B", empty = "=x";
  char* entries[] = {first.data(), bare.data(), second.data(), empty.data(), nullptr};
  Variables vars(entries);
  EXPECT_EQ(vars.Lookup("A"), "1");
  EXPECT_EQ(vars.Lookup("B"), std::nullopt);
  EXPECT_EQ(vars.Lookup(""), std::nullopt) << "as getenv(\"\"), the empty name is never set";
}

}  // namespace
}  // namespace verdaline::env
