// Asking helm for an answer: helm's major version.
#include "internal/run/ask.h"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/run/step_test_fixture.h"

namespace verdaline::run {
namespace {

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

// An over-long answer about the release is a failure, never a release that
// does not exist: the upgrade would go on as if there were none.
TEST_F(HelmStepTest, AStatusAnswerPastTheBoundIsAFailureNotAMissingRelease) {
  struct Case {
    std::string script, message;
  } cases[] = {
      {fmt::format("head -c {} /dev/zero | tr '\\0' ' '", kMaxCapturedOutput + 1),
       fmt::format("reading the release's status: the output of /bin/sh is longer than {} bytes", kMaxCapturedOutput)},
      {fmt::format("head -c {} /dev/zero >&2; exit 1", kMaxCapturedOutput + 1),
       fmt::format("reading the release's status: the output of /bin/sh is longer than {} bytes", kMaxCapturedOutput)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    command = [&](const std::string&, Args) { return NewExecCmd("/bin/sh", {"-c", c.script}); };
    base::Result<helmcli::ReleaseState> got = ReadReleaseState(newConfig(cfg_), "rel");
    ASSERT_FALSE(got.ok()) << "taken for a release that " << (got->exists ? "exists" : "does not exist");
    EXPECT_EQ(got.status().message(), c.message);
  }
}

}  // namespace
}  // namespace verdaline::run
