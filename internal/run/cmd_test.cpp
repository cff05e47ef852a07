#include "internal/run/cmd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/file.h"

namespace verdaline::run {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::unique_ptr<cmd> sh(const std::string& script) { return NewExecCmd("/bin/sh", {"-c", script}); }

// Whether a vfork child shares the parent's memory, as the runner relies on to
// learn why a child could not start. QEMU's user-mode emulation (where the
// arm64 tests run) carries out vfork as fork: there a start failure reads as
// the child's exit status 127.
bool vforkSharesMemory() {
  volatile int shared = 0;
  pid_t p = ::vfork();
  if (p == 0) {
    shared = 1;
    ::_exit(0);
  }
  if (p > 0) ::waitpid(p, nullptr, 0);
  return shared == 1;
}

constexpr const char* kNoSharedVfork =
    "vfork does not share memory here (QEMU user-mode emulation), so no error before the exec "
    "reaches the parent";

TEST(ExecCmdTest, ErrorsNameExitStatusSignalAndStartFailure) {
  struct Case {
    std::string script;
    std::string message;
  } cases[] = {
      {"exit 0", ""},
      {"exit 2", "exit status 2"},
      {"kill -TERM $$", "signal: terminated"},
      {"kill -KILL $$", "signal: killed"},
      {"kill -INT $$", "signal: interrupt"},
  };
  for (const auto& c : cases) {
    auto r = sh(c.script);
    EXPECT_EQ(r->Run().message(), c.message) << c.script;
    ASSERT_NE(r->ProcessState(), nullptr);
  }
  if (!vforkSharesMemory()) GTEST_SKIP() << kNoSharedVfork;
  auto missing = NewExecCmd("/nonexistent/helm", {"help"});
  EXPECT_EQ(missing->Run().message(), "fork/exec /nonexistent/helm: no such file or directory");
  EXPECT_FALSE(missing->Process().has_value());
}

// Linux wait statuses, made by hand: the low seven bits the signal, bit 7
// the core dump, the next byte the exit status.
TEST(ExitStateTest, StringNamesTheExitStatusTheSignalAndACoreDump) {
  struct Case {
    int waitStatus;
    std::string want;
  } cases[] = {
      {0, "exit status 0"},
      {2 << 8, "exit status 2"},
      {255 << 8, "exit status 255"},
      {SIGSEGV, "signal: segmentation fault"},
      {SIGSEGV | 0x80, "signal: segmentation fault (core dumped)"},
      {SIGABRT | 0x80, "signal: aborted (core dumped)"},
      {SIGKILL, "signal: killed"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExitState(1, c.waitStatus).String(), c.want) << c.waitStatus;
}

// Whether the system writes a core is learnt from a child of the test's own
// that dies the same way, reaped by the test rather than by the runner.
TEST(ExecCmdTest, CoreDumpIsNamed) {
  // The core file, if the system writes one, lands in a folder of the test's own.
  char dir[] = "/tmp/verdaline-core-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string script = "ulimit -c unlimited 2>/dev/null; kill -SEGV $$";
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chdir(dir) == 0) ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  const bool dumps = WCOREDUMP(status);

  auto r = sh(script);
  r->Dir(dir);
  base::Status s = r->Run();
  auto never = sh("ulimit -c 0; kill -SEGV $$");
  never->Dir(dir);
  base::Status without = never->Run();
  ASSERT_EQ(std::system((std::string("rm -rf ") + dir).c_str()), 0);
  EXPECT_EQ(s.message(), dumps ? "signal: segmentation fault (core dumped)" : "signal: segmentation fault");
  EXPECT_EQ(without.message(), "signal: segmentation fault");
}

TEST(ExecCmdTest, StringShowsArgumentsUnquoted) {
  auto r = NewExecCmd("/usr/bin/helm", {"--namespace", "my ns", "help"});
  EXPECT_EQ(r->String(), "/usr/bin/helm --namespace my ns help");
}

TEST(ExecCmdTest, ArgumentsReachTheChildWhole) {
  auto r = NewExecCmd("/bin/sh", {"-c", "printf '[%s]' \"$@\"", "argv0", "a b", "", "$(x);`y`", "-n"});
  Captured got = r->Output();
  ASSERT_TRUE(got.status.ok()) << got.status.message();
  EXPECT_EQ(got.bytes, "[a b][][$(x);`y`][-n]");
}

TEST(ExecCmdTest, StdinIsTheNullDeviceByDefault) {
  auto r = sh("cat; test -c /dev/stdin && echo null");
  Captured got = r->Output();
  ASSERT_TRUE(got.status.ok());
  EXPECT_EQ(got.bytes, "null\n");
}

TEST(ExecCmdTest, InMemoryStreamsAreDrainedWithoutDeadlock) {
  // Both outputs are far larger than a pipe's buffer.
  auto r = sh("head -c 1000000 /dev/zero | tr '\\0' o; head -c 1000000 /dev/zero | tr '\\0' e >&2; cat");
  base::StringOutput out, err;
  std::string input(300000, 'i');
  base::StringInput in(input);
  r->Stdout(&out);
  r->Stderr(&err);
  r->Stdin(&in);
  ASSERT_TRUE(r->Run().ok());
  EXPECT_EQ(out.str().size(), 1000000u + input.size());
  EXPECT_EQ(out.str().substr(1000000), input);
  EXPECT_EQ(err.str(), std::string(1000000, 'e'));
}

TEST(ExecCmdTest, CombinedOutputKeepsTheOrder) {
  Captured got = sh("echo one; echo two >&2; echo three")->CombinedOutput();
  ASSERT_TRUE(got.status.ok());
  EXPECT_EQ(got.bytes, "one\ntwo\nthree\n");
  Captured failed = sh("echo partial; exit 3")->Output();
  EXPECT_EQ(failed.bytes, "partial\n");
  EXPECT_EQ(failed.status.message(), "exit status 3");
}

// A captured output keeps at most kMaxCapturedOutput bytes. A child that
// writes more is drained to its end, so it is never left blocked, and the run
// fails with a message that names the bound, even though the child succeeded.
TEST(ExecCmdTest, ACapturedOutputHasABound) {
  const size_t limit = kMaxCapturedOutput;
  struct Case {
    std::string what;
    size_t bytes;
    bool combined;
  } cases[] = {
      {"exactly the bound", limit, false},
      {"one byte more", limit + 1, false},
      {"far more, standard error included", 3 * limit, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = sh(fmt::format("head -c {} /dev/zero; echo done >&2", c.bytes));
    base::StringOutput err;
    if (!c.combined) r->Stderr(&err);
    Captured got = c.combined ? r->CombinedOutput() : r->Output();
    bool over = c.bytes > limit;
    EXPECT_EQ(got.tooLong, over);
    EXPECT_EQ(got.bytes.size(), std::min(c.bytes, limit));
    EXPECT_EQ(got.status.message(), over ? fmt::format("the output of /bin/sh is longer than {} bytes", limit) : "");
    ASSERT_NE(r->ProcessState(), nullptr);
    EXPECT_TRUE(r->ProcessState()->Success()) << "the child wrote everything and ended";
    if (!c.combined) {
      EXPECT_EQ(err.str(), "done\n");
    }
  }
}

// A child that ends without reading its input, leaving a child of its own
// that holds its pipes: the runner stops feeding when the child ends, keeps
// what the child wrote, and does not wait for the other holder, which is
// still running when Run returns.
TEST(ExecCmdTest, TheRunEndsWithTheChildNotWithOtherHoldersOfItsPipes) {
  int probe = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
  if (probe < 0) GTEST_SKIP() << "no pidfd_open here, so the runner cannot learn that the child ended";
  ::close(probe);
  char dir[] = "/tmp/cmd_test_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string pidFile = std::string(dir) + "/pid";
  for (bool combined : {false, true}) {
    SCOPED_TRACE(combined ? "output and error in one pipe" : "output and error apart");
    auto r = sh("echo before; echo err >&2; sleep 20 & echo $! > " + pidFile + "; exit 0");
    std::string password(1 << 20, 'p');  // far more than a pipe holds
    base::StringInput in(password);
    base::StringOutput out, err;
    r->Stdin(&in);
    r->Stdout(&out);
    r->Stderr(combined ? static_cast<base::OutputStream*>(&out) : &err);
    base::Status s = r->Run();
    EXPECT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(out.str(), combined ? "before\nerr\n" : "before\n");
    EXPECT_EQ(err.str(), combined ? "" : "err\n");
    base::Result<std::string> pid = base::ReadFile(pidFile);
    ASSERT_TRUE(pid.ok()) << pid.status().message();
    pid_t holder = std::stoi(*pid);
    // Its state in /proc: still there, and not a zombie.
    base::Result<std::string> stat = base::ReadFile(fmt::format("/proc/{}/stat", holder));
    ASSERT_TRUE(stat.ok()) << "the run waited for the child of the child";
    std::string_view fields = std::string_view(*stat).substr(stat->rfind(')') + 1);
    EXPECT_THAT(fields.substr(0, 3), ::testing::AnyOf(" R ", " S ")) << "the run waited for the child of the child";
    ::kill(holder, SIGKILL);
  }
  ::unlink(pidFile.c_str());
  ::rmdir(dir);
}

TEST(ExecCmdTest, FileStreamsAreHandedToTheChildDirectly) {
  char path[] = "/tmp/verdaline-cmd-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  base::FdOutput file(fd);
  auto r = sh("readlink /proc/self/fd/1");
  r->Stdout(&file);
  ASSERT_TRUE(r->Run().ok());
  ::close(fd);
  std::string content(256, '\0');
  int rd = ::open(path, O_RDONLY);
  content.resize(static_cast<size_t>(::read(rd, content.data(), content.size())));
  ::close(rd);
  ::unlink(path);
  EXPECT_EQ(content, std::string(path) + "\n");
}

TEST(ExecCmdTest, DirEnvAndExtraFiles) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto r = sh("pwd; echo \"$ONLY\"; env | wc -l; echo extra >&3");
  r->Dir("/tmp");
  r->Env(std::vector<std::string>{"ONLY=me"});
  r->ExtraFiles({fds[1]});
  Captured got = r->Output();
  ::close(fds[1]);
  ASSERT_TRUE(got.status.ok()) << got.status.message();
  EXPECT_THAT(got.bytes, ::testing::StartsWith("/tmp\nme\n"));
  char buf[16] = {};
  EXPECT_EQ(::read(fds[0], buf, sizeof buf), 6);
  EXPECT_STREQ(buf, "extra\n");
  ::close(fds[0]);
}

TEST(ExecCmdTest, PipesStartAndWait) {
  auto r = sh("read line; echo \"got $line\"; echo err >&2");
  auto in = r->StdinPipe();
  auto out = r->StdoutPipe();
  auto err = r->StderrPipe();
  ASSERT_TRUE(in.ok() && out.ok() && err.ok());
  ASSERT_TRUE(r->Start().ok());
  EXPECT_TRUE(r->Process().has_value());
  EXPECT_EQ(r->Start().message(), "exec: already started");
  ASSERT_TRUE((*in)->Write("hello\n").ok());
  ASSERT_TRUE((*in)->Close().ok());
  std::string got;
  char buf[64];
  for (;;) {
    auto n = (*out)->Read(buf);
    ASSERT_TRUE(n.ok());
    if (*n == 0) break;
    got.append(buf, *n);
  }
  EXPECT_EQ(got, "got hello\n");
  EXPECT_TRUE(r->Wait().ok());
  EXPECT_EQ(r->Wait().message(), "exec: Wait was already called");
  EXPECT_EQ(r->ProcessState()->ExitCode(), 0);
  EXPECT_EQ(sh("true")->Wait().message(), "exec: not started");
}

TEST(ExecCmdTest, WritingToAStdinPipeNobodyReadsFailsWithoutSigpipe) {
  auto r = sh("exit 0");
  auto in = r->StdinPipe();
  ASSERT_TRUE(in.ok());
  ASSERT_TRUE(r->Start().ok());
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(*r->Process()), &info, WEXITED | WNOWAIT), 0);
  base::Status s = (*in)->Write("nobody reads this\n");
  EXPECT_EQ(s.message(), "write stdin pipe: broken pipe");
  EXPECT_TRUE(r->Wait().ok());
}

TEST(ExecCmdTest, ChildStartsWithSignalsAtTheirDefaults) {
  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &saved), 0);
  Captured got = NewExecCmd("/bin/grep", {"-E", "^Sig(Ign|Blk)", "/proc/self/status"})->Output();
  ::sigaction(SIGPIPE, &saved, nullptr);
  ASSERT_TRUE(got.status.ok()) << got.status.message();
  EXPECT_EQ(got.bytes, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST(ExecCmdTest, FailuresBeforeTheExecAreStartFailures) {
  if (!vforkSharesMemory()) GTEST_SKIP() << kNoSharedVfork;
  auto noDir = NewExecCmd("/bin/true", {});
  noDir->Dir("/nonexistent-dir");
  EXPECT_EQ(noDir->Run().message(), "fork/exec /bin/true: no such file or directory");
  EXPECT_FALSE(noDir->Process().has_value());
  char path[] = "/tmp/verdaline-noexec-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  auto notExecutable = NewExecCmd(path, {});
  EXPECT_EQ(notExecutable->Run().message(), std::string("fork/exec ") + path + ": permission denied");
  ::unlink(path);
}

TEST(ExecCmdTest, SysProcAttrStartsANewProcessGroup) {
  auto r = sh("ps -o pgid= -p $$ | tr -d ' '; echo $$");
  r->SysProcAttr({.setpgid = true, .pgid = 0, .setsid = false});
  Captured got = r->Output();
  ASSERT_TRUE(got.status.ok());
  size_t nl = got.bytes.find('\n');
  EXPECT_EQ(got.bytes.substr(0, nl + 1), got.bytes.substr(nl + 1));
}

TEST(ExecCmdTest, FailedSinkIsReportedAfterASuccessfulExit) {
  struct Failing : base::OutputStream {
    base::Status Write(std::string_view) override { return base::Status::Error("disk full"); }
  } sink;
  auto r = sh("echo hi");
  r->Stdout(&sink);
  EXPECT_EQ(r->Run().message(), "disk full");
}

struct Recorded {
  std::string path;
  std::vector<std::string> args;
};

// Replaces the runner factory for one test and puts it back afterwards.
class FactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = command;
    command = [this](std::string path, std::vector<std::string> args) {
      calls_.push_back({path, args});
      return NewExecCmd("/bin/true", std::move(args));
    };
  }
  void TearDown() override { command = saved_; }
  CommandFactory saved_;
  std::vector<Recorded> calls_;
};

// The factory's runner prints its arguments to standard output and a line to
// standard error, so that running it shows where each stream was bound.
TEST_F(FactoryTest, NewHelmCommandBindsStreamsAndTracesWithDebug) {
  command = [this](std::string path, std::vector<std::string> args) {
    calls_.push_back({path, args});
    std::vector<std::string> script = {"-c", "echo \"$@\"; echo err >&2", "sh"};
    script.insert(script.end(), args.begin(), args.end());
    return NewExecCmd("/bin/sh", std::move(script));
  };
  base::StringOutput out, err;
  config quiet{false, "", &out, &err};
  auto r = newHelmCommand(quiet, {"help"});
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].path, "/usr/bin/helm");
  EXPECT_THAT(calls_[0].args, ElementsAre("help"));
  EXPECT_EQ(err.str(), "") << "nothing is traced without debug";
  ASSERT_TRUE(r->Run().ok());
  EXPECT_EQ(out.str(), "help\n");
  EXPECT_EQ(err.str(), "err\n");

  base::StringOutput loudOut, loudErr;
  config loud{true, "prod", &loudOut, &loudErr};
  auto flags = loud.globalFlags();
  flags.push_back("help");
  r = newHelmCommand(loud, flags);
  EXPECT_EQ(loudErr.str(), "Generated command: '/bin/sh -c echo \"$@\"; echo err >&2 sh --debug --namespace prod help'\n");
  ASSERT_TRUE(r->Run().ok());
  EXPECT_EQ(loudOut.str(), "--debug --namespace prod help\n");
  EXPECT_EQ(out.str(), "help\n") << "the second runner is bound to its own streams";
}

}  // namespace
}  // namespace verdaline::run
