// The run's summary and Drone card: their texts, and the report that writes
// them at the end of a run.
#include "internal/run/summary.h"

#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/base64.h"
#include "internal/base/file.h"
#include "internal/run/step_test_fixture.h"

namespace verdaline::run {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

RunSummary upgraded() {
  RunSummary s;
  s.mode = "upgrade";
  s.release = "rel";
  s.namespace_ = "prod";
  s.chart = "./c";
  s.succeeded = true;
  s.revision = helmcli::Revision{3, "deployed", "c-0.1.0", "1.4", "Upgrade complete"};
  return s;
}

TEST(SummaryMarkdownTest, ATableOfWhatIsKnownAndTheFailureFenced) {
  base::Secrets secrets;
  secrets.Add("s3cret");
  struct Case {
    const char* what;
    RunSummary summary;
    std::string want;
  } cases[] = {
      {"an upgrade", upgraded(),
       "### verdaline upgrade: succeeded\n\n| | |\n|---|---|\n| Release | `rel` |\n| Namespace | `prod` |\n"
       "| Chart | `./c` |\n| Revision | 3 (deployed) |\n| Its chart | `c-0.1.0, app version 1.4` |\n"},
      {"a diff",
       [] {
         RunSummary s = upgraded();
         s.mode = "diff";
         s.chartVersion = "0.2.0";
         s.revision->appVersion.clear();
         s.changes = diff::Summary{1, 2, 0};
         return s;
       }(),
       "### verdaline diff: succeeded\n\n| | |\n|---|---|\n| Release | `rel` |\n| Namespace | `prod` |\n"
       "| Chart | `./c 0.2.0` |\n| Revision | 3 (deployed) |\n| Its chart | `c-0.1.0` |\n"
       "| Changes | 1 to add, 2 to change, 0 to remove |\n"},
      {"a failed first install, a secret in the message",
       [] {
         RunSummary s = upgraded();
         s.succeeded = false;
         s.revision.reset();
         s.namespace_.clear();
         s.failure = "while executing *run.Upgrade step: token s3cret refused\n~~~ marks";
         return s;
       }(),
       "### verdaline upgrade: failed\n\n| | |\n|---|---|\n| Release | `rel` |\n| Chart | `./c` |\n"
       "\nThe run failed:\n\n~~~~\nwhile executing *run.Upgrade step: token (redacted) refused\n~~~ marks\n~~~~\n"},
      {"a dry run", [] { RunSummary s = upgraded(); s.dryRun = true; s.revision.reset(); return s; }(),
       "### verdaline upgrade: succeeded (dry run)\n\n| | |\n|---|---|\n| Release | `rel` |\n"
       "| Namespace | `prod` |\n| Chart | `./c` |\n"},
      {"names that would break the table",
       [] {
         RunSummary s;
         s.mode = "lint";
         s.succeeded = true;
         s.chart = "a|b`c``";
         s.release = "`x";
         return s;
       }(),
       "### verdaline lint: succeeded\n\n| | |\n|---|---|\n| Release | `` `x `` |\n| Chart | ``` a\\|b`c`` ``` |\n"},
      {"help", [] { RunSummary s; s.mode = "help"; return s; }(), "### verdaline help: failed\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(SummaryMarkdown(c.summary, secrets), c.want) << c.what;
}

TEST(CardJSONTest, TheSchemaAndTheDataAsDroneTakesThem) {
  base::Secrets secrets;
  secrets.Add("s3cret");
  RunSummary s = upgraded();
  s.mode = "diff";
  s.changes = diff::Summary{0, 1, 2};
  EXPECT_EQ(CardJSON(s, "https://example.com/card.json", secrets),
            "{\"schema\": \"https://example.com/card.json\", \"data\": {\"mode\": \"diff\", \"outcome\": "
            "\"succeeded\", \"release\": \"rel\", \"namespace\": \"prod\", \"chart\": \"./c\", \"chartVersion\": "
            "\"\", \"revision\": 3, \"status\": \"deployed\", \"revisionChart\": \"c-0.1.0\", \"appVersion\": "
            "\"1.4\", \"changes\": {\"add\": 0, \"change\": 1, \"remove\": 2}}}\n");
  s.succeeded = false;
  s.failure = "exit status 1: \"s3cret\"\n";
  s.release = "r\x01\xff";
  nlohmann::json card = nlohmann::json::parse(CardJSON(s, "", secrets));
  EXPECT_EQ(card["data"]["failure"], "exit status 1: \"(redacted)\"\n");
  EXPECT_EQ(card["data"]["release"], "r\x01\xef\xbf\xbd") << "as Go's JSON writes a byte that is no UTF-8";
  EXPECT_EQ(card["data"]["outcome"], "failed");
}

TEST(CardJSONTest, CardLogLineIsTheEscapeDronesRunnerTakesOut) {
  EXPECT_EQ(CardLogLine("{}"), "\x1b]1338;" + base::EncodeBase64("{}") + "\x1b]0m\n");
}

// Every ${name} the shipped template shows is a field of the card's data.
TEST(CardJSONTest, TheShippedTemplateReadsOnlyFieldsTheCardHas) {
  base::Result<std::string> tpl = base::ReadFile(std::string(VERDALINE_SOURCE_DIR) + "/assets/card.json");
  ASSERT_TRUE(tpl.ok()) << tpl.status().message();
  EXPECT_TRUE(nlohmann::json::accept(*tpl));
  RunSummary s = upgraded();
  s.succeeded = false;
  s.failure = "f";
  s.changes = diff::Summary{};
  nlohmann::json data = nlohmann::json::parse(CardJSON(s, "", {}))["data"];
  std::set<std::string> used;
  for (size_t at = tpl->find("${"); at != std::string::npos; at = tpl->find("${", at + 2)) {
    size_t end = tpl->find_first_of(" .}!=&", at + 2);
    used.insert(tpl->substr(at + 2, end - at - 2));
  }
  ASSERT_FALSE(used.empty());
  for (const std::string& name : used) EXPECT_TRUE(data.contains(name)) << name;
}

/// helm answers `history` with `history_` and prints nothing else.
class RunReportTest : public HelmStepTest {
 protected:
  void SetUp() override {
    HelmStepTest::SetUp();
    command = [this](const std::string&, Args args) {
      calls_.push_back(args);
      return NewExecCmd("/bin/sh", {"-c", "printf '%s' '" + history_ + "'"});
    };
    cfg_.Release = "rel";
    cfg_.Namespace = "prod";
    cfg_.Chart = "./c";
  }
  std::string history_ = R"([{"revision":4,"status":"deployed","chart":"c-0.1.0","app_version":""}])";
  ScopedWorkDir work_;
};

TEST_F(RunReportTest, WritesTheSummaryWithTheRevisionHelmListsLast) {
  cfg_.SummaryFile = "out/summary.md";
  ::mkdir((work_.Path() + "/out").c_str(), 0755);
  RunReport report(cfg_, "upgrade");
  ASSERT_TRUE(report.Check().ok());
  base::StringOutput out, err;
  ASSERT_TRUE(report.Finish(base::Status(), true, out, err).ok());
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0], (Args{"--namespace", "prod", "history", "rel", "--output", "json", "--max", "1"}));
  base::Result<std::string> md = base::ReadFile(work_.Path() + "/out/summary.md");
  ASSERT_TRUE(md.ok()) << md.status().message();
  EXPECT_THAT(*md, HasSubstr("| Revision | 4 (deployed) |"));
  EXPECT_EQ(out.str() + err.str(), "");
}

// Without a kubeconfig in place, or for a mode without a release, helm is
// not asked; the summary still tells the outcome.
TEST_F(RunReportTest, AsksNoRevisionOfARunThatDidNotPrepareOrHasNoRelease) {
  cfg_.SummaryFile = "summary.md";
  for (auto [mode, prepared] : {std::pair{"upgrade", false}, std::pair{"lint", true}, std::pair{"uninstall", true}}) {
    RunReport report(cfg_, mode);
    ASSERT_TRUE(report.Check().ok());
    base::StringOutput out, err;
    ASSERT_TRUE(report.Finish(base::Status::Error("while preparing: no"), prepared, out, err).ok());
    EXPECT_THAT(*base::ReadFile("summary.md"), HasSubstr(std::string("### verdaline ") + mode + ": failed"));
  }
  EXPECT_TRUE(calls_.empty());
}

TEST_F(RunReportTest, TheCardGoesToTheLogOrToTheFileDroneNames) {
  cfg_.CardTemplate = "https://example.com/card.json";
  base::StringOutput out, err;
  cfg_.DroneCardPath = "/dev/stdout";
  ASSERT_TRUE(RunReport(cfg_, "diff").Finish(base::Status(), true, out, err).ok());
  ASSERT_THAT(out.str(), ::testing::StartsWith("\x1b]1338;"));
  std::string encoded = out.str().substr(7, out.str().size() - 7 - 5);
  nlohmann::json card = nlohmann::json::parse(*base::DecodeBase64(encoded));
  EXPECT_EQ(card["schema"], "https://example.com/card.json");
  EXPECT_EQ(card["data"]["revision"], 4);
  EXPECT_EQ(err.str(), "");

  cfg_.DroneCardPath = "/dev/stderr";
  ASSERT_TRUE(RunReport(cfg_, "diff").Finish(base::Status(), true, out, err).ok());
  EXPECT_THAT(err.str(), ::testing::StartsWith("\x1b]1338;"));

  cfg_.DroneCardPath = work_.Path() + "/card.json";
  ASSERT_TRUE(RunReport(cfg_, "diff").Finish(base::Status(), true, out, err).ok());
  nlohmann::json file = nlohmann::json::parse(*base::ReadFile(cfg_.DroneCardPath));
  EXPECT_EQ(file["data"]["release"], "rel");

  cfg_.DroneCardPath = work_.Path() + "/no/such/folder/card.json";
  base::Status s = RunReport(cfg_, "diff").Finish(base::Status(), true, out, err);
  EXPECT_THAT(s.message(), ::testing::StartsWith("failed to write the Drone card: open " + cfg_.DroneCardPath));
}

TEST_F(RunReportTest, NothingAskedNorWrittenWithoutASummaryOrACard) {
  RunReport report(cfg_, "upgrade");
  EXPECT_FALSE(report.Wanted());
  base::StringOutput out, err;
  EXPECT_TRUE(report.Check().ok());
  EXPECT_TRUE(report.Finish(base::Status(), true, out, err).ok());
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(out.str() + err.str(), "");
}

TEST_F(RunReportTest, ASummaryOutsideTheWorkspaceIsRefusedFirst) {
  cfg_.SummaryFile = "../summary.md";
  RunReport report(cfg_, "upgrade");
  EXPECT_THAT(report.Check().message(), HasSubstr("summary_file '../summary.md' is outside the working directory"));
}

}  // namespace
}  // namespace verdaline::run
