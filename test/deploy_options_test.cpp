// The deploy options through the built plugin: where each one lands in the
// helm argument lists, alone and all together; the test step after an
// upgrade; the settings errors of history_max and extra_args; and a whole
// kubeconfig in place of the template.
#include <fmt/format.h>

#include "test/fixture.h"

namespace verdaline::sandbox {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

using Argv = std::vector<std::string>;

/// A kubeconfig as a cloud login leaves it: two contexts, a token inside.
constexpr const char* kKubeconfig =
    "apiVersion: v1\n"
    "kind: Config\n"
    "clusters:\n"
    "- name: east\n"
    "  cluster:\n"
    "    server: https://east.example:6443\n"
    "contexts:\n"
    "- name: staging\n"
    "  context: {cluster: east, user: ci}\n"
    "- name: production\n"
    "  context: {cluster: east, user: ci, namespace: web}\n"
    "current-context: staging\n"
    "users:\n"
    "- name: ci\n"
    "  user:\n"
    "    token: kc-tok-5d1e-SECRET\n";

/// kKubeconfig in Base64, as `base64 -w0` writes it.
constexpr const char* kKubeconfigBase64 =
    "YXBpVmVyc2lvbjogdjEKa2luZDogQ29uZmlnCmNsdXN0ZXJzOgotIG5hbWU6IGVhc3QKICBjbHVzdGVyOgogICAgc2Vy"
    "dmVyOiBodHRwczovL2Vhc3QuZXhhbXBsZTo2NDQzCmNvbnRleHRzOgotIG5hbWU6IHN0YWdpbmcKICBjb250ZXh0OiB7"
    "Y2x1c3RlcjogZWFzdCwgdXNlcjogY2l9Ci0gbmFtZTogcHJvZHVjdGlvbgogIGNvbnRleHQ6IHtjbHVzdGVyOiBlYXN0"
    "LCB1c2VyOiBjaSwgbmFtZXNwYWNlOiB3ZWJ9CmN1cnJlbnQtY29udGV4dDogc3RhZ2luZwp1c2VyczoKLSBuYW1lOiBj"
    "aQogIHVzZXI6CiAgICB0b2tlbjoga2MtdG9rLTVkMWUtU0VDUkVUCg==";

/// `text` broken into lines of `width`, the first few ending in CR LF.
std::string lineBroken(std::string_view text, size_t width) {
  std::string out;
  for (size_t i = 0; i < text.size(); i += width) out.append(text.substr(i, width)).append(i < 2 * width ? "\r\n" : "\n");
  return out;
}

class DeployOptionsTest : public PluginTest {
 protected:
  /// A run of `mode` with a chart, a release and the cluster settings.
  Options Mode(const std::string& mode, std::vector<std::string> extra = {}) {
    extra.push_back(Env("MODE", mode));
    extra.push_back(Env("CHART", "./chart"));
    extra.push_back(Env("RELEASE", "rel"));
    return With(Cluster(std::move(extra)));
  }
};

TEST_F(DeployOptionsTest, EachNewSettingAloneLandsInItsPlace) {
  struct Case {
    std::string mode;
    std::vector<std::string> env;
    std::vector<Argv> want;
  } cases[] = {
      {"upgrade", {Env("CREATE_NAMESPACE", "true")}, {{"upgrade", "--install", "--create-namespace", "rel", "./chart"}}},
      {"upgrade", {Env("PLUGIN_HISTORY_MAX", "010")}, {{"upgrade", "--install", "--history-max", "10", "rel", "./chart"}}},
      {"upgrade", {Env("SKIP_CRDS", "true")}, {{"upgrade", "--install", "--skip-crds", "rel", "./chart"}}},
      {"upgrade", {Env("WAIT_FOR_JOBS", "true")}, {{"upgrade", "--install", "--wait-for-jobs", "rel", "./chart"}}},
      {"upgrade", {Env("DESCRIPTION", "build 7: 'fix' & more")},
       {{"upgrade", "--install", "--description", "build 7: 'fix' & more", "rel", "./chart"}}},
      {"upgrade", {Env("TEST_AFTER_UPGRADE", "true")},
       {{"upgrade", "--install", "rel", "./chart"}, {"test", "--logs", "rel"}}},
      {"upgrade", {Env("TEST_AFTER_UPGRADE", "true"), Env("TIMEOUT", "90")},
       {{"upgrade", "--install", "--timeout", "90s", "rel", "./chart"}, {"test", "--logs", "--timeout", "90s", "rel"}}},
      // a dry run asks helm its version, which the stand-in leaves unanswered: Helm 3
      {"upgrade", {Env("TEST_AFTER_UPGRADE", "true"), Env("DRY_RUN", "true")},
       {{"version", "--template", "{{.Version}}"}, {"upgrade", "--install", "--dry-run", "rel", "./chart"}}},
      {"upgrade", {Env("KUBE_CONTEXT", "helm")}, {{"--kube-context", "helm", "upgrade", "--install", "rel", "./chart"}}},
      {"upgrade", {Env("EXTRA_ARGS", "--labels team=web --description \"a b\" ''")},
       {{"upgrade", "--install", "--labels", "team=web", "--description", "a b", "", "rel", "./chart"}}},
      {"uninstall", {Env("IGNORE_NOT_FOUND", "true")}, {{"uninstall", "--ignore-not-found", "rel"}}},
      {"uninstall", {Env("EXTRA_ARGS", "--cascade foreground")}, {{"uninstall", "--cascade", "foreground", "rel"}}},
      {"uninstall", {Env("KUBE_CONTEXT", "helm")}, {{"--kube-context", "helm", "uninstall", "rel"}}},
      {"lint", {Env("EXTRA_ARGS", "--with-subcharts")}, {{"lint", "--with-subcharts", "./chart"}}},
      {"lint", {Env("KUBE_CONTEXT", "helm"), Env("NAMESPACE", "ns")},
       {{"--namespace", "ns", "--kube-context", "helm", "lint", "./chart"}}},
      {"help", {Env("KUBE_CONTEXT", "helm")}, {{"--kube-context", "helm", "help"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + " " + ::testing::PrintToString(c.env));
    Outcome r = Run(Mode(c.mode, c.env));
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(Args(r), c.want);
  }
}

TEST_F(DeployOptionsTest, EverySettingTogetherInOneUpgrade) {
  Options o = Mode("upgrade", {Env("DEBUG", "true"), Env("NAMESPACE", "prod"), Env("KUBE_CONTEXT", "helm"),
                               Env("CHART_VERSION", "1.2.3"), Env("WAIT_FOR_UPGRADE", "true"),
                               Env("REUSE_VALUES", "true"), Env("TIMEOUT", "300"), Env("FORCE_UPGRADE", "true"),
                               Env("ATOMIC_UPGRADE", "true"), Env("CLEANUP_FAILED_UPGRADE", "true"),
                               Env("VALUES", "a=1"), Env("STRING_VALUES", "c=3"), Env("VALUES_FILES", "one.yaml"),
                               Env("REPO_CERTIFICATE", "Y2VydA=="), Env("REPO_KEY", "a2V5"),
                               Env("REPO_CA_CERTIFICATE", "Y2E="), Env("CREATE_NAMESPACE", "true"), Env("HISTORY_MAX", "5"), Env("SKIP_CRDS", "true"),
                               Env("WAIT_FOR_JOBS", "true"), Env("DESCRIPTION", "ci run"),
                               Env("TEST_AFTER_UPGRADE", "true"), Env("IGNORE_NOT_FOUND", "true"),
                               Env("EXTRA_ARGS", "--labels team=web")});
  Outcome r = Run(o);
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  // force and atomic make the upgrade ask helm its version first; no answer means Helm 3
  ASSERT_THAT(r.calls, SizeIs(3));
  EXPECT_EQ(r.calls[0].args, (Argv{"version", "--template", "{{.Version}}"}));
  const Argv& up = r.calls[1].args;
  ASSERT_THAT(up, SizeIs(39));
  EXPECT_EQ(up, (Argv{"--debug", "--namespace", "prod", "--kube-context", "helm", "upgrade", "--install",
                      "--version", "1.2.3", "--wait", "--reuse-values", "--timeout", "300s", "--force", "--atomic",
                      "--cleanup-on-fail", "--set", "a=1", "--set-string", "c=3", "--values", "one.yaml",
                      "--cert-file", up[23], "--key-file", up[25], "--ca-file", up[27], "--create-namespace", "--history-max",
                      "5", "--skip-crds", "--wait-for-jobs", "--description", "ci run", "--labels", "team=web",
                      "rel", "./chart"}));
  EXPECT_EQ(Inspect(up[23]).content, "cert");
  EXPECT_EQ(Inspect(up[25]).content, "key");
  EXPECT_EQ(Inspect(up[27]).content, "ca");
  EXPECT_EQ(r.calls[2].args, (Argv{"--debug", "--namespace", "prod", "--kube-context", "helm", "test", "--logs",
                                   "--timeout", "300s", "rel"}));
  EXPECT_THAT(r.err, HasSubstr("calling *run.Upgrade.Prepare (step 1)\n"));
  EXPECT_THAT(r.err, HasSubstr("calling *run.Test.Prepare (step 2)\nGenerated command: '/usr/bin/helm --debug "
                               "--namespace prod --kube-context helm test --logs --timeout 300s rel'\n"));
  EXPECT_THAT(r.err, HasSubstr("calling *run.Upgrade.Execute (step 1)\ncalling *run.Test.Execute (step 2)\n"));
}

// Present but empty texts and false flags are the same as absent settings.
TEST_F(DeployOptionsTest, EmptyOrFalseNewSettingsChangeNoArgument) {
  std::vector<std::string> off = {Env("CREATE_NAMESPACE", "false"), Env("HISTORY_MAX", ""),
                                  Env("SKIP_CRDS", "0"),            Env("WAIT_FOR_JOBS", "f"),
                                  Env("DESCRIPTION", ""),           Env("TEST_AFTER_UPGRADE", "False"),
                                  Env("IGNORE_NOT_FOUND", "FALSE"), Env("KUBE_CONTEXT", ""),
                                  Env("KUBE_CONFIG", ""),           Env("EXTRA_ARGS", " \t\n")};
  std::vector<std::string> old = {Env("NAMESPACE", "ns"), Env("DRY_RUN", "true"), Env("VALUES", "a=1"),
                                  Env("ADD_REPOS", "r=https://r"), Env("UPDATE_DEPENDENCIES", "true")};
  for (const char* mode : {"upgrade", "uninstall", "lint"}) {
    SCOPED_TRACE(mode);
    sb_.emplace();
    Outcome before = Run(Mode(mode, old));
    std::vector<std::string> both = old;
    both.insert(both.end(), off.begin(), off.end());
    Outcome after = Run(Mode(mode, both));
    ASSERT_EQ(after.exitStatus, 0) << after.err;
    ASSERT_THAT(after.calls, Not(IsEmpty()));
    EXPECT_EQ(Args(after), Args(before));
    EXPECT_EQ(after.err, before.err);
    EXPECT_EQ(sb_->RootFile(".kube/config").content,
              std::string(mode) == "lint" ? "" : "server=https://k8s.example:6443 token=t0ken ns=ns sa=helm tls=false ca=\n");
  }
}

TEST_F(DeployOptionsTest, AFailingTestFailsTheRunAndAFailedUpgradeIsNotTested) {
  Options o = Mode("upgrade", {Env("TEST_AFTER_UPGRADE", "true")});
  o.helm = {{.when = "test", .exitCode = 1, .out = "TEST SUITE: rel\n", .err = "Error: 1 error occurred\n"}};
  Outcome tested = Run(o);
  EXPECT_EQ(tested.exitStatus, 1);
  EXPECT_EQ(tested.out, "TEST SUITE: rel\n");
  EXPECT_EQ(tested.err, "Error: 1 error occurred\nwhile executing *run.Test step: exit status 1\n");
  // After the failed test, its hooks are asked for: the release has none to explain.
  EXPECT_THAT(Args(tested), ElementsAre(ElementsAre("upgrade", "--install", "rel", "./chart"),
                                        ElementsAre("test", "--logs", "rel"), ElementsAre("get", "hooks", "rel")));

  o.helm = {{.when = "upgrade", .exitCode = 1}};
  Outcome failed = Run(o);
  EXPECT_EQ(failed.err, "while executing *run.Upgrade step: exit status 1\n");
  EXPECT_THAT(Args(failed), ElementsAre(ElementsAre("upgrade", "--install", "rel", "./chart"),
                                        ElementsAre("get", "manifest", "rel"), ElementsAre("get", "hooks", "rel")));
}

TEST_F(DeployOptionsTest, BadHistoryMaxOrExtraArgsFailBeforeAnything) {
  struct Case {
    std::vector<std::string> env;
    std::string err;
  } cases[] = {
      {{Env("PLUGIN_HISTORY_MAX", "10 ")},
       "env.decodeEnvironment: assigning PLUGIN_HISTORY_MAX to HistoryMax: converting '10 ' to type digits. "
       "details: env.parseDigits: parsing \"10 \": invalid syntax\n"},
      {{Env("EXTRA_ARGS", "--description \"it's")},
       "env.decodeEnvironment: assigning EXTRA_ARGS to ExtraArgs: converting '--description \"it's' to type "
       "words. details: env.shellWords: unclosed double quote at byte 14\n"},
  };
  for (const auto& c : cases) {
    Options o = Mode("upgrade", c.env);
    o.rootFiles[".kube/config"] = "old";
    Outcome r = Run(o);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(sb_->RootFile(".kube/config").content, "old");
  }
}

TEST_F(DeployOptionsTest, KubeConfigIsWrittenExactlyInPlaceOfTheTemplate) {
  struct Case {
    const char* what;
    std::string setting;
  } cases[] = {
      {"as YAML", kKubeconfig},
      {"as Base64", kKubeconfigBase64},
      {"as line-broken Base64", lineBroken(kKubeconfigBase64, 76)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* mode : {"upgrade", "uninstall"}) {
      sb_.emplace();
      // No API server, no token and no template: none is needed.
      Options o = With({Env("MODE", mode), Env("CHART", "./chart"), Env("RELEASE", "rel"),
                        Env("PLUGIN_KUBE_CONFIG", c.setting), Env("KUBE_CONTEXT", "production")});
      o.rootFiles = {{".kube/config", "old content that is longer than nothing"}};
      o.capture = {"/root/.kube/config"};
      Outcome r = Run(o);
      ASSERT_EQ(r.exitStatus, 0) << mode << r.err;
      ASSERT_THAT(r.calls, SizeIs(1));
      EXPECT_EQ(r.calls[0].args[0], "--kube-context");
      const FileSnapshot& seen = r.calls[0].captured.at("/root/.kube/config");
      EXPECT_EQ(seen.content, kKubeconfig) << mode;
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST_F(DeployOptionsTest, KubeConfigNeverReachesTheLog) {
  const std::string base64 = kKubeconfigBase64;
  for (const std::string& setting : {std::string(kKubeconfig), base64}) {
    sb_.emplace();
    Options o = With({Env("DEBUG", "true"), Env("MODE", "upgrade"), Env("CHART", "./chart"),
                      Env("RELEASE", "rel"), Env("KUBE_CONFIG", setting)});
    Outcome r = Run(o);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr(" KubeConfig:(redacted) ExtraArgs:[] "));
    EXPECT_THAT(r.err, Not(HasSubstr("kc-tok-5d1e-SECRET")));
    EXPECT_THAT(r.err, Not(HasSubstr("east.example")));
    EXPECT_THAT(r.err, Not(HasSubstr(base64.substr(0, 40))));
    EXPECT_THAT(r.err, Not(HasSubstr("loading kubeconfig template")));
    EXPECT_THAT(r.err, HasSubstr("calling *run.InitKube.Prepare (step 0)\ncreating kubeconfig file at "
                                 "/root/.kube/config\n"));
    EXPECT_THAT(r.err, HasSubstr("calling *run.InitKube.Execute (step 0)\nwriting kubeconfig file to "
                                 "/root/.kube/config\n"));
    EXPECT_EQ(sb_->RootFile(".kube/config").content, kKubeconfig);
    EXPECT_EQ(sb_->RootFile(".kube/config").mode, 0600u);
  }
}

TEST_F(DeployOptionsTest, UndecodableKubeConfigFailsWhilePreparing) {
  Options o = With({Env("MODE", "upgrade"), Env("CHART", "./chart"), Env("RELEASE", "rel"),
                    Env("KUBE_CONFIG", "YXBp dmVy")});
  o.rootFiles = {{".kube/config", "old"}};
  Outcome r = Run(o);
  EXPECT_EQ(r.err,
            "while preparing *run.InitKube step: failed to base64-decode kube_config: illegal base64 data at "
            "input byte 4\n");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_TRUE(r.calls.empty());
  EXPECT_EQ(sb_->RootFile(".kube/config").content, "old");
}

TEST_F(DeployOptionsTest, LintIgnoresKubeConfig) {
  Options o = With({Env("MODE", "lint"), Env("CHART", "./chart"), Env("KUBE_CONFIG", kKubeconfig)});
  o.rootFiles.clear();
  Outcome r = Run(o);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_THAT(Args(r), ElementsAre(ElementsAre("lint", "./chart")));
  EXPECT_FALSE(sb_->RootFile(".kube").exists);
}

}  // namespace
}  // namespace verdaline::sandbox
