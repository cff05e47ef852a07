// Reading the major version from helm's answer.
#include "internal/run/helmversion.h"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/run/step_test_fixture.h"

namespace verdaline::run {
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

// Helm's answer is read into a buffer of bounded size: a helm that writes
// without end fails the step with a message naming the bound, where it used
// to fill memory. An answer that is merely no version means Helm 3.
TEST_F(HelmStepTest, AnAnswerPastTheBoundFailsTheStep) {
  struct Case {
    std::string script;
    std::optional<int> major;  ///< nullopt: the step fails
  } cases[] = {
      {"printf v4.1.4", 4},
      {"echo something else", 3},
      {fmt::format("printf v4.1.4; head -c {} /dev/zero", kMaxCapturedOutput), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    command = [&](const std::string&, Args) { return NewExecCmd("/bin/sh", {"-c", c.script}); };
    base::Result<int> got = HelmMajorVersion(newConfig(cfg_), "--atomic");
    ASSERT_EQ(got.ok(), c.major.has_value()) << got.status().message();
    if (c.major) {
      EXPECT_EQ(*got, *c.major);
    } else {
      EXPECT_EQ(got.status().message(),
                fmt::format("asking helm its version: the output of /bin/sh is longer than {} bytes", kMaxCapturedOutput));
    }
  }
}

}  // namespace
}  // namespace verdaline::run
