// The start-up .env file and references in settings, through the built plugin.
#include "test/fixture.h"

namespace verdaline::sandbox {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class EnvFileTest : public PluginTest {};

TEST_F(EnvFileTest, DotEnvDrivesALintRun) {
  Options o = With({});
  o.workFiles[".env"] =
      "# settings for the lint job\r\n"
      "export MODE=lint\r\n"
      "CHART: ./chart\r\n"
      "REGION=eu\r\n"
      "PLUGIN_VALUES=\"region=${REGION},n=1\"\r\n";
  Outcome r = Run(o);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_THAT(Args(r), ElementsAre(ElementsAre("lint", "--set", "region=eu,n=1", "./chart")));
  EXPECT_EQ(r.err, "");
}

TEST_F(EnvFileTest, TheEnvironmentWinsOverTheFile) {
  Options o = With({Env("MODE", "help"), Env("CHART", "")});
  o.workFiles[".env"] = "MODE=lint\nCHART=./chart\n";
  Outcome r = Run(o);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_THAT(Args(r), ElementsAre(ElementsAre("help")));
}

TEST_F(EnvFileTest, HelmSeesWhatTheFileAdded) {
  Options o = With({Env("MODE", "help")});
  o.workFiles[".env"] = "HELM_EXPERIMENTAL_OCI=1\n";
  Outcome r = Run(o);
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_THAT(r.calls[0].env, ::testing::Contains("HELM_EXPERIMENTAL_OCI=1"));
}

TEST_F(EnvFileTest, AMalformedLineAppliesNothing) {
  Options o = With({});
  o.workFiles[".env"] = "MODE=help\nnot a definition\n";
  Outcome r = Run(o);
  EXPECT_EQ(r.err, "while executing *run.Help step: unknown command ''\n");
}

TEST_F(EnvFileTest, SettingReferencesSeeFileVariablesAndMissingOnesAreReportedFirst) {
  Options o = With({Env("MODE", "lint"), Env("CHART", "./c"), Env("DEBUG", "true"),
                    Env("VALUES", "pw=${DB_PASSWORD},x=$NOPE"), Env("ADD_REPOS", "priv=https://$REPO_HOST/charts")});
  o.workFiles[".env"] = "DB_PASSWORD='p@ss,word'\nREPO_HOST=charts.internal\n";
  Outcome r = Run(o);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_THAT(Args(r), ElementsAre(ElementsAre("--debug", "repo", "add", "priv", "https://charts.internal/charts"),
                                   ElementsAre("--debug", "lint", "--set", "pw=p@ss,word,x=", "./c")));
  EXPECT_THAT(r.err, ::testing::StartsWith("$NOPE not present in environment, replaced with \"\"\n"
                                           "Generated config: {"));
}

TEST_F(EnvFileTest, ReferencesElsewhereStayLiteral) {
  Options o = With({Env("MODE", "upgrade"), Env("A", "x"), Env("CHART", "./$A"), Env("RELEASE", "r"),
                    Env("NAMESPACE", "ns-$A"), Env("KUBE_TOKEN", "${A}"), Env("VALUES_FILES", "$A.yaml"),
                    Env("KUBE_API_SERVER", "https://$A")});
  Outcome r = Run(o);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_THAT(Args(r), ElementsAre(ElementsAre("--namespace", "ns-$A", "upgrade", "--install", "--values", "$A.yaml",
                                               "r", "./$A")));
  EXPECT_EQ(sb_->RootFile(".kube/config").content,
            "server=https://$A token=${A} ns=ns-$A sa=helm tls=false ca=\n");
}

TEST_F(EnvFileTest, CommandSubstitutionIsNeverRun) {
  Options o = With({Env("MODE", "lint"), Env("CHART", "./c")});
  o.workFiles[".env"] = "PLUGIN_VALUES=a=$(touch /tmp/verdaline-pwned)\n";
  Outcome r = Run(o);
  EXPECT_THAT(Args(r), ElementsAre(ElementsAre("lint", "--set", "a=$(touch /tmp/verdaline-pwned)", "./c")));
  EXPECT_NE(::access("/tmp/verdaline-pwned", F_OK), 0);
}

}  // namespace
}  // namespace verdaline::sandbox
