// Reading the major version from helm's answer.
#include "internal/helmcli/helmversion.h"

#include <string>

#include <gtest/gtest.h>

namespace verdaline::helmcli {
namespace {

TEST(HelmVersionTest, MajorIsTheNumberBeforeTheFirstDot) {
  struct Case {
    std::string text;
    int major;
  } cases[] = {
      {"v4.1.4", 4}, {"v3.17.3", 3}, {"3.16.3\n", 3}, {" v10.0.0", 10}, {"v4", 0},     {"v.4.1", 0},
      {"", 0},       {"version", 0}, {"v-4.1.0", 0},    {"v0.1.0", 0},    {"4x.1", 0}, {"v99999999999.1", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseHelmMajor(c.text), c.major) << c.text;
}

}  // namespace
}  // namespace verdaline::helmcli
