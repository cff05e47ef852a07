#include "internal/run/clearpending.h"

#include <chrono>
#include <memory>
#include <optional>

#include "internal/run/pendingcheck.h"
#include "internal/run/scripted_test_fixture.h"

namespace verdaline::run {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

using ClearPendingTest = ScriptedHelmTest;

TEST_F(ClearPendingTest, APendingRevisionIsRolledBackOrAFirstInstallUninstalled) {
  const char* history =
      R"([{"revision":1,"status":"superseded"},{"revision":2,"status":"deployed"},{"revision":3,"status":"failed"},)"
      R"({"revision":4,"status":"pending-upgrade"}])";
  struct Case {
    std::string what;
    std::vector<Reply> replies;
    bool wait;
    std::string timeout;
    std::vector<Args> calls;
    std::string notice;
  } cases[] = {
      {"upgrade", {StatusReply("pending-upgrade", 4), {history}, {""}}, false, "",
       {{"status", "rel", "--output", "json"}, {"history", "rel", "--output", "json"}, {"rollback", "rel", "2"}},
       "release 'rel' is pending: revision 4 is pending-upgrade, last touched "},
      {"rollback with wait and timeout", {StatusReply("pending-rollback", 4), {history}, {""}}, true, "5m",
       {{"status", "rel", "--output", "json"},
        {"history", "rel", "--output", "json"},
        {"rollback", "--wait", "--timeout", "5m", "rel", "2"}},
       " ago; rolling it back to revision 2\n"},
      {"first install", {StatusReply("pending-install", 1), {""}}, true, "5m",
       {{"status", "rel", "--output", "json"}, {"uninstall", "--wait", "--timeout", "5m", "rel"}},
       "; uninstalling it, since a first install has no revision to go back to\n"},
      // helm installs at a later revision over a release uninstalled with
      // its history kept, or over a failed one (install --replace).
      {"install over a kept history",
       {StatusReply("pending-install", 3),
        {R"([{"revision":1,"status":"superseded"},{"revision":2,"status":"uninstalled"},)"
         R"({"revision":3,"status":"pending-install"}])"},
        {""}},
       false, "",
       {{"status", "rel", "--output", "json"}, {"history", "rel", "--output", "json"}, {"rollback", "rel", "2"}},
       "revision 3 is pending-install, last touched "},
      {"install over a failed upgrade", {StatusReply("pending-install", 4), {history}, {""}}, false, "",
       {{"status", "rel", "--output", "json"}, {"history", "rel", "--output", "json"}, {"rollback", "rel", "2"}},
       " ago; rolling it back to revision 2\n"},
      {"install over a release never deployed",
       {StatusReply("pending-install", 2), {R"([{"revision":1,"status":"failed"},{"revision":2,"status":"pending-install"}])"},
        {""}},
       false, "",
       {{"status", "rel", "--output", "json"}, {"history", "rel", "--output", "json"}, {"uninstall", "rel"}},
       "; uninstalling it, since no earlier revision of it was ever deployed\n"},
      {"no longer pending", {StatusReply("deployed", 4)}, true, "5m", {{"status", "rel", "--output", "json"}}, ""},
      {"no release", {{"", 1}}, false, "", {{"status", "rel", "--output", "json"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    calls_.clear();
    replies_ = c.replies;
    cfg_.Wait = c.wait;
    cfg_.Timeout = c.timeout;
    size_t before = err_.str().size();
    base::Status s = Executed(*NewClearPending(cfg_));
    EXPECT_TRUE(s.ok()) << s.message();
    EXPECT_THAT(calls_, ElementsAreArray(c.calls));
    std::string notice = err_.str().substr(before);
    if (c.notice.empty()) {
      EXPECT_EQ(notice, "");
    } else {
      EXPECT_THAT(notice, HasSubstr(c.notice));
    }
  }
}

// The check hands the state it read last on, so that the clearing step asks
// helm's status no second time, whatever the check found.
TEST_F(ClearPendingTest, TheCheckHandsItsReadingOnSoTheStatusIsReadOnce) {
  using namespace std::chrono_literals;
  struct Case {
    std::string what;
    std::vector<Reply> replies;
    std::vector<Args> calls;
  } cases[] = {
      {"not pending", {StatusReply("deployed", 4)}, {{"status", "rel", "--output", "json"}}},
      {"pending longer than pending_timeout",
       {StatusReply("pending-upgrade", 4, 2h), {R"([{"revision":3,"status":"deployed"}])"}, {""}},
       {{"status", "rel", "--output", "json"}, {"history", "rel", "--output", "json"}, {"rollback", "rel", "3"}}},
  };
  cfg_.PendingRelease = "rollback";
  cfg_.PendingTimeout = "1m";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    calls_.clear();
    replies_ = c.replies;
    auto reading = std::make_shared<std::optional<helmcli::ReleaseState>>();
    base::Status checked = Executed(*NewPendingCheck(cfg_, 10ms, reading));
    ASSERT_TRUE(checked.ok()) << checked.message();
    base::Status cleared = Executed(*NewClearPending(cfg_, reading));
    EXPECT_TRUE(cleared.ok()) << cleared.message();
    EXPECT_THAT(calls_, ElementsAreArray(c.calls));
  }
}

TEST_F(ClearPendingTest, NothingToGoBackToOrNoHistoryFailsWithoutARollback) {
  struct Case {
    Reply history;
    std::string message;
  } cases[] = {
      {{R"([{"revision":1,"status":"failed"},{"revision":2,"status":"pending-upgrade"}])"},
       "no earlier revision was deployed or superseded, so there is none to roll back to: clear it with helm by hand"},
      {{"", 1}, "helm history: exit status 1: "},
      {{"", 0, true}, "reading the release's history: signal: killed"},
  };
  for (const Case& c : cases) {
    calls_.clear();
    // The status is pending-upgrade, not pending-install, so that the step has to consult the
    // history, whose reply varies by case.
    replies_ = {StatusReply("pending-upgrade", 2), c.history};
    base::Status s = Executed(*NewClearPending(cfg_));
    EXPECT_THAT(s.message(), HasSubstr(c.message));
    // The two calls are status and history; a third would be the rollback.
    EXPECT_EQ(calls_.size(), 2u) << "no rollback";
  }
  calls_.clear();
  cfg_.Release.clear();
  EXPECT_EQ(Failure(*NewClearPending(cfg_)), "release is required");
  EXPECT_EQ(NewClearPending(cfg_)->Name(), "*run.ClearPending");
}

}  // namespace
}  // namespace verdaline::run
