// A failed upgrade is tried again only when it wrote no revision, as the
// release's status before and after it tells.
#include <memory>
#include <optional>

#include "internal/run/scripted_test_fixture.h"
#include "internal/run/upgrade.h"

namespace verdaline::run {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;

const Args kStatus = {"--namespace", "prod", "status", "rel", "--output", "json"};
const Args kUpgrade = {"--namespace", "prod", "upgrade", "--install", "rel", "c"};

Reply notFound() { return {"", 1, false, "Error: release: not found\n"}; }
Reply refused() { return {"", 1, false, "Error: UPGRADE FAILED: the server refused the request\n"}; }

// The scripted helm answers in the order the runners are made: the upgrade's
// first in its Prepare, then the status before it; after a failed try, the
// status, then the upgrade's next runner.
class UpgradeRetryTest : public ScriptedHelmTest {
 protected:
  void SetUp() override {
    ScriptedHelmTest::SetUp();
    cfg_.Chart = "c";
    cfg_.Namespace = "prod";
    cfg_.Retries = "2";
    cfg_.RetryDelay = "0s";
    cfg_.ExplainFailure = "false";  // the account of a failure is explain_test's
  }
};

TEST_F(UpgradeRetryTest, AFailureThatWroteNoRevisionIsTriedAgain) {
  struct Case {
    const char* what;
    Reply before;
  } cases[] = {
      {"an upgrade", StatusReply("deployed", 3)},
      {"a first install", notFound()},
      {"over a failed revision", StatusReply("failed", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    calls_.clear();
    err_ = base::StringOutput();
    replies_ = {refused(), c.before, c.before, refused(), c.before, {"Release \"rel\" has been upgraded.\n", 0}};
    base::Status s = Executed(*NewUpgrade(cfg_));
    EXPECT_TRUE(s.ok()) << s.message();
    EXPECT_THAT(calls_, ElementsAre(kUpgrade, kStatus, kStatus, kUpgrade, kStatus, kUpgrade));
    EXPECT_EQ(err_.str(),
              "Error: UPGRADE FAILED: the server refused the request\n"
              "helm upgrade rel: attempt 1 of 3 failed: Error: UPGRADE FAILED: the server refused the request; "
              "retrying in 0s\n"
              "Error: UPGRADE FAILED: the server refused the request\n"
              "helm upgrade rel: attempt 2 of 3 failed: Error: UPGRADE FAILED: the server refused the request; "
              "retrying in 0s\n");
    EXPECT_EQ(out_.str(), "Release \"rel\" has been upgraded.\n");
    out_ = base::StringOutput();
  }
}

TEST_F(UpgradeRetryTest, AFailureAfterARevisionWasWrittenOrWithTheRevisionUnknownIsNotTriedAgain) {
  struct Case {
    Reply before, after;
    std::string why;
  } cases[] = {
      {StatusReply("deployed", 3), StatusReply("failed", 4), "it wrote revision 4 (failed)"},
      {StatusReply("deployed", 3), StatusReply("deployed", 5), "it wrote revision 5 (deployed)"},
      {notFound(), StatusReply("failed", 1), "it wrote revision 1 (failed)"},
      {StatusReply("deployed", 3), notFound(), "the release's revisions are gone"},
      {StatusReply("deployed", 3), {"", 1, false, "Error: Kubernetes cluster unreachable\n"},
       "the release's revision after it is unknown (helm status: exit status 1)"},
      {StatusReply("deployed", 3), {"no JSON", 0},
       "the release's revision after it is unknown (helm status printed no JSON)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    calls_.clear();
    err_ = base::StringOutput();
    replies_ = {refused(), c.before, c.after, {"", 0}};
    EXPECT_EQ(Executed(*NewUpgrade(cfg_)).message(), "exit status 1");
    EXPECT_THAT(calls_, ElementsAre(kUpgrade, kStatus, kStatus));
    EXPECT_THAT(err_.str(), EndsWith("helm upgrade rel: attempt 1 of 3 failed: Error: UPGRADE FAILED: the server "
                                     "refused the request; not retried: " +
                                     c.why + "\n"));
  }
}

TEST_F(UpgradeRetryTest, WithTheRevisionUnknownBeforehandNoFailureIsTriedAgain) {
  replies_ = {refused(), {"", 1, false, "Error: Kubernetes cluster unreachable\n"}, {"", 0}};
  EXPECT_EQ(Executed(*NewUpgrade(cfg_)).message(), "exit status 1");
  EXPECT_THAT(calls_, ElementsAre(kUpgrade, kStatus)) << "nothing after the failure can tell";
  EXPECT_THAT(err_.str(), EndsWith("not retried: the release's revision before it is unknown (helm status: exit "
                                   "status 1)\n"));
}

TEST_F(UpgradeRetryTest, TheStateHandedOnSavesTheFirstReadingAndNoRetryReadsNothing) {
  auto reading = std::make_shared<std::optional<helmcli::ReleaseState>>();
  helmcli::ReleaseState deployed;
  deployed.exists = true;
  deployed.status = "deployed";
  deployed.version = 3;
  *reading = deployed;
  replies_ = {refused(), StatusReply("deployed", 3), {"", 0}};
  EXPECT_TRUE(Executed(*NewUpgrade(cfg_, reading)).ok());
  EXPECT_THAT(calls_, ElementsAre(kUpgrade, kStatus, kUpgrade));

  calls_.clear();
  replies_ = {{"", 0}};
  EXPECT_TRUE(Executed(*NewUpgrade(cfg_)).ok());
  EXPECT_THAT(calls_, ElementsAre(kUpgrade, kStatus)) << "only the reading before the first try";

  calls_.clear();
  cfg_.Retries = "0";
  replies_ = {refused()};
  EXPECT_EQ(Executed(*NewUpgrade(cfg_)).message(), "exit status 1");
  EXPECT_THAT(calls_, ElementsAre(kUpgrade)) << "without retries the status is never read";
}

TEST_F(UpgradeRetryTest, AnAtomicUpgradeThatRolledBackIsNotTriedAgainAndSaysHowItEnded) {
  cfg_.AtomicUpgrade = true;
  const Reply rolledBack = {R"({"info":{"status":"deployed","description":"Rollback to 3"},"version":5})"};
  replies_ = {{"v3.17.3", 0}, refused(), StatusReply("deployed", 3), rolledBack, rolledBack};
  base::Status s = Executed(*NewUpgrade(cfg_));
  EXPECT_EQ(s.message(), "exit status 1\nrelease rel is rolled back to revision 3 (as revision 5)");
  EXPECT_THAT(err_.str(), HasSubstr("; not retried: it wrote revision 5 (deployed)\n"));
}

}  // namespace
}  // namespace verdaline::run
