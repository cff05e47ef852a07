#include "internal/base/goduration.h"

#include <gtest/gtest.h>

namespace verdaline::base {
namespace {

using std::chrono::nanoseconds;
using namespace std::chrono_literals;

TEST(DurationTest, FormatsWholeSecondsAsGoDoes) {
  struct Case {
    nanoseconds d;
    const char* want;
  } cases[] = {{0s, "0s"}, {1999ms, "1s"}, {59s, "59s"}, {60s, "1m0s"}, {192s, "3m12s"}, {3605s, "1h0m5s"},
               {50h + 1min, "50h1m0s"}};
  for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
}

}  // namespace
}  // namespace verdaline::base
