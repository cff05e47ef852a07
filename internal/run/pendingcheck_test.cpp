#include "internal/run/pendingcheck.h"

#include "internal/run/scripted_test_fixture.h"

namespace verdaline::run {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::EndsWith;
using ::testing::StartsWith;

class PendingCheckTest : public ScriptedHelmTest {
 protected:
  // Builds a new check from cfg_ as it stands, so settings must be changed before the call. The
  // 20ms poll replaces the 2s default to keep the waiting tests short.
  std::unique_ptr<PendingCheck> check() { return NewPendingCheck(cfg_, 20ms); }
};

TEST_F(PendingCheckTest, PrepareChecksTheValueAndTheDurationAndRunsNoHelm) {
  struct Case {
    const char* mode;
    const char* pendingTimeout;
    const char* timeout;
    const char* message;  ///< empty: prepared
  } cases[] = {
      {"fail", "", "", ""},
      {"wait", "90s", "", ""},
      {"rollback", "", "300s", ""},
      {"Wait", "", "", "pending_release is 'Wait': it takes fail, wait or rollback"},
      {"true", "", "", "pending_release is 'true': it takes fail, wait or rollback"},
      {"wait", "5x", "", "pending_timeout is '5x': not a duration such as 90s, 5m or 1h30m"},
      {"wait", "-1m", "1m", "pending_timeout is '-1m': not a duration such as 90s, 5m or 1h30m"},
      {"wait", "", "soon",
       "timeout is 'soon': not a duration such as 90s, 5m or 1h30m, which pending_timeout takes when unset"},
      {"wait", "1m", "soon", ""},
  };
  // Two rows show which setting counts. With "-1m" beside a good timeout, the bad pending_timeout
  // is refused and not replaced by the other; in the last row the bad timeout goes unnoticed
  // because pending_timeout is set.
  for (const Case& c : cases) {
    cfg_.PendingRelease = c.mode;
    cfg_.PendingTimeout = c.pendingTimeout;
    cfg_.Timeout = c.timeout;
    EXPECT_EQ(check()->Prepare().message(), c.message) << c.mode << " " << c.pendingTimeout;
  }
  cfg_.Release.clear();
  EXPECT_EQ(Failure(*check()), "release is required");
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(check()->Name(), "*run.PendingCheck");
}

TEST_F(PendingCheckTest, ARevisionThatIsNotPendingGoesOnAfterOneReading) {
  cfg_.Namespace = "prod";
  for (const char* mode : {"fail", "wait", "rollback"}) {
    // The last reply is a helm that exits with status 1 and prints nothing, which the check takes
    // for a release that does not exist yet, so a first install can go on.
    for (const Reply& reply : {StatusReply("deployed", 3), StatusReply("failed", 3), StatusReply("superseded", 3),
                               Reply{"", 1}}) {
      SCOPED_TRACE(std::string(mode) + " " + reply.out);
      calls_.clear();
      replies_ = {reply};
      cfg_.PendingRelease = mode;
      base::Status s = Executed(*check());
      EXPECT_TRUE(s.ok()) << s.message();
      EXPECT_THAT(calls_, ElementsAre(ElementsAre("--namespace", "prod", "status", "rel", "--output", "json")));
    }
  }
  EXPECT_EQ(out_.str(), "") << "helm's answer is read, not shown";
}

TEST_F(PendingCheckTest, FailRefusesAPendingRevisionAtOnce) {
  cfg_.PendingRelease = "fail";
  for (const char* status : {"pending-install", "pending-upgrade", "pending-rollback"}) {
    calls_.clear();
    // 192s is 3m12s. The expected text stops at "3m1", so the age may grow to 3m19s on a slow
    // machine before the match fails.
    replies_ = {StatusReply(status, 2, 192s)};
    base::Status s = Executed(*check());
    // The age, read to the second, is releasestate_test's.
    EXPECT_THAT(s.message(), StartsWith(fmt::format("release 'rel' is pending: revision 2 is {}, last touched 3m1", status)));
    EXPECT_THAT(s.message(), EndsWith("s ago; a helm is still deploying it, or one was stopped before it ended. "
                                      "pending_release: wait waits for it to end; pending_release: rollback clears it "
                                      "once it is pending_timeout old"));
    EXPECT_EQ(calls_.size(), 1u);
  }
}

TEST_F(PendingCheckTest, WaitReadsAgainUntilTheRevisionEndsOrTheTimeIsUp) {
  cfg_.PendingRelease = "wait";
  // An hour is far more than the test takes, so only the third reply, "failed", can end the wait.
  // A failed revision is no longer pending, hence the success.
  cfg_.PendingTimeout = "1h";
  replies_ = {StatusReply("pending-upgrade", 2, 5s), StatusReply("pending-upgrade", 2, 5s), StatusReply("failed", 2)};
  base::Status s = Executed(*check());
  EXPECT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(calls_.size(), 3u);
  EXPECT_THAT(err_.str(), StartsWith("release 'rel' is pending: revision 2 is pending-upgrade, last touched "));
  EXPECT_THAT(err_.str(), EndsWith(" ago; waiting up to 1h0m0s for it to end\n")) << "said once";
  // The first newline is also the last character, so exactly one line was traced although two
  // readings found the release pending.
  EXPECT_EQ(err_.str().find('\n'), err_.str().size() - 1) << "said once";

  calls_.clear();
  // 0.1s leaves room for several polls of 20ms, and the message gives it as "0s". The one scripted
  // reply has to serve each of the readings.
  cfg_.PendingTimeout = "0.1s";
  replies_ = {StatusReply("pending-upgrade", 2)};
  s = Executed(*check());
  EXPECT_THAT(s.message(), StartsWith("waited 0s: release 'rel' is pending: revision 2 is pending-upgrade"));
  EXPECT_GE(calls_.size(), 2u) << "read again before giving up";
}

TEST_F(PendingCheckTest, RollbackHandsOnAnOldRevisionAndWaitsForAYoungOne) {
  cfg_.PendingRelease = "rollback";
  cfg_.PendingTimeout = "5m";
  // At 6 minutes the revision is past the limit of 5, so the first reading already ends the check
  // with success while the release is still pending.
  replies_ = {StatusReply("pending-upgrade", 2, 6min)};
  base::Status s = Executed(*check());
  EXPECT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(calls_.size(), 1u) << "old enough: the clearing step takes it";

  // Younger, in the future of this clock, or of unknown age: waited for, then handed on.
  cfg_.PendingTimeout = "0.1s";
  // An age of -1h puts the last deployment an hour ahead of the clock, and the second reply has no
  // deployment time at all. Neither can reach the limit by age, so only the deadline of 0.1s ends
  // the wait, and rollback still returns success.
  for (Reply young : {StatusReply("pending-upgrade", 2, -1h), Reply{R"({"info":{"status":"pending-install"},"version":1})"}}) {
    calls_.clear();
    replies_ = {young};
    s = Executed(*check());
    EXPECT_TRUE(s.ok()) << s.message();
    EXPECT_GE(calls_.size(), 2u);
  }

  // A dry run clears nothing, so there rollback waits as wait does.
  cfg_.DryRun = true;
  // The same revision was handed on at once above. In a dry run its age is not considered, so the
  // check waits out the 0.1s and then refuses.
  replies_ = {StatusReply("pending-upgrade", 2, 6min)};
  EXPECT_THAT(Executed(*check()).message(), StartsWith("waited 0s: release 'rel' is pending"));
}

// Go prints its longest duration so, and users take it for "for ever"; a
// date after now, however far, is in the future, not long ago.
TEST_F(PendingCheckTest, TheLongestDurationIsForEverAndAFarDateIsInTheFuture) {
  auto pendingAt = [](const char* when) {
    return Reply{fmt::format(R"({{"info":{{"last_deployed":"{}","status":"pending-upgrade"}},"version":2}})", when)};
  };
  struct Case {
    const char* mode;
    const char* timeout;
    Reply pending;
  } cases[] = {
      {"rollback", "2562047h47m16s", StatusReply("pending-upgrade", 2, 1min)},
      {"wait", "2562047h47m16s", StatusReply("pending-upgrade", 2, 1min)},
      {"rollback", "1m", pendingAt("9999-12-31T23:59:59Z")},
      {"rollback", "1m", pendingAt("0001-01-01T00:00:00Z")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.pending.out);
    calls_.clear();
    cfg_.PendingRelease = c.mode;
    cfg_.PendingTimeout = c.timeout;
    replies_ = {c.pending, StatusReply("deployed", 3)};
    base::Status s = Executed(*check());
    EXPECT_TRUE(s.ok()) << s.message();
    const bool old = std::string(c.pending.out).find("0001-") != std::string::npos;
    EXPECT_EQ(calls_.size(), old ? 1u : 2u) << (old ? "old enough: handed on" : "waited for and read again");
  }
  EXPECT_EQ(Deadline(std::chrono::steady_clock::now(), std::chrono::nanoseconds::max()),
            std::chrono::steady_clock::time_point::max());
}

TEST_F(PendingCheckTest, AHelmThatDiesOrPrintsNoStatusFailsTheCheck) {
  cfg_.PendingRelease = "wait";
  // Here helm is killed by a signal, which must not pass for a missing release as exit status 1
  // does.
  replies_ = {Reply{"", 0, true}};
  EXPECT_EQ(Executed(*check()).message(), "reading the release's status: signal: killed");
  // Helm exits normally but prints text that is not JSON, so the state is unknown and the check
  // fails instead of going on.
  replies_ = {Reply{"Error: not json"}};
  EXPECT_EQ(Executed(*check()).message(), "helm status printed no JSON");
}

TEST_F(PendingCheckTest, DebugTellsWhyAFailedStatusIsTakenForNoRelease) {
  cfg_.PendingRelease = "fail";
  cfg_.Debug = true;
  // The outcome is the same success as without debug; only the trace tells that a failed helm
  // status was behind it.
  replies_ = {Reply{"", 1}};
  EXPECT_TRUE(Executed(*check()).ok());
  EXPECT_THAT(err_.str(), HasSubstr("Generated command: '/bin/sh -c"));
  EXPECT_THAT(err_.str(), HasSubstr("helm status: exit status 1, taking the release for one that does not exist"));
}

}  // namespace
}  // namespace verdaline::run
