#include "internal/base/rfc3339.h"

#include <gtest/gtest.h>

namespace verdaline::base {
namespace {

using namespace std::chrono;

sys_seconds rfcAt(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s);
}

TEST(RFC3339Test, TimesAsHelmWritesThem) {
  struct Case {
    const char* text;
    std::optional<sys_seconds> want;
  } cases[] = {
      {"2026-12-20T17:40:05.123456789Z", rfcAt(2026, 12, 20, 17, 40, 5)},
      {"2026-12-20T17:40:05Z", rfcAt(2026, 12, 20, 17, 40, 5)},
      {"2026-12-20T18:40:05.5+01:00", rfcAt(2026, 12, 20, 17, 40, 5)},
      {"2026-12-20T00:10:00-02:30", rfcAt(2026, 12, 20, 2, 40, 0)},
      {"2024-02-29T00:00:00Z", rfcAt(2024, 2, 29, 0, 0, 0)},
      {"", std::nullopt},
      {"2026-12-20 17:40:05Z", std::nullopt},
      {"2026-12-20T17:40:05", std::nullopt},
      {"2026-02-30T17:40:05Z", std::nullopt},
      {"2026-12-20T24:00:00Z", std::nullopt},
      {"2026-12-20T17:40:05.Z", std::nullopt},
      {"2026-12-20T17:40:05Zjunk", std::nullopt},
      {"2026-1-20T17:40:05Z", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseRFC3339(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace verdaline::base
