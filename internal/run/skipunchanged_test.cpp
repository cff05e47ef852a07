// The check that ends the run before an upgrade that would change nothing.
#include "internal/run/skipunchanged.h"

#include <memory>
#include <optional>

#include "internal/run/scripted_test_fixture.h"

namespace verdaline::run {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

const Args kStatus = {"--namespace", "prod", "status", "rel", "--output", "json"};
const Args kMetadata = {"--namespace", "prod", "get", "metadata", "rel", "--output", "json"};
const Args kDryRun = {"--namespace", "prod", "upgrade", "--install", "--dry-run=server", "--output", "json",
                      "--set", "greeting=hi", "rel", "c"};

constexpr const char* kSecret = "s3cret-password";

/// helm status of revision 3 in `status`, whose values hold the secret.
Reply status(const std::string& state = "deployed") {
  return {R"({"name":"rel","info":{"status":")" + state +
          R"(","notes":"hi"},"config":{"greeting":"hi","password":"s3cret-password"},"manifest":"kind: Secret\n",)"
          R"("hooks":[],"version":3})"};
}

Reply metadata(const std::string& version = "0.1.0") {
  return {R"({"name":"rel","chart":"c","version":")" + version + R"(","appVersion":"1.0","revision":3})"};
}

/// The dry run's release, with `greeting` as its value.
Reply dryRun(const std::string& greeting = "hi") {
  return {R"({"name":"rel","info":{"status":"pending-upgrade","notes":"hi"},"chart":{"metadata":{"name":"c",)"
          R"("version":"0.1.0","appVersion":"1.0"}},"config":{"greeting":")" +
          greeting + R"(","password":"s3cret-password"},"manifest":"kind: Secret\n","hooks":[],"version":4})"};
}

class SkipUnchangedTest : public ScriptedHelmTest {
 protected:
  void SetUp() override {
    ScriptedHelmTest::SetUp();
    cfg_.Chart = "c";
    cfg_.Namespace = "prod";
    cfg_.Values = "greeting=hi";
    cfg_.Secrets.Add(kSecret);
  }
};

TEST_F(SkipUnchangedTest, AnUpgradeThatWouldChangeNothingEndsTheRunInOneLine) {
  replies_ = {status(), metadata(), dryRun()};
  std::unique_ptr<SkipUnchanged> step = NewSkipUnchanged(cfg_);
  base::Status s = Executed(*step);
  EXPECT_TRUE(s.ok()) << s.message();
  EXPECT_TRUE(step->EndsRun());
  EXPECT_THAT(calls_, ElementsAre(kStatus, kMetadata, kDryRun));
  EXPECT_EQ(out_.str(), "release rel is up to date at revision 3; nothing to upgrade\n");
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(step->Name(), "*run.SkipUnchanged");
}

TEST_F(SkipUnchangedTest, EveryOtherReleaseGoesOnToTheUpgradeSayingWhy) {
  struct Case {
    std::vector<Reply> replies;
    size_t calls;
    std::string line;
  } cases[] = {
      {{status(), metadata(), dryRun("hey")}, 3, "release rel: the upgrade changes the values of revision 3; upgrading"},
      {{status(), metadata("0.2.0"), dryRun("hey")}, 3,
       "release rel: the upgrade changes the chart and the values of revision 3; upgrading"},
      {{{"", 1, false, "Error: release: not found\n"}}, 1, "release rel is not installed; installing"},
      {{status("failed")}, 1, "release rel is failed at revision 3; upgrading"},
      {{status("pending-upgrade")}, 1, "release rel is pending-upgrade at revision 3; upgrading"},
      {{status("uninstalled")}, 1, "release rel is uninstalled at revision 3; upgrading"},
      {{{"", 1, false, "Error: Kubernetes cluster unreachable\n"}}, 1,
       "release rel could not be compared with the upgrade (helm status: exit status 1); upgrading"},
      {{{"not JSON", 0}}, 1, "release rel could not be compared with the upgrade (helm status printed no JSON); upgrading"},
      {{status(), {"", 1, false, "Error: unknown command \"metadata\"\n"}}, 2,
       "release rel could not be compared with the upgrade (helm get metadata: exit status 1); upgrading"},
      {{status(), metadata(), {"", 1, false, "Error: template: c/templates/a.yaml:3: bad\n"}}, 3,
       "release rel could not be compared with the upgrade (the upgrade's dry run: exit status 1); upgrading"},
      {{status(), metadata(), {"{}", 0}}, 3,
       "release rel could not be compared with the upgrade (the upgrade's dry run printed no .chart.metadata and "
       ".manifest); upgrading"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    calls_.clear();
    out_ = base::StringOutput();
    replies_ = c.replies;
    std::unique_ptr<SkipUnchanged> step = NewSkipUnchanged(cfg_);
    base::Status s = Executed(*step);
    EXPECT_TRUE(s.ok()) << s.message();
    EXPECT_FALSE(step->EndsRun());
    EXPECT_EQ(calls_.size(), c.calls);
    EXPECT_EQ(out_.str(), c.line + "\n");
  }
}

TEST_F(SkipUnchangedTest, HelmsComplaintsAreShownRedactedAndNoValueEver) {
  replies_ = {status(), {"", 1, false, "Error: cannot read s3cret-password\n"}};
  EXPECT_TRUE(Executed(*NewSkipUnchanged(cfg_)).ok());
  EXPECT_THAT(err_.str(), HasSubstr("Error: cannot read (redacted)\n"));
  for (const std::vector<Reply>& replies :
       {std::vector<Reply>{status(), metadata(), dryRun()}, std::vector<Reply>{status(), metadata(), dryRun("hey")},
        std::vector<Reply>{status(), metadata(), {dryRun().out, 0, false, "Warning: s3cret-password\n"}}}) {
    calls_.clear();
    replies_ = replies;
    EXPECT_TRUE(Executed(*NewSkipUnchanged(cfg_)).ok());
  }
  EXPECT_THAT(out_.str() + err_.str(), Not(HasSubstr(kSecret)));
  EXPECT_THAT(out_.str() + err_.str(), Not(HasSubstr("greeting")));
  EXPECT_THAT(err_.str(), HasSubstr("Warning: (redacted)\n"));
}

TEST_F(SkipUnchangedTest, TheStateReadIsHandedOnToTheUpgrade) {
  auto reading = std::make_shared<std::optional<helmcli::ReleaseState>>();
  replies_ = {status("failed")};
  EXPECT_TRUE(Executed(*NewSkipUnchanged(cfg_, reading)).ok());
  ASSERT_TRUE(reading->has_value());
  EXPECT_EQ((*reading)->status, "failed");
  EXPECT_EQ((*reading)->version, 3);

  *reading = std::nullopt;
  replies_ = {{"", 1, false, "Error: release: not found\n"}};
  EXPECT_TRUE(Executed(*NewSkipUnchanged(cfg_, reading)).ok());
  ASSERT_TRUE(reading->has_value());
  EXPECT_TRUE((*reading)->notFound);
}

TEST_F(SkipUnchangedTest, PrepareNeedsTheChartAndTheReleaseAndRunsNoHelm) {
  cfg_.Chart.clear();
  EXPECT_EQ(Failure(*NewSkipUnchanged(cfg_)), "chart is required");
  cfg_.Chart = "c";
  cfg_.Release.clear();
  EXPECT_EQ(Failure(*NewSkipUnchanged(cfg_)), "release is required");
}

}  // namespace
}  // namespace verdaline::run
