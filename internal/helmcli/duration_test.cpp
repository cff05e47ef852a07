#include "internal/helmcli/duration.h"

#include <gtest/gtest.h>

namespace verdaline::helmcli {
namespace {

using std::chrono::nanoseconds;
using namespace std::chrono_literals;

TEST(DurationTest, ParsesGoDurationsAndDigitsAsSeconds) {
  struct Case {
    const char* text;
    std::optional<nanoseconds> want;
  } cases[] = {
      {"90s", 90s}, {"5m", 5min}, {"1h30m", 90min}, {"1.5h", 90min}, {"2m3.5s", 123500ms},
      {".5s", 500ms}, {"300", 300s}, {"5", 5s}, {"0", 0s}, {"+5m", 5min}, {"1us", 1us}, {"1\u00b5s", 1us},
      {"250ms", 250ms}, {"7ns", 7ns},
      // what Go refuses, and a negative limit, which would mean none
      {"", std::nullopt}, {"5x", std::nullopt}, {"m", std::nullopt}, {"5m3", std::nullopt},
      {"-5m", std::nullopt}, {"5 m", std::nullopt}, {".s", std::nullopt}, {"99999999999h", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseHelmDuration(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace verdaline::helmcli
