// Upgrade mode, the plugin's main job, through the built plugin.
#include <signal.h>

#include <chrono>

#include "test/fixture.h"

namespace verdaline::sandbox {
namespace {

using ::testing::ElementsAre;
using ::testing::SizeIs;

using Argv = std::vector<std::string>;

// Runs upgrades through the plugin and checks the helm calls, the certificate files they name, the
// kubeconfig and the error text. Upgrade() adds mode, chart and release to a test's settings, so
// tests that need one of these absent or different build their own list with Cluster and With.
// Repositories are added first, then dependencies are handled, then the upgrade runs. A version
// call is made as well when a requested flag is spelled differently in Helm 4, so the upgrade's
// index in r.calls depends on the settings.
class UpgradeTest : public PluginTest {
 protected:
  Options Upgrade(std::vector<std::string> extra = {}) {
    extra.push_back(Env("PLUGIN_MODE", "upgrade"));
    extra.push_back(Env("PLUGIN_CHART", "./chart"));
    extra.push_back(Env("PLUGIN_RELEASE", "rel"));
    return With(Cluster(std::move(extra)));
  }
};

TEST_F(UpgradeTest, EveryOptionInItsPlace) {
  Outcome r = Run(Upgrade({Env("DEBUG", "true"), Env("NAMESPACE", "prod"), Env("CHART_VERSION", "1.2.3"),
                           Env("DRY_RUN", "true"), Env("WAIT_FOR_UPGRADE", "true"), Env("REUSE_VALUES", "true"),
                           Env("TIMEOUT", "300"), Env("FORCE_UPGRADE", "true"), Env("ATOMIC_UPGRADE", "true"),
                           Env("CLEANUP_FAILED_UPGRADE", "true"), Env("VALUES", "a=1,b=2"),
                           Env("STRING_VALUES", "c=3"), Env("VALUES_FILES", "one.yaml,two.yaml"),
                           Env("REPO_CERTIFICATE", "Y2VydA=="), Env("REPO_KEY", "a2V5"),
                           Env("REPO_CA_CERTIFICATE", "Y2E=")}));
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  ASSERT_THAT(r.calls, SizeIs(2));
  // Dry run, force and atomic each make the plugin ask helm's version first. That call carries
  // neither --debug nor --namespace, though both are set.
  EXPECT_THAT(r.calls[0].args, ElementsAre("version", "--template", "{{.Version}}"));
  const Argv& a = r.calls[1].args;
  // The 24 arguments compared next end with --cert-file at index 23. Then come its path,
  // --key-file and a path, --ca-file and a path, the release and the chart: 24 + 7 = 31.
  ASSERT_THAT(a, SizeIs(31));
  // The timeout 300 gains its unit and becomes 300s. VALUES stays one --set argument, commas
  // included, while VALUES_FILES is split at its comma into two --values pairs.
  EXPECT_EQ(Argv(a.begin(), a.begin() + 24),
            (Argv{"--debug", "--namespace", "prod", "upgrade", "--install", "--version", "1.2.3", "--dry-run",
                  "--wait", "--reuse-values", "--timeout", "300s", "--force", "--atomic", "--cleanup-on-fail",
                  "--set", "a=1,b=2", "--set-string", "c=3", "--values", "one.yaml", "--values", "two.yaml",
                  "--cert-file"}));
  EXPECT_EQ(a[25], "--key-file");
  EXPECT_EQ(a[27], "--ca-file");
  EXPECT_EQ(Argv(a.end() - 2, a.end()), (Argv{"rel", "./chart"}));
  // The settings hold base64 and the files hold the decoded bytes. The paths are generated, so
  // they are taken from the arguments and only their contents and endings are compared.
  EXPECT_EQ(Inspect(a[24]).content, "cert");
  EXPECT_EQ(Inspect(a[26]).content, "key");
  EXPECT_EQ(Inspect(a[28]).content, "ca");
  EXPECT_THAT(a[24], ::testing::EndsWith(".cert"));
  EXPECT_THAT(a[26], ::testing::EndsWith(".key"));
  EXPECT_THAT(a[28], ::testing::EndsWith(".ca.cert"));
}

TEST_F(UpgradeTest, ClientCertificateWithoutCa) {
  struct Case {
    std::string name;
    std::vector<std::string> env;
    std::string certContent, keyContent;
  } cases[] = {
      {"a certificate and its key", {Env("REPO_CERTIFICATE", "Y2VydA=="), Env("PLUGIN_REPO_KEY", "a2V5")}, "cert", "key"},
      {"a certificate holding its key", {Env("REPO_CERTIFICATE", CertWithKey())}, CertWithKeyPem(), CertWithKeyPem()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = Run(Upgrade(c.env));
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // No flag here depends on the helm version, so the upgrade is the first call. Its eight
    // arguments are upgrade, --install, two flags with their paths, the release and the chart.
    const Argv& a = r.calls[0].args;
    ASSERT_THAT(a, SizeIs(8));
    EXPECT_EQ(a[2], "--cert-file");
    EXPECT_EQ(a[4], "--key-file");
    EXPECT_EQ(Inspect(a[3]).content, c.certContent);
    // When the certificate also holds the key, --key-file leads to the whole PEM text, not to an
    // extracted key.
    EXPECT_EQ(Inspect(a[5]).content, c.keyContent);
    EXPECT_EQ(Argv(a.begin() + 6, a.end()), (Argv{"rel", "./chart"}));
  }
}

TEST_F(UpgradeTest, CertificateWithNoKeyIsNotPassedAndIsWarnedAbout) {
  Outcome r = Run(Upgrade({Env("ADD_REPOS", "a=https://a"), Env("REPO_CERTIFICATE", "Y2VydA=="),
                           Env("REPO_CA_CERTIFICATE", "Y2E=")}));
  // A certificate without a key costs only a warning: it is left out of both commands, the CA is
  // still passed, and the upgrade goes ahead.
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.err, "Warning: repo_certificate is not used: it holds no private key, and repo_key is not set\n");
  ASSERT_THAT(r.calls, SizeIs(2));
  // The generated path is matched against itself, so this pins its position and the number of
  // arguments, not its value.
  EXPECT_THAT(r.calls[0].args, ElementsAre("repo", "add", "--ca-file", r.calls[0].args[3], "a", "https://a"));
  EXPECT_THAT(r.calls[1].args, ElementsAre("upgrade", "--install", "--ca-file", r.calls[1].args[3], "rel", "./chart"));
  // The repository step and the upgrade each write their own CA file, which makes two. A third
  // file would mean the unused certificate had been written as well.
  EXPECT_THAT(ListDir(sb_->Tmp()), SizeIs(2)) << "only the CA files";
}

TEST_F(UpgradeTest, KeyWithoutCertificateFailsBeforeAnyStep) {
  Outcome r = Run(Upgrade({Env("REPO_KEY", "a2V5")}));
  EXPECT_EQ(r.err, "repo_key is set but repo_certificate is empty: a client key needs its certificate\n");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_TRUE(r.calls.empty());
  // The check comes before any step, so not even the kubeconfig is created. The message
  // accordingly has no 'while preparing' prefix.
  EXPECT_FALSE(sb_->RootFile(".kube/config").exists);
}

TEST_F(UpgradeTest, BuildEventsThatDeploy) {
  // With no mode set, the build event alone selects the upgrade.
  for (const char* event : {"push", "tag", "deployment", "pull_request", "promote", "rollback"}) {
    Options o = With(Cluster({Env("DRONE_BUILD_EVENT", event), Env("CHART", "c"), Env("RELEASE", "r")}));
    Outcome r = Run(o);
    EXPECT_EQ(r.exitStatus, 0) << event << r.err;
    EXPECT_THAT(Args(r), ElementsAre(ElementsAre("upgrade", "--install", "r", "c"))) << event;
  }
  // The capital letter makes 'Upgrade' an unknown mode, so the push event decides and the run
  // still deploys.
  Outcome capital = Run(With(Cluster({Env("MODE", "Upgrade"), Env("DRONE_BUILD_EVENT", "push"),
                                      Env("CHART", "c"), Env("RELEASE", "r")})));
  EXPECT_EQ(capital.exitStatus, 0) << capital.err;
  EXPECT_THAT(Args(capital), ElementsAre(ElementsAre("upgrade", "--install", "r", "c")));
}

TEST_F(UpgradeTest, StepOrderWithRepositoriesAndDependencies) {
  // ADD_REPOS is split at its comma into one repo add per entry, in the order given. They come
  // before the dependency step, so the repositories are known to helm by then.
  Outcome action = Run(Upgrade({Env("ADD_REPOS", "a=https://a,b=https://b"), Env("DEPENDENCIES_ACTION", "build")}));
  EXPECT_THAT(Args(action), ElementsAre(ElementsAre("repo", "add", "a", "https://a"),
                                        ElementsAre("repo", "add", "b", "https://b"),
                                        ElementsAre("dependency", "build", "./chart"),
                                        ElementsAre("upgrade", "--install", "rel", "./chart")));
  Outcome update = Run(Upgrade({Env("HELM_REPOS", "a=https://a"), Env("UPDATE_DEPENDENCIES", "true")}));
  EXPECT_THAT(Args(update), ElementsAre(ElementsAre("repo", "add", "a", "https://a"),
                                        ElementsAre("dependency", "update", "./chart"),
                                        ElementsAre("upgrade", "--install", "rel", "./chart")));
  // The action is case-sensitive: 'Build' is refused during preparation, where 'build' above is
  // accepted.
  Outcome bad = Run(Upgrade({Env("DEPENDENCIES_ACTION", "Build")}));
  EXPECT_EQ(bad.err, "while preparing *run.DepAction step: unknown dependency_action: Build\n");
  EXPECT_EQ(bad.exitStatus, 1);
}

TEST_F(UpgradeTest, KubeconfigIsWrittenBeforeHelmStarts) {
  Options o = Upgrade();
  o.capture = {"/root/.kube/config"};
  Outcome r = Run(o);
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  // The snapshot belongs to the first helm call, so it proves the file was complete by then.
  // Reading it after the run could not show that.
  const FileSnapshot& seen = r.calls[0].captured.at("/root/.kube/config");
  EXPECT_EQ(seen.content, "server=https://k8s.example:6443 token=t0ken ns= sa=helm tls=false ca=\n");
  // Read and write for the owner only, since the file holds the cluster token.
  EXPECT_EQ(seen.mode, 0600u);
}

TEST_F(UpgradeTest, SixCertificateFilesForTwoRepositoriesAndTheUpgrade) {
  Outcome r = Run(Upgrade({Env("ADD_REPOS", "a=https://a,b=https://b"), Env("REPO_CERTIFICATE", CertWithKey()),
                           Env("REPO_CA_CERTIFICATE", "Y2E=")}));
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  // Three commands with two files each, a certificate that includes its key and a CA, make six.
  EXPECT_THAT(ListDir(sb_->Tmp()), SizeIs(6));
  ASSERT_THAT(r.calls, SizeIs(3));
  const Argv& up = r.calls[2].args;
  for (int repo = 0; repo < 2; ++repo) {
    // 'repo add' and 'upgrade --install' both take two words, so in either command index 3 is the
    // certificate's path and index 7 the CA's. Each command must have files of its own.
    EXPECT_NE(up[3], r.calls[repo].args[3]);
    EXPECT_NE(up[7], r.calls[repo].args[7]);
  }
  EXPECT_EQ(up[5], up[3]) << "the certificate's file is its key's file too";
  EXPECT_EQ(Inspect(up[3]).content, CertWithKeyPem());
  EXPECT_EQ(Inspect(up[7]).content, "ca");
}

TEST_F(UpgradeTest, BadCertificateFailsAtTheFirstRepositoryBeforeAnyHelm) {
  Outcome r = Run(Upgrade({Env("ADD_REPOS", "a=https://a"), Env("REPO_CERTIFICATE", "not base64")}));
  // The letters of 'not' are valid base64 characters; the blank after them, at index 3, is the
  // first illegal byte.
  EXPECT_EQ(r.err,
            "while preparing *run.AddRepo step: failed to base64-decode certificate string: illegal base64 "
            "data at input byte 3\n");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_TRUE(r.calls.empty());
}

TEST_F(UpgradeTest, ChartThenReleaseAreRequired) {
  // With both settings absent the error names the chart, which shows that it is checked before the
  // release.
  Outcome noChart = Run(With(Cluster({Env("MODE", "upgrade")})));
  EXPECT_EQ(noChart.err, "while preparing *run.Upgrade step: chart is required\n");
  Outcome noRelease = Run(With(Cluster({Env("MODE", "upgrade"), Env("CHART", "c")})));
  EXPECT_EQ(noRelease.err, "while preparing *run.Upgrade step: release is required\n");
  EXPECT_EQ(noRelease.exitStatus, 1);
}

TEST_F(UpgradeTest, FailingUpgradeReportsItsExitStatus) {
  Options o = Upgrade({Env("ADD_REPOS", "a=https://a")});
  o.helm = {{.when = "upgrade", .exitCode = 3, .err = "Error: UPGRADE FAILED\n"}};
  Outcome r = Run(o);
  EXPECT_EQ(r.err, "Error: UPGRADE FAILED\nwhile executing *run.Upgrade step: exit status 3\n");
  EXPECT_EQ(r.exitStatus, 1);
  // The repository, the upgrade, and the release's objects, of which it has none to explain.
  EXPECT_THAT(r.calls, SizeIs(4));
}

TEST_F(UpgradeTest, DryRunStillRunsHelm) {
  // The dry run is left to helm: the plugin passes the flag on and starts the command as usual.
  Outcome r = Run(Upgrade({Env("DRY_RUN", "true")}));
  EXPECT_THAT(Args(r), ElementsAre(ElementsAre("version", "--template", "{{.Version}}"),
                                   ElementsAre("upgrade", "--install", "--dry-run", "rel", "./chart")));
}

TEST_F(UpgradeTest, FlagNamesFollowTheHelmVersion) {
  // Helm 4 changes three of the flags used here: --dry-run=client, --force-replace and
  // --rollback-on-failure. --wait and --cleanup-on-fail stay the same. In the last case helm
  // prints v4.1.4 but exits 1, so the output is not believed and the Helm 3 names are used.
  struct Case {
    std::string name;
    HelmRule version;
    Argv upgrade;
  } cases[] = {
      {"Helm 4", {.when = "version", .out = "v4.1.4"},
       {"upgrade", "--install", "--dry-run=client", "--wait", "--force-replace", "--rollback-on-failure",
        "--cleanup-on-fail", "rel", "./chart"}},
      {"Helm 3", {.when = "version", .out = "v3.17.3"},
       {"upgrade", "--install", "--dry-run", "--wait", "--force", "--atomic", "--cleanup-on-fail", "rel", "./chart"}},
      {"no answer", {.when = "version", .exitCode = 1, .out = "v4.1.4", .err = "Error: unknown command\n"},
       {"upgrade", "--install", "--dry-run", "--wait", "--force", "--atomic", "--cleanup-on-fail", "rel", "./chart"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options o = Upgrade({Env("DRY_RUN", "1"), Env("WAIT", "1"), Env("FORCE_UPGRADE", "1"), Env("ATOMIC_UPGRADE", "1"),
                         Env("CLEANUP_FAILED_UPGRADE", "1")});
    o.helm = {c.version};
    Outcome r = Run(o);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "") << "the version is asked quietly";
    // This also covers the failing version call: its error text is held back and the upgrade
    // continues.
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(Args(r), ElementsAre(ElementsAre("version", "--template", "{{.Version}}"), c.upgrade));
  }
  // --wait and --reuse-values are spelled alike in both versions, so the extra helm call is
  // skipped.
  Outcome none = Run(Upgrade({Env("WAIT", "1"), Env("REUSE_VALUES", "1")}));
  EXPECT_THAT(Args(none), ElementsAre(ElementsAre("upgrade", "--install", "--wait", "--reuse-values", "rel", "./chart")))
      << "no version asked when no flag differs";
}

TEST_F(UpgradeTest, DebugOutputSaysWhichHelmWasFoundAndWhy) {
  Options o = Upgrade({Env("DEBUG", "true"), Env("ATOMIC_UPGRADE", "true")});
  o.helm = {{.when = "version", .out = "v4.1.4"}};
  Outcome r = Run(o);
  // One joined string pins these lines as adjacent and in order. The explanation names only
  // atomic_upgrade, the one setting here that needs the version.
  EXPECT_THAT(r.err, ::testing::HasSubstr(
                         "calling *run.Upgrade.Prepare (step 1)\n"
                         "Asking helm its version, since Helm 4 has other flag names for atomic_upgrade: "
                         "'/usr/bin/helm version --template {{.Version}}'\n"
                         "helm version: \"v4.1.4\", Helm 4\n"
                         "Generated command: '/usr/bin/helm --debug upgrade --install --rollback-on-failure rel ./chart'\n"));
}

TEST_F(UpgradeTest, CancelledWhileAskingTheVersionDeploysNothing) {
  Options o = Upgrade({Env("FORCE_UPGRADE", "true")});
  o.helm = {{.when = "version", .waitForSignal = true}};
  Sandbox::Running p = sb_->Start(o);
  // Waiting until helm is ready makes sure the signal lands during the version call. Sent earlier,
  // it could stop the plugin before helm had started and give another error.
  ASSERT_TRUE(p.WaitForHelmReady(std::chrono::seconds(20)));
  p.Signal(SIGTERM);
  Outcome r = p.Wait();
  EXPECT_EQ(r.err, "while preparing *run.Upgrade step: asking helm its version: signal: terminated\n");
  EXPECT_EQ(r.exitStatus, 1);
  // The one call is the version query. An interrupted query ends the run, unlike a query that
  // exits 1, which falls back to the Helm 3 names.
  EXPECT_THAT(r.calls, SizeIs(1));
  // This compares content, not existence, so an empty file would pass too.
  EXPECT_EQ(sb_->RootFile(".kube/config").content, "") << "the kubeconfig was never rendered";
}

}  // namespace
}  // namespace verdaline::sandbox
