// The help step.
#include "internal/run/help.h"

#include <string>
#include <vector>

#include "internal/run/step_test_fixture.h"

namespace verdaline::run {
namespace {

using ::testing::ElementsAre;
using HelpStepTest = HelmStepTest;

// Both halves go through the same step and differ in the outcome alone: the name is compared with
// its case, so "help" succeeds while "Help" ends as an unknown command once the help text has been
// asked for.
TEST_F(HelpStepTest, HelpRunsHelpAndFailsUnlessAskedByName) {
  cfg_.Debug = true;
  cfg_.Namespace = "ns";
  auto asked = NewHelp([&] { auto c = cfg_; c.Command = "help"; return c; }());
  EXPECT_THAT(Prepared(*asked), ElementsAre("--debug", "--namespace", "ns", "help"));
  EXPECT_TRUE(asked->Execute().ok());
  cfg_.Command = "Help";
  auto fallback = NewHelp(cfg_);
  (void)Prepared(*fallback);
  EXPECT_EQ(fallback->Execute().message(), "unknown command 'Help'");
}

TEST_F(HelpStepTest, HelpReportsAFailedRunOnly) {
  // /bin/false takes any arguments and exits with status 1, so the child starts properly and then
  // fails. That makes the message carry an exit status and not a failure to start.
  command = [](std::string, Args args) { return NewExecCmd("/bin/false", std::move(args)); };
  auto h = NewHelp(cfg_);
  ASSERT_TRUE(h->Prepare().ok());
  EXPECT_EQ(h->Execute().message(), "while running '/bin/false help': exit status 1");
}

}  // namespace
}  // namespace verdaline::run
