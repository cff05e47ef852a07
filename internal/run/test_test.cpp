// The step that runs the release's tests.
#include "internal/run/test.h"

#include <string>
#include <vector>

#include "internal/run/step_test_fixture.h"

namespace verdaline::run {
namespace {

using ::testing::ElementsAre;
using TestStepTest = HelmStepTest;

// An unset release is refused before a command line is compared, so the test fills in the record
// step by step on one shared cfg_.
TEST_F(TestStepTest, TestRunsTheReleasesTestsWithLogsAndTheTimeout) {
  EXPECT_EQ(Failure(*NewTest(cfg_)), "release is required");
  cfg_.Release = "rel";
  // Chart, extra arguments and values are set only to be left out: ElementsAre compares the whole
  // list, so passing on any of them would fail the match.
  cfg_.Chart = "ignored";
  cfg_.ExtraArgs = {"--ignored"};
  cfg_.Values = "ignored=1";
  EXPECT_THAT(Prepared(*NewTest(cfg_)), ElementsAre("test", "--logs", "rel"));
  cfg_.Debug = true;
  cfg_.Namespace = "ns";
  // The timeout goes after the fixed --logs flag and still before the release.
  cfg_.Timeout = "5m";
  EXPECT_THAT(Prepared(*NewTest(cfg_)),
              ElementsAre("--debug", "--namespace", "ns", "test", "--logs", "--timeout", "5m", "rel"));
  EXPECT_EQ(err_.str(), "Generated command: '/bin/true --debug --namespace ns test --logs --timeout 5m rel'\n");
  EXPECT_EQ(NewTest(cfg_)->Name(), "*run.Test");
}

}  // namespace
}  // namespace verdaline::run
