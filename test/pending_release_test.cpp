// Releases a helm left pending: a real helm of each major is killed with
// SIGKILL while it waits in the test cluster (test/cluster.h), and the
// plugin with `pending_release` then refuses, waits for or clears the
// release; each case reads the revisions helm wrote back from the store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "internal/base/file.h"
#include "test/cluster.h"
#include "test/real_helm.h"

extern char** environ;

namespace verdaline::realhelm {
namespace {

using sandbox::Env;
using sandbox::Options;
using sandbox::Outcome;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;

/// A chart "c": a ConfigMap REL-c with the value greeting, and a
/// StatefulSet REL-db that stays unready with `unready`, so that a helm
/// that waits for it waits until its timeout.
const std::map<std::string, std::string>& pendingChart() {
  static const std::map<std::string, std::string> files = {
      {"c/Chart.yaml", "apiVersion: v2\nname: c\nversion: 0.1.0\n"},
      {"c/values.yaml", "greeting: hello\n"},
      {"c/templates/config.yaml",
       "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: {{ .Release.Name }}-c\ndata:\n"
       "  greeting: {{ .Values.greeting | quote }}\n"},
      {"c/templates/db.yaml",
       "apiVersion: apps/v1\nkind: StatefulSet\nmetadata:\n  name: {{ .Release.Name }}-db\n"
       "  {{- if .Values.unready }}\n  annotations:\n    test.verdaline/outcome: unready\n  {{- end }}\n"
       "spec:\n  serviceName: db\n  selector:\n    matchLabels: {app: db}\n  template:\n    metadata:\n"
       "      labels: {app: db}\n    spec:\n      containers:\n        - name: db\n          image: db\n"},
  };
  return files;
}

/// The helm subcommand of each call ("status", "upgrade", ...): the first
/// argument that is no flag and no flag's value; the readings of the status
/// that come first, as many as the time they took allowed, are one "status...".
std::vector<std::string> subcommands(const std::vector<sandbox::HelmCall>& calls) {
  std::vector<std::string> names;
  for (const sandbox::HelmCall& call : calls) {
    const std::vector<std::string>& a = call.args;
    size_t i = 0;
    while (i < a.size() && a[i].starts_with("--")) i += a[i] == "--debug" ? 1 : 2;
    std::string name = i < a.size() ? a[i] : "";
    bool leading = names.empty() || (names.size() == 1 && names[0] == "status...");
    if (name == "status" && leading) {
      names.assign({"status..."});
    } else {
      names.push_back(name);
    }
  }
  return names;
}

void writeFile(const std::string& path, const std::string& text) {
  base::Result<base::File> f = base::File::Open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_TRUE(f.ok() && f->Write(text).ok() && f->Close().ok()) << path;
}

/// A real helm started by the test itself, outside the plugin, as another
/// pipeline's deploy would be; killed with SIGKILL when still running at the end.
class DirectHelm {
 public:
  DirectHelm(const std::string& helm, const std::string& dir, std::vector<std::string> args) {
    args.insert(args.begin(), helm);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir, "KUBECONFIG=" + dir + "/config"};
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~DirectHelm() {
    if (pid_ > 0) Kill();
  }
  /// Kills it with SIGKILL, as a lost runner or a spent grace period does.
  void Kill() {
    kill(pid_, SIGKILL);
    Wait();
  }
  /// Sends it `signal`.
  void Signal(int signal) const { kill(pid_, signal); }
  /// Waits for its end; its wait status.
  int Wait() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
};

class PendingReleaseTest : public ProdClusterTest {
 protected:
  void SetUp() override {
    ProdClusterTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    dir_ = NewScratchFolder("direct");
    writeFile(dir_ + "/config", cluster_->Kubeconfig({{"direct", Cluster::kToken, "prod"}}));
    ASSERT_EQ(mkdir((dir_ + "/c").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir_ + "/c/templates").c_str(), 0700), 0);
    for (const auto& [path, text] : pendingChart()) writeFile(dir_ + "/" + path, text);
  }

  /// Options for an upgrade of `release` in "prod" with `extra`.
  Options Deploy(const std::string& release, std::vector<std::string> extra) const {
    extra.insert(extra.end(), {Env("PLUGIN_MODE", "upgrade"), Env("PLUGIN_CHART", "./c"),
                               Env("PLUGIN_RELEASE", release), Env("PLUGIN_NAMESPACE", "prod")});
    Options o = With(cluster_->Settings(extra));
    o.workFiles = pendingChart();
    return o;
  }

  /// Starts `helm upgrade --install RELEASE ./c --wait --timeout 300s` (or
  /// `command` in place of `upgrade --install`) for an unready StatefulSet,
  /// and returns once its latest revision is pending.
  std::unique_ptr<DirectHelm> StartWaitingUpgrade(const std::string& release,
                                                  std::vector<std::string> command = {"upgrade", "--install"}) {
    command.insert(command.end(), {release, "./c", "--namespace", "prod", "--wait", "--timeout", "300s", "--set",
                                   "unready=true"});
    auto helm = std::make_unique<DirectHelm>(helm_.path, dir_, std::move(command));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      std::vector<std::string> states = ReleaseStates(cluster_->Releases("prod", release));
      if (!states.empty() && states.back().find(":pending-") != std::string::npos &&
          cluster_->Object("statefulsets.apps", "prod", release + "-db"))
        return helm;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "helm left no pending revision of " << release;
    return helm;
  }

  /// How many requests for secrets in "prod" came after the first `seen` requests.
  size_t secretReads(size_t seen) const {
    std::vector<ServerEvent> requests = cluster_->Requests();
    size_t n = 0;
    for (size_t i = seen; i < requests.size(); ++i)
      n += requests[i].Field("method") == "GET" && requests[i].Field("path").find("/namespaces/prod/secrets") != std::string::npos;
    return n;
  }

  std::string dir_;
};

TEST_P(PendingReleaseTest, AnUpgradeKilledWhileItWaitsIsRefusedWaitedForOrRolledBack) {
  struct Case {
    std::string mode;
    std::vector<std::string> env;  ///< with pending_release and pending_timeout
    int exitStatus;
    std::vector<std::string> message;   ///< in the error output
    std::vector<std::string> commands;  ///< the plugin's helm calls
    std::vector<std::string> states;    ///< the revisions afterwards
  } cases[] = {
      {"fail",
       {},
       1,
       {"while executing *run.PendingCheck step: release 'fail' is pending: revision 2 is pending-upgrade, last touched ",
        "pending_release: wait waits for it"},
       {"status..."},
       {"1:deployed", "2:pending-upgrade"}},
      {"wait",
       {},
       1,
       {"waiting up to 2s for it to end\n",
        "while executing *run.PendingCheck step: waited 2s: release 'wait' is pending: revision 2 is pending-upgrade"},
       {"status..."},
       {"1:deployed", "2:pending-upgrade"}},
      {"rollback",  // the rollback waits for its StatefulSet as the upgrade does
       {Env("PLUGIN_WAIT_FOR_UPGRADE", "true"), Env("PLUGIN_TIMEOUT", "60")},
       0,
       {"release 'rollback' is pending: revision 2 is pending-upgrade, last touched ",
        "; rolling it back to revision 1\n"},
       {"status...", "history", "rollback", "upgrade"},
       // helm's rollback leaves the killed revision as it was, and the rollback is the newest revision
       {"1:superseded", "2:pending-upgrade", "3:superseded", "4:deployed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Expect(Deploy(c.mode, {}), 0);
    StartWaitingUpgrade(c.mode)->Kill();
    ASSERT_THAT(ReleaseStates(cluster_->Releases("prod", c.mode)), ElementsAre("1:deployed", "2:pending-upgrade"));
    std::vector<std::string> env = c.env;
    env.insert(env.end(), {Env("PLUGIN_PENDING_RELEASE", c.mode), Env("PLUGIN_PENDING_TIMEOUT", "2")});
    Outcome r = Expect(Deploy(c.mode, env), c.exitStatus);
    for (const std::string& text : c.message) EXPECT_THAT(r.err, HasSubstr(text));
    EXPECT_THAT(subcommands(r.calls), ElementsAreArray(c.commands));
    if (c.mode == "wait") {
      EXPECT_GE(r.calls.size(), 2u) << "asked again before giving up";
    }
    EXPECT_EQ(ReleaseStates(cluster_->Releases("prod", c.mode)), c.states);
    if (c.mode == "rollback") {
      ASSERT_GE(r.calls.size(), 3u);
      EXPECT_THAT(r.calls[r.calls.size() - 2].args,
                  ElementsAre("--namespace", "prod", "rollback", "--wait", "--timeout", "60s", "rollback", "1"));
    }
  }
}

TEST_P(PendingReleaseTest, AFirstInstallKilledWhileItWaitsIsUninstalledAndInstalledAgain) {
  StartWaitingUpgrade("rel")->Kill();
  ASSERT_THAT(ReleaseStates(cluster_->Releases("prod", "rel")), ElementsAre("1:pending-install"));
  Outcome r = Expect(Deploy("rel", {Env("PLUGIN_PENDING_RELEASE", "rollback"), Env("PLUGIN_PENDING_TIMEOUT", "1s"),
                                    Env("PLUGIN_WAIT_FOR_UPGRADE", "true"), Env("PLUGIN_TIMEOUT", "1m")}),
                     0);
  EXPECT_THAT(r.err, HasSubstr("release 'rel' is pending: revision 1 is pending-install"));
  EXPECT_THAT(r.err, HasSubstr("; uninstalling it, since a first install has no revision to go back to\n"));
  EXPECT_THAT(subcommands(r.calls), ElementsAre("status...", "uninstall", "upgrade"));
  ASSERT_GE(r.calls.size(), 2u);
  EXPECT_THAT(r.calls[r.calls.size() - 2].args,
              ElementsAre("--namespace", "prod", "uninstall", "--wait", "--timeout", "1m", "rel"));
  EXPECT_THAT(ReleaseStates(cluster_->Releases("prod", "rel")), ElementsAre("1:deployed"));
  std::optional<ServerEvent> db = cluster_->Object("statefulsets.apps", "prod", "rel-db");
  ASSERT_TRUE(db);
  EXPECT_EQ(db->Field("metadata.annotations.test.verdaline/outcome"), "") << "the killed install's object is gone";
}

// helm installs at a later revision over a release uninstalled with its
// history kept (the plugin's own uninstall with keep_history) and over a
// failed one (install --replace): a killed install there has a revision
// to go back to, and uninstalling it would lose every resource and the history.
TEST_P(PendingReleaseTest, AnInstallKilledOverAnEarlierHistoryIsRolledBackNotUninstalled) {
  struct Case {
    std::string release;
    std::vector<std::string> command;  ///< the killed helm's, before RELEASE
    std::vector<std::string> before;   ///< the revisions once it is killed
    std::vector<std::string> after;    ///< and once the plugin has run
  } cases[] = {
      // helm's rollback leaves the killed revision as it was, and the upgrade is the newest revision
      {"kept", {"upgrade", "--install"}, {"1:superseded", "2:pending-install"},
       {"1:superseded", "2:pending-install", "3:superseded", "4:deployed"}},
      {"replaced", {"install", "--replace"}, {"1:deployed", "2:failed", "3:pending-install"},
       {"1:superseded", "2:failed", "3:pending-install", "4:superseded", "5:deployed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release);
    Expect(Deploy(c.release, {}), 0);
    if (c.release == "kept") {
      Options o = With(cluster_->Settings({Env("PLUGIN_MODE", "uninstall"), Env("PLUGIN_RELEASE", c.release),
                                           Env("PLUGIN_NAMESPACE", "prod"), Env("PLUGIN_KEEP_HISTORY", "true")}));
      Expect(o, 0);
    } else {
      Expect(Deploy(c.release, {Env("PLUGIN_VALUES", "unready=true"), Env("PLUGIN_WAIT_FOR_UPGRADE", "true"),
                                Env("PLUGIN_TIMEOUT", "1s")}),
             1);
    }
    StartWaitingUpgrade(c.release, c.command)->Kill();
    ASSERT_EQ(ReleaseStates(cluster_->Releases("prod", c.release)), c.before);
    Outcome r = Expect(Deploy(c.release, {Env("PLUGIN_PENDING_RELEASE", "rollback"), Env("PLUGIN_PENDING_TIMEOUT", "1s"),
                                          Env("PLUGIN_WAIT_FOR_UPGRADE", "true"), Env("PLUGIN_TIMEOUT", "1m")}),
                       0);
    EXPECT_THAT(r.err, HasSubstr("; rolling it back to revision 1\n"));
    EXPECT_THAT(subcommands(r.calls), ElementsAre("status...", "history", "rollback", "upgrade"));
    EXPECT_EQ(ReleaseStates(cluster_->Releases("prod", c.release)), c.after) << "the history is kept";
    EXPECT_EQ(cluster_->Object("configmaps", "prod", c.release + "-c")->Field("data.greeting"), "hello");
  }
}

TEST_P(PendingReleaseTest, APendingRevisionYoungerThanThePendingTimeoutIsLeftToTheUpgradeThatRuns) {
  for (const std::string mode : {"wait", "rollback"}) {
    SCOPED_TRACE(mode);
    Expect(Deploy(mode, {}), 0);
    // This one is alive, and is cancelled once the plugin has read the
    // release's secrets twice: then it marks its revision failed.
    std::unique_ptr<DirectHelm> other = StartWaitingUpgrade(mode);
    const size_t seen = cluster_->Requests().size();
    Options o = Deploy(mode, {Env("PLUGIN_PENDING_RELEASE", mode), Env("PLUGIN_PENDING_TIMEOUT", "5m"),
                              Env("PLUGIN_VALUES", "greeting=after")});
    sandbox::Sandbox::Running run = sb_->Start(o);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (secretReads(seen) < 2 && std::chrono::steady_clock::now() < deadline && !run.Ended())
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_THAT(ReleaseStates(cluster_->Releases("prod", mode)), ElementsAre("1:deployed", "2:pending-upgrade"));
    other->Signal(SIGTERM);
    int status = other->Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << "the other helm was cancelled";
    Outcome r = run.Wait();
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("is pending: revision 2 is pending-upgrade"));
    EXPECT_THAT(subcommands(r.calls), ElementsAre("status...", "upgrade")) << "nothing is cleared";
    EXPECT_GE(r.calls.size(), 3u) << "asked again while the other helm waited";
    EXPECT_THAT(ReleaseStates(cluster_->Releases("prod", mode)), ElementsAre("1:superseded", "2:failed", "3:deployed"));
    EXPECT_EQ(cluster_->Object("configmaps", "prod", mode + "-c")->Field("data.greeting"), "after");
  }
}

TEST_P(PendingReleaseTest, WithoutTheSettingAPendingReleaseFailsTheUpgradeAsHelmDoes) {
  Expect(Deploy("rel", {}), 0);
  StartWaitingUpgrade("rel")->Kill();
  Outcome r = Expect(Deploy("rel", {}), 1);
  EXPECT_THAT(subcommands(r.calls), ElementsAre("upgrade", "get", "get"));  // then the account of the failure
  EXPECT_THAT(r.err, HasSubstr("another operation (install/upgrade/rollback) is in progress"));
  // The account of the pending revision's workloads, after helm's output;
  // whether the killed upgrade got to patch its StatefulSet is a race.
  EXPECT_THAT(r.err, HasSubstr("is in progress\nrelease rel: "));
  EXPECT_THAT(r.err, EndsWith("\nwhile executing *run.Upgrade step: exit status 1\n"));
  EXPECT_THAT(ReleaseStates(cluster_->Releases("prod", "rel")), ElementsAre("1:deployed", "2:pending-upgrade"));
}

// The clearing step takes the check's reading: a release that is not
// pending costs one helm status, not two.
TEST_P(PendingReleaseTest, ARollbackSettingOnAReleaseThatIsNotPendingReadsItsStatusOnce) {
  Expect(Deploy("rel", {}), 0);
  Outcome r = Expect(Deploy("rel", {Env("PLUGIN_PENDING_RELEASE", "rollback")}), 0);
  std::vector<std::string> names;
  for (const sandbox::HelmCall& call : r.calls) {
    for (const std::string& arg : call.args) {
      if (arg == "status" || arg == "history" || arg == "upgrade") {
        names.push_back(arg);
        break;
      }
    }
  }
  EXPECT_THAT(names, ElementsAre("status", "upgrade"));
  EXPECT_THAT(ReleaseStates(cluster_->Releases("prod", "rel")), ElementsAre("1:superseded", "2:deployed"));
}

INSTANTIATE_TEST_SUITE_P(RealHelm, PendingReleaseTest, ::testing::ValuesIn(kHelmMajors), HelmName);

}  // namespace
}  // namespace verdaline::realhelm
