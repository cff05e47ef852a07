// The summary file and the Drone card with a real helm of each major
// version against the test cluster: what the cluster then holds is what
// they say, for an upgrade, a diff and a failed upgrade.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/base/base64.h"
#include "internal/base/file.h"
#include "test/cluster.h"
#include "test/real_helm.h"

namespace verdaline::realhelm {
namespace {

using sandbox::Env;
using sandbox::Options;
using sandbox::Outcome;
using ::testing::HasSubstr;
using ::testing::Not;

/// A chart "c" 0.1.0 of one ConfigMap REL-c, whose data.greeting is the value greeting.
std::map<std::string, std::string> summaryChart() {
  return {
      {"c/Chart.yaml", "apiVersion: v2\nname: c\nversion: 0.1.0\nappVersion: \"2.4\"\n"},
      {"c/values.yaml", "greeting: hello\n"},
      {"c/templates/config.yaml",
       "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: {{ .Release.Name }}-c\ndata:\n"
       "  greeting: {{ .Values.greeting | quote }}\n"},
  };
}

/// The card in `out`, which holds it as Drone's runner takes it from a log.
nlohmann::json cardIn(const std::string& out) {
  const std::string start = "\x1b]1338;", end = "\x1b]0m\n";
  size_t at = out.find(start);
  if (at == std::string::npos) return {};
  size_t stop = out.find(end, at);
  base::Result<std::string> json = base::DecodeBase64(out.substr(at + start.size(), stop - at - start.size()));
  return json.ok() ? nlohmann::json::parse(*json, nullptr, false) : nlohmann::json();
}

class RunSummaryTest : public ProdClusterTest {
 protected:
  Options Deploy(const std::string& mode, std::vector<std::string> extra) const {
    extra.insert(extra.end(), {Env("PLUGIN_MODE", mode), Env("PLUGIN_CHART", "./c"), Env("PLUGIN_RELEASE", "rel"),
                               Env("PLUGIN_NAMESPACE", "prod"), Env("PLUGIN_SUMMARY_FILE", "summary.md"),
                               Env("DRONE_CARD_PATH", "/dev/stdout"),
                               Env("PLUGIN_CARD_TEMPLATE", "https://example.com/card.json")});
    Options o = With(cluster_->Settings(extra));
    o.workFiles = summaryChart();
    return o;
  }
  std::string Summary() const {
    base::Result<std::string> md = base::ReadFile(sb_->Work() + "/summary.md");
    EXPECT_TRUE(md.ok()) << md.status().message();
    return md.ok() ? *md : "";
  }
};

TEST_P(RunSummaryTest, TheSummaryAndTheCardTellWhatTheClusterHolds) {
  Expect(Deploy("upgrade", {}), 0);
  Outcome second = Expect(Deploy("upgrade", {Env("PLUGIN_VALUES", "greeting=hi")}), 0);
  EXPECT_THAT(ReleaseStates(cluster_->Releases("prod", "rel")), ::testing::ElementsAre("1:superseded", "2:deployed"));
  EXPECT_EQ(Summary(),
            "### verdaline upgrade: succeeded\n\n| | |\n|---|---|\n| Release | `rel` |\n| Namespace | `prod` |\n"
            "| Chart | `./c` |\n| Revision | 2 (deployed) |\n| Its chart | `c-0.1.0, app version 2.4` |\n");
  nlohmann::json card = cardIn(second.out);
  ASSERT_TRUE(card.is_object()) << second.out;
  EXPECT_EQ(card["schema"], "https://example.com/card.json");
  EXPECT_EQ(card["data"]["revision"], 2);
  EXPECT_EQ(card["data"]["status"], "deployed");
  EXPECT_EQ(card["data"]["outcome"], "succeeded");

  Outcome diff = Expect(Deploy("diff", {Env("PLUGIN_VALUES", "greeting=again"), Env("PLUGIN_DIFF_EXIT_CODE", "true")}), 2);
  EXPECT_THAT(Summary(), HasSubstr("### verdaline diff: succeeded\n"));
  EXPECT_THAT(Summary(), HasSubstr("| Revision | 2 (deployed) |\n"));
  EXPECT_THAT(Summary(), HasSubstr("| Changes | 0 to add, 1 to change, 0 to remove |\n"));
  EXPECT_EQ(cardIn(diff.out)["data"]["changes"]["change"], 1);
}

// A failed upgrade still writes both, with helm's failed revision and the
// run's last message, and no secret.
TEST_P(RunSummaryTest, AFailedUpgradeIsSummarizedToo) {
  Expect(Deploy("upgrade", {}), 0);
  Options broken = Deploy("upgrade", {});
  broken.workFiles["c/templates/web.yaml"] =
      "apiVersion: apps/v1\nkind: Deployment\nmetadata:\n  name: {{ .Release.Name }}-web\n"
      "  annotations:\n    test.verdaline/outcome: unready\n"
      "spec:\n  selector:\n    matchLabels: {app: web}\n  template:\n    metadata:\n      labels: {app: web}\n"
      "    spec:\n      containers:\n        - name: web\n          image: web\n";
  broken.env.push_back(Env("PLUGIN_WAIT_FOR_UPGRADE", "true"));
  broken.env.push_back(Env("PLUGIN_TIMEOUT", "2"));
  Outcome r = Expect(broken, 1);
  EXPECT_THAT(Summary(), HasSubstr("### verdaline upgrade: failed\n"));
  EXPECT_THAT(Summary(), HasSubstr("| Revision | 2 (failed) |\n"));
  EXPECT_THAT(Summary(), HasSubstr("while executing *run.Upgrade step: exit status 1\n~~~\n"));
  EXPECT_THAT(Summary(), Not(HasSubstr(Cluster::kToken)));
  EXPECT_EQ(cardIn(r.out)["data"]["outcome"], "failed");
  EXPECT_THAT(r.err, ::testing::EndsWith("while executing *run.Upgrade step: exit status 1\n"));
}

TEST_P(RunSummaryTest, ASummaryOutsideTheWorkspaceFailsBeforeHelmRuns) {
  Options o = Deploy("upgrade", {});
  o.env.insert(o.env.begin(), Env("SUMMARY_FILE", "/tmp/summary.md"));
  Outcome r = Expect(o, 1);
  EXPECT_THAT(r.err, HasSubstr("summary_file '/tmp/summary.md' is outside the working directory " + sb_->Work()));
  EXPECT_TRUE(r.calls.empty());
  EXPECT_EQ(r.out, "") << "no card for a run that did not start";
}

INSTANTIATE_TEST_SUITE_P(RealHelm, RunSummaryTest, ::testing::ValuesIn(kHelmMajors), HelmName);

}  // namespace
}  // namespace verdaline::realhelm
