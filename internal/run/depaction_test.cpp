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

// With both settings wrong, the missing chart is the one reported, which fixes the order of the
// checks in Prepare.
TEST_F(DependencyStepsTest, DependencyStepsCheckChartThenAction) {
  EXPECT_EQ(Failure(*NewDepUpdate(cfg_)), "chart is required");
  cfg_.DependenciesAction = "bogus";
  EXPECT_EQ(Failure(*NewDepAction(cfg_)), "chart is required");
  cfg_.Chart = "./c";
  // Neither case nor surrounding spaces are forgiven, and the message repeats the value as it was
  // given.
  for (const char* bad : {"bogus", "Build", " update", "update "}) {
    cfg_.DependenciesAction = bad;
    EXPECT_EQ(Failure(*NewDepAction(cfg_)), std::string("unknown dependency_action: ") + bad);
  }
  cfg_.DependenciesAction = "build";
  EXPECT_THAT(Prepared(*NewDepAction(cfg_)), ElementsAre("dependency", "build", "./c"));
  cfg_.DependenciesAction = "update";
  // The action "update" must yield the same command line as the dependency-update step, so that
  // the two cannot drift apart.
  Args action = Prepared(*NewDepAction(cfg_));
  EXPECT_EQ(action, Prepared(*NewDepUpdate(cfg_)));
  EXPECT_THAT(action, ElementsAre("dependency", "update", "./c"));
}

// An oci:// dependency over plain HTTP; both majors take the flag here.
TEST_F(DependencyStepsTest, PlainHTTPGoesBeforeTheChart) {
  cfg_.Chart = "./c";
  cfg_.OCIPlainHTTP = true;
  cfg_.DependenciesAction = "build";
  EXPECT_THAT(Prepared(*NewDepAction(cfg_)), ElementsAre("dependency", "build", "--plain-http", "./c"));
  EXPECT_THAT(Prepared(*NewDepUpdate(cfg_)), ElementsAre("dependency", "update", "--plain-http", "./c"));
}

}  // namespace
}  // namespace verdaline::run
