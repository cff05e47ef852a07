// The command lines the helm steps compose, through a stand-in runner factory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "internal/base/file.h"
#include "internal/base/scoped_env.h"
#include "internal/run/addrepo.h"
#include "internal/run/depaction.h"
#include "internal/run/depupdate.h"
#include "internal/run/help.h"
#include "internal/run/helmversion.h"
#include "internal/run/lint.h"
#include "internal/run/registrylogin.h"
#include "internal/run/test.h"
#include "internal/run/uninstall.h"
#include "internal/run/upgrade.h"

namespace verdaline::run {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Args = std::vector<std::string>;

// Shared set-up for the step tests. While a test runs, the global `command` factory is replaced by
// one that records each argument list in calls_, so a test fills cfg_, builds a step and checks
// what its Prepare asked for. Values set in cfg_ stay set until the end of the test, so later
// expectations build on earlier assignments.
class StepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The current factory has to be saved before it is overwritten, because TearDown puts back
    // whatever saved_ holds.
    saved_ = command;
    // The arguments are copied into calls_ before they are moved into the command; the other way
    // round would record an emptied list. /bin/true ignores its arguments, prints nothing and
    // succeeds, so a step can also be executed without helm.
    command = [this](const std::string& path, Args args) {
      EXPECT_EQ(path, "/usr/bin/helm");
      calls_.push_back(args);
      return newExecCmd("/bin/true", std::move(args));
    };
    cfg_.Stdout = &out_;
    cfg_.Stderr = &err_;
  }
  void TearDown() override { command = saved_; }

  // Prepares `step` and returns the arguments it gave the factory.
  Args prepared(Step& step) {
    // Takes an lvalue reference so that `*NewUpgrade(cfg_)` can be passed directly: the temporary
    // unique_ptr lives until the end of the full expression. Only the last recorded call is
    // returned, because an upgrade may ask helm for its version first and its own command then
    // comes second.
    base::Status s = step.Prepare();
    EXPECT_TRUE(s.ok()) << s.message();
    return calls_.empty() ? Args{} : calls_.back();
  }
  // Prepares a step that must be refused and returns the message. It also requires that the
  // factory was not called, so a test that has already prepared something must clear calls_ before
  // using this.
  std::string failure(Step& step) {
    base::Status s = step.Prepare();
    EXPECT_TRUE(calls_.empty());
    return s.message();
  }

  CommandFactory saved_;
  std::vector<Args> calls_;
  env::Config cfg_;
  base::StringOutput out_, err_;
};

TEST_F(StepsTest, UpgradeMinimalPutsReleaseBeforeChart) {
  cfg_.Chart = "./chart";
  cfg_.Release = "rel";
  EXPECT_THAT(prepared(*NewUpgrade(cfg_)), ElementsAre("upgrade", "--install", "rel", "./chart"));
}

// Fixes the whole order: global options, the subcommand, its own options, then release and chart.
// Each values file gets a `--values` of its own, in the order given, while the comma-separated
// Values string stays one argument.
TEST_F(StepsTest, UpgradeWithEveryOptionInOrder) {
  cfg_.Debug = true;
  cfg_.Namespace = "prod";
  cfg_.Chart = "repo/chart";
  cfg_.Release = "rel";
  cfg_.ChartVersion = "1.2.3";
  // DryRun, Force and AtomicUpgrade are the three options whose flag names depend on the helm
  // version, so setting them makes Prepare ask for it.
  cfg_.DryRun = cfg_.Wait = cfg_.ReuseValues = cfg_.Force = cfg_.AtomicUpgrade = cfg_.CleanupOnFail = true;
  cfg_.Timeout = "300s";
  cfg_.Values = "a=1,b=2";
  cfg_.StringValues = "c=3";
  cfg_.ValuesFiles = {"one.yaml", "two.yaml"};
  EXPECT_THAT(prepared(*NewUpgrade(cfg_)),
              ElementsAre("--debug", "--namespace", "prod", "upgrade", "--install", "--version", "1.2.3",
                          "--dry-run", "--wait", "--reuse-values", "--timeout", "300s", "--force",
                          "--atomic", "--cleanup-on-fail", "--set", "a=1,b=2", "--set-string", "c=3",
                          "--values", "one.yaml", "--values", "two.yaml", "rel", "repo/chart"));
  // The version question comes first and the upgrade second. The question carries neither
  // `--debug` nor `--namespace`, although both are set.
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_THAT(calls_[0], ElementsAre("version", "--template", "{{.Version}}"));
  // /bin/true answers the version question with empty output, which counts as no answer, so the
  // Helm 3 flag names are used. The trace names /bin/true because it prints the command the
  // factory returned, not the path it was asked for.
  EXPECT_EQ(err_.str(),
            "Asking helm its version, since Helm 4 has other flag names for dry_run, force_upgrade and "
            "atomic_upgrade: '/bin/true version --template {{.Version}}'\n"
            "helm version: no answer (\"\"), taking Helm 3\n"
            "Generated command: '/bin/true --debug --namespace prod upgrade --install --version 1.2.3 "
            "--dry-run --wait --reuse-values --timeout 300s --force --atomic --cleanup-on-fail --set "
            "a=1,b=2 --set-string c=3 --values one.yaml --values two.yaml rel repo/chart'\n");
}

// The version query costs an extra helm run, so it must happen only when DryRun, Force or
// AtomicUpgrade is set. The first half sets other options and expects one call; the table then
// turns on the three, singly and as a pair.
TEST_F(StepsTest, UpgradeAsksHelmItsVersionOnlyForTheFlagsHelm4Renamed) {
  cfg_.Chart = "c";
  cfg_.Release = "r";
  cfg_.Wait = cfg_.ReuseValues = cfg_.CleanupOnFail = true;
  cfg_.Timeout = "5m";
  cfg_.ChartVersion = "1";
  (void)prepared(*NewUpgrade(cfg_));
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
    // Both records must start empty for each case: the size check expects exactly two calls, and
    // the trace is compared from its first character.
    calls_.clear();
    // Assigning a new value keeps the object where it is, so the pointer in cfg_.Stderr stays
    // valid.
    err_ = base::StringOutput();
    cfg_.Debug = true;
    cfg_.DryRun = c.dryRun;
    cfg_.Force = c.force;
    cfg_.AtomicUpgrade = c.atomic;
    (void)prepared(*NewUpgrade(cfg_));
    ASSERT_EQ(calls_.size(), 2u) << c.why;
    EXPECT_THAT(calls_[0], ElementsAre("version", "--template", "{{.Version}}"));
    // The reason lists only the options that are set, joined by "and": dry run with atomic gives
    // "dry_run and atomic_upgrade".
    EXPECT_THAT(err_.str(), ::testing::StartsWith("Asking helm its version, since Helm 4 has other flag names for " +
                                                  c.why + ": "));
  }
}

// Any major from 4 up gets the new names, as the v5.0.0 case shows. Helm 3 names are the fallback
// for an unreadable answer, for output on standard error only, and for a non-zero exit, even when
// that run printed v4.1.4 first.
TEST_F(StepsTest, Helm4GetsItsOwnNamesForDryRunForceAndAtomic) {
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
    // Only the version question runs the case's script; the upgrade itself runs /bin/true. The
    // first argument tells them apart, since Debug makes the upgrade's list start with `--debug`.
    // Capturing `c` by reference is enough because each iteration installs a new factory before
    // preparing a step.
    command = [&](const std::string&, Args args) {
      calls_.push_back(args);
      return args[0] == "version" ? newExecCmd("/bin/sh", {"-c", c.script}) : newExecCmd("/bin/true", std::move(args));
    };
    Args got = prepared(*NewUpgrade(cfg_));
    EXPECT_THAT(got, ElementsAre("--debug", "upgrade", "--install", c.flags[0], c.flags[1], c.flags[2], "r", "c"));
    // The leading quote and newline end the "Asking helm" message, so this pins the answer's trace
    // directly between that message and the generated command, with nothing else in between.
    EXPECT_THAT(err_.str(), HasSubstr("'\n" + c.trace + "Generated command: "));
    // The version output is captured for parsing and must not leak into the stream the user sees.
    EXPECT_EQ(out_.str(), "") << "the answer is not shown";
  }
}

// Death by signal is treated differently from a non-zero exit: instead of falling back to Helm 3
// names, Prepare fails and no upgrade command is made.
TEST_F(StepsTest, VersionAskedHelmKilledBySignalFailsThePrepare) {
  command = [&](const std::string&, Args args) {
    calls_.push_back(args);
    // `$$` is the shell's own process id, so the shell terminates itself with SIGTERM and the
    // caller sees a signal rather than an exit status.
    return newExecCmd("/bin/sh", {"-c", "kill -TERM $$"});
  };
  cfg_.Chart = "c";
  cfg_.Release = "r";
  cfg_.AtomicUpgrade = true;
  EXPECT_EQ(NewUpgrade(cfg_)->Prepare().message(), "asking helm its version: signal: terminated");
  // The single call is the version question, which shows that the upgrade was never composed.
  EXPECT_EQ(calls_.size(), 1u);
}

// Surrounding white space and a leading "v" are accepted, but the digits must be followed by a
// dot, so "v4" gives 0. Signs, stray letters and a number too large for int give 0 as well.
// "v0.1.0" also yields 0, so the result alone does not tell a real zero from unusable text.
TEST(HelmVersionTest, MajorIsTheNumberBeforeTheFirstDot) {
  struct Case {
    std::string text;
    int major;
  } cases[] = {
      {"v4.1.4", 4}, {"v3.17.3", 3}, {"3.16.3\n", 3}, {" v10.0.0", 10}, {"v4", 0},     {"v.4.1", 0},
      {"", 0},       {"version", 0}, {"v-4.1.0", 0},    {"v0.1.0", 0},    {"4x.1", 0}, {"v99999999999.1", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(parseHelmMajor(c.text), c.major) << c.text;
}

// With both fields empty the chart is reported, and the release only once the chart is set, so the
// user always gets the same first message.
TEST_F(StepsTest, UpgradeChecksChartBeforeRelease) {
  EXPECT_EQ(failure(*NewUpgrade(cfg_)), "chart is required");
  cfg_.Chart = "c";
  EXPECT_EQ(failure(*NewUpgrade(cfg_)), "release is required");
}

// Release and Wait are set on purpose although lint has no use for them; the exact match shows
// that they do not reach the command.
TEST_F(StepsTest, LintOptionsPutStrictAfterValuesFiles) {
  cfg_.Chart = "./c";
  EXPECT_THAT(prepared(*NewLint(cfg_)), ElementsAre("lint", "./c"));
  cfg_.Debug = true;
  cfg_.Namespace = "ns";
  cfg_.Values = "a=1";
  cfg_.StringValues = "b=2";
  cfg_.ValuesFiles = {"x.yaml", "y.yaml"};
  cfg_.LintStrictly = true;
  cfg_.Release = "ignored";
  cfg_.Wait = true;
  EXPECT_THAT(prepared(*NewLint(cfg_)),
              ElementsAre("--debug", "--namespace", "ns", "lint", "--set", "a=1", "--set-string", "b=2",
                          "--values", "x.yaml", "--values", "y.yaml", "--strict", "./c"));
  cfg_.Chart = "";
  // The earlier calls are dropped because failure() insists that no command has been made.
  calls_.clear();
  EXPECT_EQ(failure(*NewLint(cfg_)), "chart is required");
}

// The refusal is checked first, while calls_ is still empty. Chart and Values are then set only to
// show that uninstall ignores them.
TEST_F(StepsTest, UninstallFlagsThenRelease) {
  EXPECT_EQ(failure(*NewUninstall(cfg_)), "release is required");
  cfg_.Release = "rel";
  cfg_.Chart = "ignored";
  cfg_.Values = "ignored=1";
  EXPECT_THAT(prepared(*NewUninstall(cfg_)), ElementsAre("uninstall", "rel"));
  cfg_.Debug = true;
  cfg_.Namespace = "ns";
  cfg_.DryRun = cfg_.KeepHistory = true;
  EXPECT_THAT(prepared(*NewUninstall(cfg_)),
              ElementsAre("--debug", "--namespace", "ns", "uninstall", "--dry-run", "--keep-history", "rel"));
}

// A missing chart wins over a bad action: with "bogus" set and no chart, the message is about the
// chart.
TEST_F(StepsTest, DependencyStepsCheckChartThenAction) {
  EXPECT_EQ(failure(*NewDepUpdate(cfg_)), "chart is required");
  cfg_.DependenciesAction = "bogus";
  EXPECT_EQ(failure(*NewDepAction(cfg_)), "chart is required");
  cfg_.Chart = "./c";
  // The action is compared exactly, so a capital letter or a space at either end makes it unknown,
  // and the message repeats it unchanged. These refusals record no calls, which is why they can
  // run in a loop without clearing.
  for (const char* bad : {"bogus", "Build", " update", "update "}) {
    cfg_.DependenciesAction = bad;
    EXPECT_EQ(failure(*NewDepAction(cfg_)), std::string("unknown dependency_action: ") + bad);
  }
  cfg_.DependenciesAction = "build";
  EXPECT_THAT(prepared(*NewDepAction(cfg_)), ElementsAre("dependency", "build", "./c"));
  cfg_.DependenciesAction = "update";
  Args action = prepared(*NewDepAction(cfg_));
  // Naming "update" as the action must give the same command as the separate update step, so the
  // two cannot drift apart.
  EXPECT_EQ(action, prepared(*NewDepUpdate(cfg_)));
  EXPECT_THAT(action, ElementsAre("dependency", "update", "./c"));
}

TEST_F(StepsTest, AddRepoSplitsAtTheFirstEquals) {
  // No file can be created in a missing directory, so these cases would fail to prepare if adding
  // a repository without certificates tried to write a temporary file.
  base::ScopedEnv env({"TMPDIR=/nonexistent-dir"});
  struct Case {
    std::string spec;
    Args want;
  } cases[] = {
      {"stable=https://charts.example.com", {"repo", "add", "stable", "https://charts.example.com"}},
      {"q=https://x/?a=1&b=2", {"repo", "add", "q", "https://x/?a=1&b=2"}},
      {"=https://x", {"repo", "add", "", "https://x"}},
      {"name=", {"repo", "add", "name", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(prepared(*NewAddRepo(cfg_, c.spec)), c.want) << c.spec;
  calls_.clear();
  EXPECT_EQ(failure(*NewAddRepo(cfg_, "")), "repo is required");
  EXPECT_EQ(failure(*NewAddRepo(cfg_, "no-equals")), "bad repo spec 'no-equals'");
}

// Runs each prepared helm command as `cat`, so that what helm would read on
// its standard input lands in the output stream.
class StdinTest : public StepsTest {
 protected:
  void SetUp() override {
    StepsTest::SetUp();
    command = [this](const std::string&, Args args) {
      calls_.push_back(args);
      // The helm arguments are recorded but not handed to cat, which would take them for file
      // names instead of reading its standard input.
      return newExecCmd("/bin/cat", {});
    };
  }
  // Prepares and executes `step`; returns what helm got on its standard input.
  std::string input(Step& step) {
    // out_ keeps growing over several steps in one test, so its size is noted first and only the
    // part added by this step is returned.
    size_t before = out_.str().size();
    base::Status s = step.Prepare();
    EXPECT_TRUE(s.ok()) << s.message();
    // An empty string is a valid result, meaning nothing was sent, so a failed Prepare returns a
    // text that no expectation matches.
    if (!s.ok()) return "(not prepared)";
    s = step.Execute();
    EXPECT_TRUE(s.ok()) << s.message();
    return out_.str().substr(before);
  }
};

// Credentials are looked up by repository name: "priv" gets alice's, while "pub" has no entry and
// gets neither options nor input. The password shows up only on standard input and never among the
// recorded arguments.
TEST_F(StdinTest, RepositoryCredentialsGoToTheirRepositoryOnlyWithThePasswordOnStdin) {
  cfg_.RepoCredentials = {{"priv", "alice", "pw-1"}, {"other", "bob", "pw-2"}};
  EXPECT_EQ(input(*NewAddRepo(cfg_, "priv=https://p")), "pw-1");
  EXPECT_THAT(calls_.back(), ElementsAre("repo", "add", "--username", "alice", "--password-stdin", "priv", "https://p"));
  EXPECT_EQ(input(*NewAddRepo(cfg_, "pub=https://q")), "");
  EXPECT_THAT(calls_.back(), ElementsAre("repo", "add", "pub", "https://q"));
  // RepoPassCredentials adds its flag only next to a user name and password; on its own, as for
  // "pub" below, it changes nothing.
  cfg_.RepoPassCredentials = true;
  cfg_.Debug = true;
  EXPECT_EQ(input(*NewAddRepo(cfg_, "other=https://o=1")), "pw-2");
  EXPECT_THAT(calls_.back(), ElementsAre("--debug", "repo", "add", "--username", "bob", "--password-stdin",
                                         "--pass-credentials", "other", "https://o=1"));
  EXPECT_EQ(input(*NewAddRepo(cfg_, "pub=https://q")), "");
  EXPECT_THAT(calls_.back(), ElementsAre("--debug", "repo", "add", "pub", "https://q"))
      << "--pass-credentials only where there are credentials";
}

TEST_F(StdinTest, RegistryLoginReadsThePasswordFromStdin) {
  cfg_.OCIRegistry = "registry.example.com:5000";
  cfg_.OCIUsername = "bot";
  cfg_.OCIPassword = "oci-pw";
  cfg_.Namespace = "ns";
  // The input must equal the password exactly; an added newline would make this comparison fail.
  EXPECT_EQ(input(*NewRegistryLogin(cfg_)), "oci-pw");
  EXPECT_THAT(calls_.back(), ElementsAre("--namespace", "ns", "registry", "login", "registry.example.com:5000",
                                         "--username", "bot", "--password-stdin"));
}

// Each step writes certificate files of its own and names them ahead of the
// repository name or registry host.
TEST_F(StepsTest, CertificateOptionsComeBeforeTheNameAndHost) {
  std::string dir = (std::filesystem::temp_directory_path() / "steps_test.XXXXXX").string();
  // mkdtemp replaces the X characters inside `dir` itself, so afterwards the string holds the real
  // directory name.
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  std::vector<Args> withoutFiles;
  std::vector<std::string> files;
  {
    base::ScopedEnv env({"TMPDIR=" + dir});
    // The options carry encoded text, and the files are expected to hold the plain contents
    // "cert", "key" and "ca" compared below.
    cfg_.RepoCertificate = "Y2VydA==";
    cfg_.RepoKey = "a2V5";
    cfg_.RepoCACertificate = "Y2E=";
    cfg_.RepoCredentials = {{"priv", "alice", "pw"}};
    cfg_.OCIRegistry = "ghcr.io";
    cfg_.OCIUsername = "bot";
    cfg_.OCIPassword = "oci-pw";
    // Each list is copied into `args` so that the certificate options can be cut out of it;
    // elements of an initializer list are const.
    for (Args args : {prepared(*NewAddRepo(cfg_, "priv=https://p")), prepared(*NewRegistryLogin(cfg_))}) {
      auto cert = std::find(args.begin(), args.end(), "--cert-file");
      // Three options with one value each need six elements. The check also catches a missing
      // `--cert-file`, where find returns the end and the distance is 0, before cert[1] to cert[5]
      // are read.
      ASSERT_GE(args.end() - cert, 6);
      ASSERT_EQ(cert[2], "--key-file");
      ASSERT_EQ(cert[4], "--ca-file");
      EXPECT_EQ(base::ReadFile(cert[1]).value(), "cert");
      EXPECT_EQ(base::ReadFile(cert[3]).value(), "key");
      EXPECT_EQ(base::ReadFile(cert[5]).value(), "ca");
      // The names are copied before the erase below, which invalidates what `cert` points at.
      files.insert(files.end(), {cert[1], cert[3], cert[5]});
      args.erase(cert, cert + 6);
      withoutFiles.push_back(args);
    }
  }
  std::filesystem::remove_all(dir);
  EXPECT_THAT(withoutFiles, ElementsAre(ElementsAre("repo", "add", "--username", "alice", "--password-stdin",
                                                    "priv", "https://p"),
                                        ElementsAre("registry", "login", "ghcr.io", "--username", "bot",
                                                    "--password-stdin")));
  // std::unique only detects equal neighbours, so the six names from both steps are sorted first.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(std::unique(files.begin(), files.end()), files.end()) << "every step writes files of its own";
}

TEST_F(StepsTest, CredentialsWithoutTheirOtherHalfFailBeforeAnyFile) {
  // With a CA certificate set and nowhere to write it, creating the file first would produce an
  // error about the file. Getting the credentials message shows that they are checked earlier.
  base::ScopedEnv env({"TMPDIR=/nonexistent-dir"});
  cfg_.RepoCACertificate = "Y2E=";
  cfg_.RepoCredentials = {{"my-repo", "alice", ""}, {"p", "", "pw"}};
  // The message names the variable to set, formed from the repository name in capitals with "-"
  // turned into "_": my-repo gives REPO_MY_REPO_PASSWORD.
  EXPECT_EQ(failure(*NewAddRepo(cfg_, "my-repo=https://m")),
            "repository 'my-repo' has a username but no password (REPO_MY_REPO_PASSWORD)");
  EXPECT_EQ(failure(*NewAddRepo(cfg_, "p=https://p")), "repository 'p' has a password but no username (REPO_P_USERNAME)");
  EXPECT_EQ(failure(*NewRegistryLogin(cfg_)), "oci_registry is required");
  struct Case {
    std::string username, password;
  } cases[] = {{"bot", ""}, {"", "pw"}, {"", ""}};
  cfg_.OCIRegistry = "ghcr.io";
  // Either half missing, or both, gives the same message, since a login needs the pair.
  for (const auto& c : cases) {
    cfg_.OCIUsername = c.username;
    cfg_.OCIPassword = c.password;
    EXPECT_EQ(failure(*NewRegistryLogin(cfg_)), "oci_registry needs oci_username and oci_password");
  }
}

// Help serves both as a requested command and as the fallback for an unknown one. Both run `helm
// help`, but the fallback then fails, so a mistyped command does not count as success.
TEST_F(StepsTest, HelpRunsHelpAndFailsUnlessAskedByName) {
  cfg_.Debug = true;
  cfg_.Namespace = "ns";
  // The lambda changes a copy, so cfg_.Command is untouched for the fallback case.
  auto asked = NewHelp([&] { auto c = cfg_; c.Command = "help"; return c; }());
  EXPECT_THAT(prepared(*asked), ElementsAre("--debug", "--namespace", "ns", "help"));
  EXPECT_TRUE(asked->Execute().ok());
  // The comparison is case-sensitive: "Help" is treated as unknown.
  cfg_.Command = "Help";
  auto fallback = NewHelp(cfg_);
  (void)prepared(*fallback);
  EXPECT_EQ(fallback->Execute().message(), "unknown command 'Help'");
}

// When helm itself fails, that error is returned in place of the unknown command message, with the
// command line that was run.
TEST_F(StepsTest, HelpReportsAFailedRunOnly) {
  command = [](std::string, Args args) { return newExecCmd("/bin/false", std::move(args)); };
  auto h = NewHelp(cfg_);
  ASSERT_TRUE(h->Prepare().ok());
  EXPECT_EQ(h->Execute().message(), "while running '/bin/false help': exit status 1");
}

// Each option is tried alone to show its exact arguments and its place between `upgrade --install`
// and the release. A description with spaces and ";" stays one argument, and an empty extra
// argument is kept.
TEST_F(StepsTest, UpgradeDeployOptionsAloneGoAfterTheOlderOptions) {
  struct Case {
    const char* what;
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
    // A fresh copy for each case keeps one case's option from appearing in the next.
    env::Config cfg = cfg_;
    c.set(cfg);
    Args want = {"upgrade", "--install"};
    want.insert(want.end(), c.want.begin(), c.want.end());
    want.insert(want.end(), {"rel", "./chart"});
    EXPECT_EQ(prepared(*NewUpgrade(cfg)), want) << c.what;
  }
}

TEST_F(StepsTest, UpgradeWithEveryOptionOldAndNewInOrder) {
  cfg_.Debug = true;
  cfg_.Namespace = "prod";
  cfg_.KubeContext = "ctx";
  cfg_.Chart = "repo/chart";
  cfg_.Release = "rel";
  cfg_.ChartVersion = "1.2.3";
  cfg_.DryRun = cfg_.Wait = cfg_.ReuseValues = cfg_.Force = cfg_.AtomicUpgrade = cfg_.CleanupOnFail = true;
  cfg_.Timeout = "300s";
  cfg_.Values = "a=1";
  cfg_.StringValues = "c=3";
  cfg_.ValuesFiles = {"one.yaml"};
  cfg_.CreateNamespace = cfg_.SkipCRDs = cfg_.WaitForJobs = true;
  cfg_.HistoryMax = "5";
  cfg_.Description = "two words";
  cfg_.ExtraArgs = {"--labels", "a=b"};
  // TestAfterUpgrade, IgnoreNotFound and KubeConfig concern other parts of a run; the exact list
  // below shows that they add nothing to the upgrade's arguments.
  cfg_.TestAfterUpgrade = cfg_.IgnoreNotFound = true;
  cfg_.KubeConfig = "apiVersion: v1";
  EXPECT_THAT(prepared(*NewUpgrade(cfg_)),
              ElementsAre("--debug", "--namespace", "prod", "--kube-context", "ctx", "upgrade", "--install",
                          "--version", "1.2.3", "--dry-run", "--wait", "--reuse-values", "--timeout", "300s",
                          "--force", "--atomic", "--cleanup-on-fail", "--set", "a=1", "--set-string", "c=3",
                          "--values", "one.yaml", "--create-namespace", "--history-max", "5", "--skip-crds",
                          "--wait-for-jobs", "--description", "two words", "--labels", "a=b", "rel",
                          "repo/chart"));
}

// Global options come ahead of the subcommand whatever the step, so the first four arguments must
// be the same for all eight steps.
TEST_F(StepsTest, KubeContextFollowsTheNamespaceInEveryHelmCommand) {
  cfg_.Namespace = "ns";
  cfg_.KubeContext = "ctx";
  cfg_.Chart = "./c";
  cfg_.Release = "rel";
  cfg_.DependenciesAction = "build";
  cfg_.Command = "help";
  base::ScopedEnv env({"TMPDIR=/nonexistent-dir"});
  std::vector<std::unique_ptr<Step>> steps;
  steps.push_back(NewAddRepo(cfg_, "a=https://a"));
  steps.push_back(NewDepAction(cfg_));
  steps.push_back(NewDepUpdate(cfg_));
  steps.push_back(NewUpgrade(cfg_));
  steps.push_back(NewTest(cfg_));
  steps.push_back(NewUninstall(cfg_));
  steps.push_back(NewLint(cfg_));
  steps.push_back(NewHelp(cfg_));
  for (auto& step : steps) {
    Args args = prepared(*step);
    // Four global arguments and at least the subcommand are needed; stopping here keeps `begin() +
    // 4` within the list.
    ASSERT_GE(args.size(), 5u) << step->Name();
    EXPECT_EQ(Args(args.begin(), args.begin() + 4), (Args{"--namespace", "ns", "--kube-context", "ctx"}))
        << step->Name();
  }
  cfg_.Namespace = "";
  EXPECT_THAT(prepared(*NewHelp(cfg_)), ElementsAre("--kube-context", "ctx", "help"));
}

TEST_F(StepsTest, UninstallAndLintPutExtraArgsLastBeforeTheirPositional) {
  cfg_.Release = "rel";
  cfg_.Chart = "./c";
  cfg_.IgnoreNotFound = true;
  EXPECT_THAT(prepared(*NewUninstall(cfg_)), ElementsAre("uninstall", "--ignore-not-found", "rel"));
  cfg_.DryRun = cfg_.KeepHistory = true;
  cfg_.ExtraArgs = {"--wait", "--cascade=foreground"};
  EXPECT_THAT(prepared(*NewUninstall(cfg_)), ElementsAre("uninstall", "--dry-run", "--keep-history",
                                                         "--ignore-not-found", "--wait", "--cascade=foreground",
                                                         "rel"));
  // DryRun, KeepHistory and IgnoreNotFound are still set from the uninstall part, and the lint
  // command must leave them out.
  cfg_.LintStrictly = true;
  cfg_.ValuesFiles = {"v.yaml"};
  cfg_.ExtraArgs = {"--with-subcharts"};
  EXPECT_THAT(prepared(*NewLint(cfg_)),
              ElementsAre("lint", "--values", "v.yaml", "--strict", "--with-subcharts", "./c"));
}

// Only the release and the timeout shape this command beyond the global options; chart, values and
// extra arguments are set to show that they are left out.
TEST_F(StepsTest, TestRunsTheReleasesTestsWithLogsAndTheTimeout) {
  EXPECT_EQ(failure(*NewTest(cfg_)), "release is required");
  cfg_.Release = "rel";
  cfg_.Chart = "ignored";
  cfg_.ExtraArgs = {"--ignored"};
  cfg_.Values = "ignored=1";
  EXPECT_THAT(prepared(*NewTest(cfg_)), ElementsAre("test", "--logs", "rel"));
  cfg_.Debug = true;
  cfg_.Namespace = "ns";
  cfg_.Timeout = "5m";
  EXPECT_THAT(prepared(*NewTest(cfg_)),
              ElementsAre("--debug", "--namespace", "ns", "test", "--logs", "--timeout", "5m", "rel"));
  // One trace is expected although two steps were prepared, because Debug was off for the first.
  EXPECT_EQ(err_.str(), "Generated command: '/bin/true --debug --namespace ns test --logs --timeout 5m rel'\n");
  EXPECT_EQ(NewTest(cfg_)->Name(), "*run.Test");
}

}  // namespace
}  // namespace verdaline::run
