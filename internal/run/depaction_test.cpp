// The two dependency steps' checks and command lines.
#include "internal/run/depaction.h"

#include <string>
#include <vector>

#include "internal/run/depupdate.h"
#include "internal/run/step_test_fixture.h"

namespace verdaline::run {
namespace {

using ::testing::ElementsAre;
using DependencyStepsTest = HelmStepTest;

TEST_F(DependencyStepsTest, DependencyStepsCheckChartThenAction) {
  EXPECT_EQ(failure(*NewDepUpdate(cfg_)), "chart is required");
  cfg_.DependenciesAction = "bogus";
  EXPECT_EQ(failure(*NewDepAction(cfg_)), "chart is required");
  cfg_.Chart = "./c";
  for (const char* bad : {"bogus", "Build", " update", "update "}) {
    cfg_.DependenciesAction = bad;
    EXPECT_EQ(failure(*NewDepAction(cfg_)), std::string("unknown dependency_action: ") + bad);
  }
  cfg_.DependenciesAction = "build";
  EXPECT_THAT(prepared(*NewDepAction(cfg_)), ElementsAre("dependency", "build", "./c"));
  cfg_.DependenciesAction = "update";
  Args action = prepared(*NewDepAction(cfg_));
  EXPECT_EQ(action, prepared(*NewDepUpdate(cfg_)));
  EXPECT_THAT(action, ElementsAre("dependency", "update", "./c"));
}

}  // namespace
}  // namespace verdaline::run
