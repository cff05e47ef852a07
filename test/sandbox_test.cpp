// Tests of the sandbox and the stand-in helm themselves, with /bin/sh or the
// stand-in itself in the plugin's place.
#include "test/sandbox.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "internal/base/file.h"
#include "internal/base/scoped_temp_dir.h"
#include "internal/run/cmd.h"

namespace verdaline::sandbox {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::chrono::seconds kPatience(30);

/// Options running `script` with /bin/sh in the plugin's place.
Options shellOptions(const std::string& script, std::vector<std::string> args = {}) {
  Options opts;
  opts.program = "/bin/sh";
  opts.args = {"-c", script, "sh"};
  opts.args.insert(opts.args.end(), args.begin(), args.end());
  opts.env = {Env("PATH", "/usr/bin:/bin")};
  return opts;
}

/// Writes a new file at `path` with `mode`.
base::Status writeFile(const std::string& path, std::string_view content, int mode) {
  base::Result<base::File> f = base::File::Open(path, O_WRONLY | O_CREAT | O_EXCL, mode);
  if (!f.ok()) return f.status();
  if (base::Status s = f->Write(content); !s.ok()) return s;
  return f->Close();
}

/// Options running the stand-in helm itself as the program.
Options helmAsProgram(std::vector<HelmRule> rules) {
  Options opts;
  opts.program = "/usr/bin/helm";
  opts.helm = std::move(rules);
  return opts;
}

TEST(SandboxHelm, RecordsArgumentsExactly) {
  SANDBOX_OR_SKIP();
  const std::vector<std::string> odd = {
      "a b",          "it's \"quoted\"", "",          "-leading",
      "--flag=x y",   "line\nbreak",     "tab\there", "\\n",
      "\x01\x7f\xff", "3 5\nxx\n",       "end 0",     std::string(100000, 'x'),
  };
  Sandbox sb;
  Outcome o = sb.Run(shellOptions("/usr/bin/helm \"$@\"; /usr/bin/helm; cd / && helm version", odd));
  ASSERT_EQ(o.calls.size(), 3u) << o.err;
  EXPECT_EQ(o.calls[0].argv0, "/usr/bin/helm");
  EXPECT_EQ(o.calls[0].args, odd);
  EXPECT_TRUE(o.calls[1].args.empty());
  EXPECT_EQ(o.calls[2].argv0, "helm");
  EXPECT_THAT(o.calls[2].args, ElementsAre("version"));
}

/// Puts a pipe on this process's standard input while it lives, so that a
/// program that merely inherited standard input would not have /dev/null.
class PipeOnStdin {
 public:
  PipeOnStdin() {
    int p[2];
    if (pipe(p) != 0 || dup2(p[0], 0) < 0) ADD_FAILURE() << "cannot put a pipe on standard input";
    close(p[0]);
    writer_ = p[1];
  }
  ~PipeOnStdin() {
    dup2(saved_, 0);
    close(saved_);
    close(writer_);
  }

 private:
  int saved_ = dup(0);
  int writer_ = -1;
};

TEST(SandboxHelm, RecordsWorkingDirectoryAndStandardDescriptors) {
  SANDBOX_OR_SKIP();
  Sandbox sb;
  PipeOnStdin stdinPipe;
  Outcome o =
      sb.Run(shellOptions("pwd; helm; helm < /etc/hostname; helm > /root/out 2>&1; helm | cat; cd /usr && helm 2>/dev/null"));
  ASSERT_EQ(o.calls.size(), 5u) << o.err;
  EXPECT_EQ(o.out, sb.Work() + "\n");

  const HelmCall& plain = o.calls[0];
  EXPECT_EQ(plain.cwd, sb.Work());
  EXPECT_TRUE(plain.stdinIsDevNull);
  EXPECT_EQ(plain.stdoutKind, "file");
  EXPECT_TRUE(plain.stdoutShared);
  EXPECT_TRUE(plain.stderrShared);

  EXPECT_FALSE(o.calls[1].stdinIsDevNull);
  EXPECT_FALSE(o.calls[2].stdoutShared);
  EXPECT_FALSE(o.calls[2].stderrShared);
  EXPECT_EQ(o.calls[2].stdoutKind, "file");
  EXPECT_EQ(o.calls[3].stdoutKind, "pipe");
  EXPECT_TRUE(o.calls[3].stderrShared);
  EXPECT_EQ(o.calls[4].cwd, "/usr");
  EXPECT_TRUE(o.calls[4].stdoutShared);
  EXPECT_EQ(o.calls[4].stderrKind, "devnull");
}

TEST(SandboxHelm, ProgramGetsExactlyTheGivenEnvironment) {
  SANDBOX_OR_SKIP();
  Sandbox sb;
  Options opts = helmAsProgram({});
  opts.env = {Env("B", "2"), Env("A", "1"), Env("EMPTY", ""), Env("MULTI", "x\ny"), Env("EQ", "a=b"), "NO_EQUALS"};
  Outcome o = sb.Run(opts);
  ASSERT_EQ(o.calls.size(), 1u) << o.err;
  EXPECT_EQ(o.calls[0].env, opts.env);
  EXPECT_EQ(o.exitStatus, 0);

  opts.env.clear();
  o = sb.Run(opts);
  ASSERT_EQ(o.calls.size(), 1u) << o.err;
  EXPECT_TRUE(o.calls[0].env.empty());
}

TEST(SandboxHelm, ProgramStartsWithCleanSignalsAndUmask) {
  SANDBOX_OR_SKIP();
  // What this test process blocks or ignores must not reach the program.
  sigset_t usr1, savedMask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, &savedMask);
  struct sigaction ignore {
  }, savedPipe{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &savedPipe);
  mode_t savedUmask = umask(077);
  Sandbox sb;
  Outcome direct = sb.Run(helmAsProgram({}));
  Outcome shell = sb.Run(shellOptions("trap '' HUP; helm; umask"));
  umask(savedUmask);
  sigaction(SIGPIPE, &savedPipe, nullptr);
  sigprocmask(SIG_SETMASK, &savedMask, nullptr);

  ASSERT_EQ(direct.calls.size(), 1u) << direct.err;
  EXPECT_TRUE(direct.calls[0].blockedSignals.empty());
  EXPECT_TRUE(direct.calls[0].ignoredSignals.empty());
  ASSERT_EQ(shell.calls.size(), 1u) << shell.err;
  EXPECT_THAT(shell.calls[0].ignoredSignals, ElementsAre(SIGHUP)) << "helm records what it inherits";
  EXPECT_EQ(shell.out, "0022\n");
}

struct EndCase {
  const char* name;
  HelmRule rule;
  int exitStatus;
  int termSignal;
};

TEST(SandboxHelm, RulesDecideOutputAndHowHelmEnds) {
  SANDBOX_OR_SKIP();
  const EndCase cases[] = {
      {"plain", {}, 0, 0},
      {"exit", {.exitCode = 3, .out = "to out\n", .err = "to err\n"}, 3, 0},
      {"kill", {.signal = SIGKILL, .out = "before\n"}, -1, SIGKILL},
      {"segv", {.signal = SIGSEGV, .coreDump = false}, -1, SIGSEGV},
      {"term", {.exitCode = 5, .signal = SIGTERM}, -1, SIGTERM},
  };
  Sandbox sb;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = sb.Run(helmAsProgram({c.rule}));
    EXPECT_EQ(o.exitStatus, c.exitStatus);
    EXPECT_EQ(o.termSignal, c.termSignal);
    EXPECT_EQ(o.out, c.rule.out);
    EXPECT_EQ(o.err, c.rule.err);
    EXPECT_EQ(o.calls.size(), 1u);
  }
}

TEST(SandboxHelm, FirstRuleMatchingTheJoinedArgumentsApplies) {
  SANDBOX_OR_SKIP();
  Sandbox sb;
  Options opts = shellOptions(
      "for c in 'repo add' 'upgrade rel ./chart' 'upgrade --install' version; do"
      "  helm $c; echo \" $?\"; done");
  opts.helm = {
      {.when = "upgrade rel", .exitCode = 4, .out = "release"},
      {.when = "upgrade", .exitCode = 2, .out = "upgrade"},
      {.when = "", .out = "any"},
  };
  Outcome o = sb.Run(opts);
  EXPECT_EQ(o.out, "any 0\nrelease 4\nupgrade 2\nany 0\n");
  EXPECT_EQ(o.calls.size(), 4u);

  opts.helm = {{.when = "lint", .exitCode = 1, .out = "lint"}};
  o = sb.Run(opts);
  EXPECT_EQ(o.out, " 0\n 0\n 0\n 0\n");
}

TEST(SandboxHelm, AbsentHelmLeavesTheRestOfUsrBin) {
  SANDBOX_OR_SKIP();
  Sandbox sb;
  Options opts = shellOptions(
      "test -e /usr/bin/helm || echo no helm; test -x /usr/bin/env && echo env;"
      " /usr/bin/helm; echo $?");
  opts.helmPresent = false;
  Outcome o = sb.Run(opts);
  EXPECT_EQ(o.out, "no helm\nenv\n127\n");
  EXPECT_TRUE(o.calls.empty());
  EXPECT_EQ(access("/usr/bin/helm", F_OK), -1) << "the real /usr/bin must stay without helm";
}

TEST(SandboxHelm, HelmProgramTakesTheStandInsPlace) {
  SANDBOX_OR_SKIP();
  base::ScopedTempDir dir;
  const std::string helm = (dir.Path() / "helm").string();
  ASSERT_TRUE(writeFile(helm, "#!/bin/sh\necho \"other helm $*\"\nexit 4\n", 0755).ok());
  Sandbox sb;
  Options opts = shellOptions("/usr/bin/helm a b; echo $?");
  opts.helmProgram = helm;
  opts.helm = {{.exitCode = 9, .out = "stand-in\n"}};
  Outcome o = sb.Run(opts);
  EXPECT_EQ(o.out, "other helm a b\n4\n") << o.err;
  EXPECT_TRUE(o.calls.empty());
}

TEST(SandboxFiles, RootIsTheScratchRoot) {
  SANDBOX_OR_SKIP();
  Sandbox sb;
  const std::string scratch = sb.Root().substr(0, sb.Root().rfind('/'));
  const std::string mark = "made-by-" + scratch.substr(scratch.rfind('/') + 1);
  Options opts = shellOptions("cat /root/.kube/config.tpl; cat .env; echo new > /root/" + mark + "; ls -a /root");
  opts.rootFiles = {{".kube/config.tpl", "tpl\n"}};
  opts.workFiles = {{".env", "A=1\n"}};
  Outcome o = sb.Run(opts);
  EXPECT_EQ(o.out, "tpl\nA=1\n.\n..\n.kube\n" + mark + "\n");
  EXPECT_EQ(sb.RootFile(mark).content, "new\n");
  EXPECT_EQ(access(("/root/" + mark).c_str(), F_OK), -1) << "the real /root must stay untouched";

  o = sb.Run(shellOptions("cat /root/" + mark));
  EXPECT_EQ(o.out, "new\n") << "files under /root stay for later runs";
}

TEST(SandboxFiles, CaptureSnapshotsFilesAtEachHelmCall) {
  SANDBOX_OR_SKIP();
  Sandbox sb;
  Options opts = shellOptions(
      "helm; printf 'v2\\0' > /root/.kube/config; chmod 400 /root/.kube/config;"
      " touch \"$TMPDIR/b\" \"$TMPDIR/a\"; helm; rm /root/.kube/config; helm");
  opts.env.push_back(Env("TMPDIR", sb.Tmp()));
  opts.rootFiles = {{".kube/config", "v1"}};
  opts.capture = {"/root/.kube/config", "/root/missing", sb.Tmp()};
  Outcome o = sb.Run(opts);
  ASSERT_EQ(o.calls.size(), 3u) << o.err;
  auto snap = [&](int call, const std::string& path) { return o.calls[call].captured.at(path); };

  EXPECT_TRUE(snap(0, "/root/.kube/config").exists);
  EXPECT_EQ(snap(0, "/root/.kube/config").content, "v1");
  EXPECT_EQ(snap(0, "/root/.kube/config").mode, 0644u);
  EXPECT_EQ(snap(0, sb.Tmp()).content, "");
  EXPECT_EQ(snap(1, "/root/.kube/config").content, std::string("v2\0", 3));
  EXPECT_EQ(snap(1, "/root/.kube/config").mode, 0400u);
  EXPECT_EQ(snap(1, sb.Tmp()).content, "a\nb\n");
  EXPECT_FALSE(snap(2, "/root/.kube/config").exists);
  for (int call = 0; call < 3; ++call) EXPECT_FALSE(snap(call, "/root/missing").exists);
}

TEST(SandboxSetup, SetupCommandsRunInsideTheNamespace) {
  SANDBOX_OR_SKIP();
  Sandbox sb;
  Options opts = shellOptions("head -c 65536 /dev/zero > /root/.kube/big 2>/dev/null || echo full; cat \"$TMPDIR/seen\"");
  opts.env.push_back(Env("TMPDIR", sb.Tmp()));
  opts.setup =
      "mkdir -p \"$ROOT/.kube\" && mount -t tmpfs -o size=4k tmpfs \"$ROOT/.kube\" &&"
      " echo \"$ROOT $WORK $TMP $(pwd)\" > \"$TMP/seen\"";
  Outcome o = sb.Run(opts);
  EXPECT_EQ(o.out, "full\n/root " + sb.Work() + " " + sb.Tmp() + " " + sb.Work() + "\n");
  EXPECT_TRUE(sb.RootFile(".kube").exists);
  EXPECT_FALSE(sb.RootFile(".kube/big").exists) << "the tmpfs stays inside the namespace";
}

TEST(SandboxSetup, SetUpFailuresAreReportedApartFromTheProgram) {
  SANDBOX_OR_SKIP();
  struct Case {
    const char* name;
    std::string setup, program, message;
  };
  const Case cases[] = {
      {"setup", "echo cannot do it >&2; exit 7", "/bin/sh", "setup commands exited with status 7:\ncannot do it\n"},
      {"exec", "", "/no/such/program", "start the program /no/such/program: no such file or directory"},
  };
  Sandbox sb;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options opts = shellOptions("echo ran > /root/ran");
    opts.program = c.program;
    opts.setup = c.setup;
    Outcome o;
    ::testing::TestPartResultArray failures;
    {
      ::testing::ScopedFakeTestPartResultReporter intercept(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
      o = sb.Run(opts);
    }
    ASSERT_EQ(failures.size(), 1);
    EXPECT_THAT(failures.GetTestPartResult(0).message(), HasSubstr("sandbox set-up failed: " + c.message));
    EXPECT_EQ(o.setupError, c.message);
    EXPECT_EQ(o.exitStatus, -1);
    EXPECT_EQ(o.termSignal, 0);
    EXPECT_FALSE(sb.RootFile("ran").exists);
  }
}

TEST(SandboxSignals, WaitingHelmLogsTheSignalItDiesBy) {
  SANDBOX_OR_SKIP();
  Sandbox sb;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    Sandbox::Running run = sb.Start(helmAsProgram({{.waitForSignal = true, .out = "waiting\n"}}));
    ASSERT_TRUE(run.WaitForHelmReady(kPatience));
    run.Signal(sig);
    Outcome o = run.Wait();
    EXPECT_EQ(o.termSignal, sig);
    EXPECT_EQ(o.out, "waiting\n");
    EXPECT_THAT(o.helmLog, ElementsAre("ready", "signal " + std::to_string(sig)));
    EXPECT_EQ(o.calls.size(), 1u);
  }
}

TEST(SandboxSignals, WaitForHelmReadyCountsEachCall) {
  SANDBOX_OR_SKIP();
  Sandbox sb;
  // Like a plugin, the shell passes SIGTERM on to the helm calls it waits for.
  Options opts = shellOptions(
      "trap 'kill -TERM $a $b' TERM; helm & a=$!; helm & b=$!;"
      " wait $a; wait $a; echo a=$?; wait $b; echo b=$?");
  opts.helm = {{.waitForSignal = true}};
  Sandbox::Running run = sb.Start(opts);
  ASSERT_TRUE(run.WaitForHelmReady(kPatience));
  ASSERT_TRUE(run.WaitForHelmReady(kPatience));
  EXPECT_FALSE(run.WaitForHelmReady(std::chrono::milliseconds(50))) << "only two calls wait";
  run.Signal(SIGTERM);
  Outcome o = run.Wait();
  EXPECT_EQ(o.exitStatus, 0) << o.err;
  EXPECT_EQ(o.out, "a=143\nb=143\n");
  EXPECT_THAT(o.helmLog, ElementsAre("ready", "ready", "signal 15", "signal 15"));
}

TEST(SandboxSignals, WaitForReaderHoldsTheFifoReaderUntilWritten) {
  SANDBOX_OR_SKIP();
  Sandbox sb;
  Options opts = shellOptions("cat /root/.kube/config.tpl; echo done");
  opts.setup = "mkdir -p \"$ROOT/.kube\" && mkfifo \"$ROOT/.kube/config.tpl\"";
  Sandbox::Running run = sb.Start(opts);
  std::optional<base::File> writer = run.WaitForReader(sb.Root() + "/.kube/config.tpl", kPatience);
  ASSERT_TRUE(writer.has_value());
  EXPECT_FALSE(run.Ended()) << "the reader waits while the writing end is open";
  ASSERT_TRUE(writer->Write("from the test\n").ok());
  writer.reset();
  Outcome o = run.Wait();
  EXPECT_EQ(o.out, "from the test\ndone\n");
}

bool gone(pid_t pid) {
  base::Result<std::string> stat = base::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  return !stat.ok() || stat->find(") Z ") != std::string::npos;
}

TEST(SandboxCleanUp, DestructionEndsLeftoverHelmAndRemovesTheScratchFolder) {
  SANDBOX_OR_SKIP();
  pid_t helm = 0;
  std::string scratch;
  {
    Sandbox sb;
    scratch = sb.Root().substr(0, sb.Root().rfind('/'));
    Options opts = shellOptions(
        "helm > \"$TMPDIR/started\" & while [ ! -s \"$TMPDIR/started\" ]; do sleep 0.01; done;"
        " mkdir -p /root/locked/deep && touch /root/locked/deep/f && chmod 0 /root/locked/deep /root/locked");
    opts.env.push_back(Env("TMPDIR", sb.Tmp()));
    opts.helm = {{.waitForSignal = true, .out = "started\n"}};
    Outcome o = sb.Run(opts);
    ASSERT_EQ(o.exitStatus, 0) << o.err;
    ASSERT_EQ(o.calls.size(), 1u);
    helm = o.calls[0].pid;
    EXPECT_FALSE(gone(helm)) << "helm outlives the program that started it";
  }
  EXPECT_EQ(access(scratch.c_str(), F_OK), -1);
  for (int i = 0; i < 3000 && !gone(helm); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(gone(helm));
}

// Run only as a child of NamespacesBlockedMeansSkipWithTheReason, where the
// sandbox cannot be had.
TEST(SandboxSkip, DISABLED_Target) {
  SANDBOX_OR_SKIP();
  FAIL() << "the sandbox claims to work without CAP_SYS_ADMIN";
}

TEST(SandboxSkip, NamespacesBlockedMeansSkipWithTheReason) {
  SANDBOX_OR_SKIP();
  Sandbox sb;
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self);
  ASSERT_GT(n, 0);
  // A copy under /tmp: the build tree may lie under /root.
  std::string copy = sb.Tmp() + "/binary_test";
  base::Result<std::string> bytes = base::ReadFile(std::string(self, static_cast<size_t>(n)));
  ASSERT_TRUE(bytes.ok());
  {
    base::Result<base::File> f = base::File::Open(copy, O_WRONLY | O_CREAT, 0755);
    ASSERT_TRUE(f.ok() && f->Write(*bytes).ok());
  }
  struct Case {
    std::vector<std::string> env;
    int exitStatus;
    const char* verdict;
  };
  const Case cases[] = {
      {{}, 0, "[  SKIPPED ] SandboxSkip.DISABLED_Target"},
      {{Env("VERDALINE_REQUIRE_SANDBOX", "1")}, 1, "[  FAILED  ] SandboxSkip.DISABLED_Target"},
      {{Env("CI", "true")}, 1, "[  FAILED  ] SandboxSkip.DISABLED_Target"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verdict);
    Options opts;
    // Without CAP_SYS_ADMIN, even as root, no mount namespace can be made.
    opts.program = "/usr/bin/setpriv";
    opts.args = {"--bounding-set=-all",
                 "--inh-caps=-all",
                 "--",
                 copy,
                 "--gtest_also_run_disabled_tests",
                 "--gtest_filter=SandboxSkip.DISABLED_Target"};
    opts.env = c.env;
    Outcome o = sb.Run(opts);
    EXPECT_EQ(o.exitStatus, c.exitStatus) << o.out << o.err;
    EXPECT_THAT(o.out, HasSubstr(c.verdict));
    EXPECT_THAT(o.out, HasSubstr("no private mount namespace here: unshare: operation not permitted"));
  }
}

TEST(SandboxRun, RunsOneProgramFromTheCommandLine) {
  SANDBOX_OR_SKIP();
  base::ScopedTempDir dir;
  const std::string helm = (dir.Path() / "helm").string(), tpl = (dir.Path() / "tpl").string();
  ASSERT_TRUE(writeFile(helm, "#!/bin/sh\necho \"noop $*\"\n", 0755).ok());
  ASSERT_TRUE(writeFile(tpl, "template\n", 0644).ok());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitStatus;
    std::string output;  // standard output and error together; a part of them for sandbox_run's own errors
  };
  const Case cases[] = {
      {"helm, root file, environment, status",
       {"--helm", helm, "--root-file", ".kube/config.tpl=" + tpl, "/bin/sh", "-c",
        "/usr/bin/helm x; cat /root/.kube/config.tpl; echo \"$MARK\"; echo err >&2; exit 3"},
       3,
       "noop x\ntemplate\nseen\nerr\n"},
      {"the stand-in by default", {"/bin/sh", "-c", "/usr/bin/helm version; echo $?"}, 0, "0\n"},
      {"death by a signal", {"/bin/sh", "-c", "kill -TERM $$"}, 128 + SIGTERM, ""},
      {"no program", {"--helm", helm}, 2, "sandbox_run: no PROGRAM given\n"},
      {"bad root file", {"--root-file", "nothing", "/bin/true"}, 2, "sandbox_run: --root-file takes REL=PATH"},
      {"missing program", {"/no/such"}, 125, "start the program /no/such: no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<run::cmd> cmd = run::NewExecCmd(SANDBOX_RUN_BIN, c.args);
    cmd->Env(std::vector<std::string>{"MARK=seen", "PATH=/usr/bin:/bin"});
    run::Captured got = cmd->CombinedOutput();
    ASSERT_NE(cmd->ProcessState(), nullptr) << got.status.message();
    EXPECT_EQ(cmd->ProcessState()->ExitCode(), c.exitStatus) << got.bytes;
    if (c.exitStatus == 2 || c.exitStatus == 125)
      EXPECT_THAT(got.bytes, HasSubstr(c.output));  // sandbox_run's own message
    else
      EXPECT_EQ(got.bytes, c.output);
  }
}

}  // namespace
}  // namespace verdaline::sandbox
