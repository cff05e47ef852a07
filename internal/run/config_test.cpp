// The global flags every helm step begins with.
#include "internal/run/config.h"

#include <string>
#include <vector>

#include "internal/base/scoped_env.h"
#include "internal/run/addrepo.h"
#include "internal/run/depaction.h"
#include "internal/run/depupdate.h"
#include "internal/run/help.h"
#include "internal/run/lint.h"
#include "internal/run/step_test_fixture.h"
#include "internal/run/test.h"
#include "internal/run/uninstall.h"
#include "internal/run/upgrade.h"

namespace verdaline::run {
namespace {

using ::testing::ElementsAre;
using EveryHelmStepTest = HelmStepTest;

// The braces fill config in field order: debug, namespace, output, error, secrets, context. The
// streams may be null because globalFlags reads only the flag and the two strings. A value with a
// space, "a b", stays one element, since the flags are separate arguments and not shell text.
TEST(GlobalFlagsTest, DebugThenNamespace) {
  EXPECT_THAT((config{false, "", nullptr, nullptr}.globalFlags()), ElementsAre());
  EXPECT_THAT((config{true, "", nullptr, nullptr}.globalFlags()), ElementsAre("--debug"));
  EXPECT_THAT((config{false, "a b", nullptr, nullptr}.globalFlags()), ElementsAre("--namespace", "a b"));
  EXPECT_THAT((config{true, "ns", nullptr, nullptr}.globalFlags()),
              ElementsAre("--debug", "--namespace", "ns"));
  EXPECT_THAT((config{true, "ns", nullptr, nullptr, {}, "a ctx"}.globalFlags()),
              ElementsAre("--debug", "--namespace", "ns", "--kube-context", "a ctx"));
  EXPECT_THAT((config{false, "", nullptr, nullptr, {}, "ctx"}.globalFlags()), ElementsAre("--kube-context", "ctx"));
}

// One record must satisfy each step's own checks, or Prepare would fail before the flags could be
// compared; DepAction, for one, needs a chart and an action of "build" or "update".
TEST_F(EveryHelmStepTest, KubeContextFollowsTheNamespaceInEveryHelmCommand) {
  cfg_.Namespace = "ns";
  cfg_.KubeContext = "ctx";
  cfg_.Chart = "./c";
  cfg_.Release = "rel";
  cfg_.DependenciesAction = "build";
  cfg_.Command = "help";
  base::ScopedEnv env({"TMPDIR=/nonexistent-dir"});
  std::vector<std::unique_ptr<Step>> steps;
  steps.push_back(NewAddRepo(cfg_, env::ParseRepository("a=https://a")));
  steps.push_back(NewDepAction(cfg_));
  steps.push_back(NewDepUpdate(cfg_));
  steps.push_back(NewUpgrade(cfg_));
  steps.push_back(NewTest(cfg_));
  steps.push_back(NewUninstall(cfg_));
  steps.push_back(NewLint(cfg_));
  steps.push_back(NewHelp(cfg_));
  for (auto& step : steps) {
    Args args = Prepared(*step);
    // The assertion comes first because begin() + 4 is valid only with four arguments or more;
    // asking for five also proves that the step's own arguments follow the flags.
    ASSERT_GE(args.size(), 5u) << step->Name();
    EXPECT_EQ(Args(args.begin(), args.begin() + 4), (Args{"--namespace", "ns", "--kube-context", "ctx"}))
        << step->Name();
  }
  // An empty namespace drops the flag together with its value, so the context pair moves to the
  // front.
  cfg_.Namespace = "";
  EXPECT_THAT(Prepared(*NewHelp(cfg_)), ElementsAre("--kube-context", "ctx", "help"));
}

}  // namespace
}  // namespace verdaline::run
