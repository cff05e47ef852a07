// The upgrade step's command lines, and the Helm version it asks for them.
#include "internal/run/upgrade.h"

#include <string>
#include <vector>

#include "internal/helmcli/helmversion.h"
#include "internal/run/step_test_fixture.h"

namespace verdaline::run {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class UpgradeStepTest : public HelmStepTest {
 protected:
  /// Sets the release, the chart, debug, a namespace and every option the
  /// upgrade had before the deploy options.
  void SetOlderOptions() {
    cfg_.Debug = true;
    cfg_.Namespace = "prod";
    cfg_.Chart = "repo/chart";
    cfg_.Release = "rel";
    cfg_.ChartVersion = "1.2.3";
    cfg_.DryRun = cfg_.Wait = cfg_.ReuseValues = cfg_.Force = cfg_.AtomicUpgrade = cfg_.CleanupOnFail = true;
    cfg_.Timeout = "300s";
    cfg_.Values = "a=1,b=2";
    cfg_.StringValues = "c=3";
    cfg_.ValuesFiles = {"one.yaml", "two.yaml"};
  }
};

// With no option set, only the fixed --install stands between the subcommand and the two
// positionals.
TEST_F(UpgradeStepTest, MinimalPutsReleaseBeforeChart) {
  cfg_.Chart = "./chart";
  cfg_.Release = "rel";
  EXPECT_THAT(Prepared(*NewUpgrade(cfg_)), ElementsAre("upgrade", "--install", "rel", "./chart"));
}

TEST_F(UpgradeStepTest, WithEveryOptionInOrder) {
  SetOlderOptions();
  EXPECT_THAT(Prepared(*NewUpgrade(cfg_)),
              ElementsAre("--debug", "--namespace", "prod", "upgrade", "--install", "--version", "1.2.3",
                          "--dry-run", "--wait", "--reuse-values", "--timeout", "300s", "--force",
                          "--atomic", "--cleanup-on-fail", "--set", "a=1,b=2", "--set-string", "c=3",
                          "--values", "one.yaml", "--values", "two.yaml", "rel", "repo/chart"));
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_THAT(calls_[0], ElementsAre("version", "--template", "{{.Version}}"));
  EXPECT_EQ(err_.str(),
            "Asking helm its version, since Helm 4 has other flag names for dry_run, force_upgrade and "
            "atomic_upgrade: '/bin/true version --template {{.Version}}'\n"
            "helm version: no answer (\"\"), taking Helm 3\n"
            "Generated command: '/bin/true --debug --namespace prod upgrade --install --version 1.2.3 "
            "--dry-run --wait --reuse-values --timeout 300s --force --atomic --cleanup-on-fail --set "
            "a=1,b=2 --set-string c=3 --values one.yaml --values two.yaml rel repo/chart'\n");
}

// First sets options that need no version, then the three renamed ones singly and as a pair, and
// counts the calls each time.
TEST_F(UpgradeStepTest, AsksHelmItsVersionOnlyForTheFlagsHelm4Renamed) {
  cfg_.Chart = "c";
  cfg_.Release = "r";
  // None of these options has a place in the list of renamed flags, so the upgrade must be the
  // only command created.
  cfg_.Wait = cfg_.ReuseValues = cfg_.CleanupOnFail = true;
  cfg_.Timeout = "5m";
  cfg_.ChartVersion = "1";
  (void)Prepared(*NewUpgrade(cfg_));
  EXPECT_EQ(calls_.size(), 1u) << "no version asked";
  struct Case {
    bool dryRun, force, atomic;
    std::string why;
  } cases[] = {
      {true, false, false, "dry_run"},
      {false, true, false, "force_upgrade"},
      {false, false, true, "atomic_upgrade"},
      {true, false, true, "dry_run and atomic_upgrade"},
  };
  for (const Case& c : cases) {
    // Calls and trace are cleared in each round; otherwise the count of two and the match at the
    // start of the text would include the previous case.
    calls_.clear();
    err_ = base::StringOutput();
    // The question appears in the error output only as a debug trace, so Debug has to be on.
    cfg_.Debug = true;
    cfg_.DryRun = c.dryRun;
    cfg_.Force = c.force;
    cfg_.AtomicUpgrade = c.atomic;
    (void)Prepared(*NewUpgrade(cfg_));
    ASSERT_EQ(calls_.size(), 2u) << c.why;
    EXPECT_THAT(calls_[0], ElementsAre("version", "--template", "{{.Version}}"));
    // The closing ": " pins the end of the list: for the case "dry_run", a text going on with "and
    // atomic_upgrade" would not match.
    EXPECT_THAT(err_.str(), ::testing::StartsWith("Asking helm its version, since Helm 4 has other flag names for " +
                                                  c.why + ": "));
  }
}

// Feeds the step different version answers and checks which set of names it picks. Answers without
// a usable version, and a version call that exits with 2, count as Helm 3; a major of 5 gets the
// Helm 4 names.
TEST_F(UpgradeStepTest, Helm4GetsItsOwnNamesForDryRunForceAndAtomic) {
  struct Case {
    std::string script;  ///< what the version call runs, by /bin/sh -c
    std::string trace;   ///< the debug line about the answer
    Args flags;          ///< dry_run, force_upgrade, atomic_upgrade, as passed
  } cases[] = {
      {"printf v4.1.4", "helm version: \"v4.1.4\", Helm 4\n", {"--dry-run=client", "--force-replace", "--rollback-on-failure"}},
      {"echo v5.0.0", "helm version: \"v5.0.0\\n\", Helm 5\n", {"--dry-run=client", "--force-replace", "--rollback-on-failure"}},
      {"printf v3.17.3", "helm version: \"v3.17.3\", Helm 3\n", {"--dry-run", "--force", "--atomic"}},
      {"printf 'not a version'", "helm version: no answer (\"not a version\"), taking Helm 3\n", {"--dry-run", "--force", "--atomic"}},
      {"printf v4.1.4; exit 2", "helm version: no answer (exit status 2), taking Helm 3\n", {"--dry-run", "--force", "--atomic"}},
      {"echo oops >&2", "helm version: no answer (\"\"), taking Helm 3\n", {"--dry-run", "--force", "--atomic"}},
  };
  cfg_.Debug = true;
  cfg_.Chart = "c";
  cfg_.Release = "r";
  cfg_.DryRun = cfg_.Force = cfg_.AtomicUpgrade = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    calls_.clear();
    err_ = base::StringOutput();
    // Replaces the command factory: the version call becomes a shell running the case's script,
    // and the upgrade becomes /bin/true. The lambda refers to the loop's current case, so it is
    // set anew in each round.
    command = [&](const std::string&, Args args) {
      calls_.push_back(args);
      // The version call is recognised by its first argument. This works although Debug is on,
      // because that call carries no global flags, while the upgrade's list begins with --debug.
      return args[0] == "version" ? NewExecCmd("/bin/sh", {"-c", c.script}) : NewExecCmd("/bin/true", std::move(args));
    };
    Args got = Prepared(*NewUpgrade(cfg_));
    EXPECT_THAT(got, ElementsAre("--debug", "upgrade", "--install", c.flags[0], c.flags[1], c.flags[2], "r", "c"));
    // The leading quote and newline end the line that shows the version command, so the match
    // proves that the answer's trace comes directly between that line and the generated command.
    EXPECT_THAT(err_.str(), HasSubstr("'\n" + c.trace + "Generated command: "));
    EXPECT_EQ(out_.str(), "") << "the answer is not shown";
  }
}

// A helm that is killed differs from one that merely exits with an error: exit status 2 falls back
// to Helm 3 in the test above, whereas a signal makes Prepare fail.
TEST_F(UpgradeStepTest, VersionAskedHelmKilledBySignalFailsThePrepare) {
  command = [&](const std::string&, Args args) {
    calls_.push_back(args);
    // In the shell, $$ is its own process ID, so the child ends itself with SIGTERM.
    return NewExecCmd("/bin/sh", {"-c", "kill -TERM $$"});
  };
  cfg_.Chart = "c";
  cfg_.Release = "r";
  cfg_.AtomicUpgrade = true;
  EXPECT_EQ(NewUpgrade(cfg_)->Prepare().message(), "asking helm its version: signal: terminated");
  // Prepare returned at the version question, so no upgrade command was created.
  EXPECT_EQ(calls_.size(), 1u);
}

// With both settings empty the chart is reported; the release is reported only once a chart is
// given.
TEST_F(UpgradeStepTest, ChecksChartBeforeRelease) {
  EXPECT_EQ(Failure(*NewUpgrade(cfg_)), "chart is required");
  cfg_.Chart = "c";
  EXPECT_EQ(Failure(*NewUpgrade(cfg_)), "release is required");
}

// Tries the options one at a time, so a failure names the one that is misplaced, and adds one
// mixed case for their place relative to the value files.
TEST_F(UpgradeStepTest, DeployOptionsAloneGoAfterTheOlderOptions) {
  struct Case {
    const char* what;
    // The lambdas in the table capture nothing, which lets them convert to this plain function
    // pointer.
    void (*set)(env::Config&);
    Args want;
  } cases[] = {
      {"create_namespace", [](env::Config& c) { c.CreateNamespace = true; }, {"--create-namespace"}},
      {"history_max", [](env::Config& c) { c.HistoryMax = "10"; }, {"--history-max", "10"}},
      {"skip_crds", [](env::Config& c) { c.SkipCRDs = true; }, {"--skip-crds"}},
      {"wait_for_jobs", [](env::Config& c) { c.WaitForJobs = true; }, {"--wait-for-jobs"}},
      {"description", [](env::Config& c) { c.Description = "deployed by CI; see #12"; },
       {"--description", "deployed by CI; see #12"}},
      {"extra_args", [](env::Config& c) { c.ExtraArgs = {"--labels", "team=web", ""}; },
       {"--labels", "team=web", ""}},
      {"values before the new options", [](env::Config& c) { c.ValuesFiles = {"v.yaml"}; c.SkipCRDs = true; },
       {"--values", "v.yaml", "--skip-crds"}},
  };
  cfg_.Chart = "./chart";
  cfg_.Release = "rel";
  for (const auto& c : cases) {
    // Each case changes a fresh copy, so an option set by one case does not show up in the next.
    env::Config cfg = cfg_;
    c.set(cfg);
    Args want = {"upgrade", "--install"};
    want.insert(want.end(), c.want.begin(), c.want.end());
    want.insert(want.end(), {"rel", "./chart"});
    // Compares the full list. The extra_args case includes an empty string, which must survive as
    // an argument of its own.
    EXPECT_EQ(Prepared(*NewUpgrade(cfg)), want) << c.what;
  }
}

TEST_F(UpgradeStepTest, WithEveryOptionOldAndNewInOrder) {
  SetOlderOptions();
  cfg_.KubeContext = "ctx";
  cfg_.CreateNamespace = cfg_.SkipCRDs = cfg_.WaitForJobs = true;
  cfg_.HistoryMax = "5";
  cfg_.Description = "two words";
  cfg_.ExtraArgs = {"--labels", "a=b"};
  cfg_.TestAfterUpgrade = cfg_.IgnoreNotFound = true;
  cfg_.KubeConfig = "apiVersion: v1";
  EXPECT_THAT(Prepared(*NewUpgrade(cfg_)),
              ElementsAre("--debug", "--namespace", "prod", "--kube-context", "ctx", "upgrade", "--install",
                          "--version", "1.2.3", "--dry-run", "--wait", "--reuse-values", "--timeout", "300s",
                          "--force", "--atomic", "--cleanup-on-fail", "--set", "a=1,b=2", "--set-string", "c=3",
                          "--values", "one.yaml", "--values", "two.yaml", "--create-namespace", "--history-max",
                          "5", "--skip-crds", "--wait-for-jobs", "--description", "two words", "--labels", "a=b",
                          "rel", "repo/chart"));
}

}  // namespace
}  // namespace verdaline::run
