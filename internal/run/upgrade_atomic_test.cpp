// A failed atomic upgrade's closing line, from helm's status of the release.
#include <algorithm>
#include <string>
#include <vector>

#include "internal/helmcli/atomicoutcome.h"
#include "internal/run/step_test_fixture.h"
#include "internal/run/upgrade.h"

namespace verdaline::run {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

/// Runs the upgrade as `upgrade_` and the status question as `status_`, by /bin/sh -c.
class AtomicOutcomeTest : public HelmStepTest {
 protected:
  void SetUp() override {
    HelmStepTest::SetUp();
    command = [this](const std::string&, Args args) {
      calls_.push_back(args);
      if (args[0] == "version") return NewExecCmd("/bin/sh", {"-c", "printf v3.17.3"});
      bool status = std::find(args.begin(), args.end(), "status") != args.end();
      auto runner = NewExecCmd("/bin/sh", {"-c", status ? status_ : upgrade_});
      if (!status) runner->Stdout(&out_), runner->Stderr(&err_);
      return runner;
    };
    cfg_.Chart = "c";
    cfg_.Release = "rel";
    cfg_.Namespace = "prod";
    cfg_.AtomicUpgrade = true;
    cfg_.ExplainFailure = "false";  // the account of a failure is explain_test's
  }
  base::Status Executed() {
    std::unique_ptr<Upgrade> step = NewUpgrade(cfg_);
    base::Status s = step->Prepare();
    EXPECT_TRUE(s.ok()) << s.message();
    return step->Execute();
  }
  std::string upgrade_ = "echo 'Error: UPGRADE FAILED: context deadline exceeded' >&2; exit 1";
  std::string status_;
};

TEST_F(AtomicOutcomeTest, AFailedAtomicUpgradeEndsWithTheReleasesStateAndStaysAFailure) {
  struct Case {
    std::string status;  ///< what `helm status` does
    std::string message;
  } cases[] = {
      {R"(printf '{"info":{"status":"deployed","description":"Rollback to 4"},"version":6}')",
       "exit status 1\nrelease rel is rolled back to revision 4 (as revision 6)"},
      {"echo 'Error: release: not found' >&2; exit 1",
       "exit status 1\nrelease rel is not installed: helm removed the failed install"},
      {"echo 'Error: Kubernetes cluster unreachable' >&2; exit 1",
       "exit status 1\nthe state of release rel is unknown: helm status: exit status 1"},
      {"printf 'no JSON here'", "exit status 1\nthe state of release rel is unknown: helm status printed no JSON"},
  };
  for (const Case& c : cases) {
    status_ = c.status;
    calls_.clear();
    EXPECT_EQ(Executed().message(), c.message);
    ASSERT_EQ(calls_.size(), 3u);
    EXPECT_EQ(calls_[2], (Args{"--namespace", "prod", "status", "rel", "--output", "json"}));
  }
  EXPECT_THAT(err_.str(), HasSubstr("UPGRADE FAILED")) << "the upgrade's own output is passed through";
  EXPECT_THAT(err_.str() + out_.str(), ::testing::Not(HasSubstr("Rollback to 4"))) << "the answer is not shown";
}

TEST_F(AtomicOutcomeTest, OnlyAFailedAtomicUpgradeAsksForTheState) {
  status_ = "exit 3";
  upgrade_ = "exit 0";
  EXPECT_TRUE(Executed().ok());
  upgrade_ = "exit 1";
  cfg_.AtomicUpgrade = false;
  EXPECT_EQ(Executed().message(), "exit status 1");
  for (const Args& call : calls_) EXPECT_EQ(std::count(call.begin(), call.end(), "status"), 0);
}

}  // namespace
}  // namespace verdaline::run
