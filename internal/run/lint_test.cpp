// The lint step's command line.
#include "internal/run/lint.h"

#include <string>
#include <vector>

#include "internal/run/step_test_fixture.h"

namespace verdaline::run {
namespace {

using ::testing::ElementsAre;
using LintStepTest = HelmStepTest;

// Starts from the smallest command line, which shows that unset options add no flags, and then
// sets the options together to fix their order: global flags before "lint", value flags after it,
// the chart at the end.
TEST_F(LintStepTest, OptionsPutStrictAfterValuesFiles) {
  cfg_.Chart = "./c";
  EXPECT_THAT(Prepared(*NewLint(cfg_)), ElementsAre("lint", "./c"));
  cfg_.Debug = true;
  cfg_.Namespace = "ns";
  cfg_.Values = "a=1";
  cfg_.StringValues = "b=2";
  cfg_.ValuesFiles = {"x.yaml", "y.yaml"};
  cfg_.LintStrictly = true;
  // Release and Wait are set only to show that lint passes neither of them on.
  cfg_.Release = "ignored";
  cfg_.Wait = true;
  EXPECT_THAT(Prepared(*NewLint(cfg_)),
              ElementsAre("--debug", "--namespace", "ns", "lint", "--set", "a=1", "--set-string", "b=2",
                          "--values", "x.yaml", "--values", "y.yaml", "--strict", "./c"));
  cfg_.Chart = "";
  calls_.clear();
  EXPECT_EQ(Failure(*NewLint(cfg_)), "chart is required");
}

}  // namespace
}  // namespace verdaline::run
