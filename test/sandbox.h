// A sandbox for tests of the built plugin binary. It runs a program (by
// default a copy of the built plugin) in a private mount namespace in which
// /usr/bin/helm is a scripted stand-in (test/fake_helm.cpp) or absent, and
// /root is a scratch folder, so that nothing touches the real /usr/bin or
// /root. It collects the program's exit status, its standard output and
// standard error, and a record of every helm call.
//
// As root the sandbox makes a mount namespace only; as another user it makes
// a user namespace too. Where neither can be had, tests skip:
//
//   TEST(Upgrade, PassesTheRelease) {
//     SANDBOX_OR_SKIP();
//     Sandbox sb;
//     Options opts;
//     opts.env = {Env("PLUGIN_MODE", "upgrade")};
//     opts.helm = {{.when = "upgrade", .exitCode = 1, .err = "boom\n"}};
//     Outcome o = sb.Run(opts);
//     ASSERT_EQ(o.calls.size(), 1u);
//   }
//
// The program runs as root of the namespace, in work(), with only the given
// environment, standard input from /dev/null, standard output and error into
// separate files, umask 022, no signal blocked or ignored, and helm (if
// present) as /usr/bin/helm beside its conf /usr/bin/fake-helm.conf.
//
// With Options::realHelm the stand-in becomes a thin wrapper: it records each
// call as usual and then, unless a rule answers the call, execs the real helm
// with the same arguments, environment and descriptors (test/real_helm.h).
//
// A failure of the sandbox itself (a mount, a setup command, starting the
// program) is reported as a test failure naming the step, never as an exit
// status of the program.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/file.h"

namespace verdaline::sandbox {

// Every member has an initializer, so designated initializers may leave any
// out without -Wmissing-field-initializers.

/// A file as seen at one moment.
struct FileSnapshot {
  bool exists = false;    ///< whether the path existed
  std::string content{};  ///< a regular file's bytes, or a folder's entry names sorted, one a line
  unsigned mode = 0;      ///< permission bits (st_mode & 07777)
};

/// One call of the stand-in helm, as it saw it.
struct HelmCall {
  std::string argv0{};                             ///< argv[0]
  std::vector<std::string> args{};                 ///< argv[1..] exactly as received
  std::string cwd{};                               ///< working directory
  bool stdinIsDevNull = false;                     ///< fd 0 is /dev/null
  std::string stdinData{};                         ///< what arrived on fd 0, read to its end when a pipe
  std::string stdoutKind{};                        ///< fd 1: "file", "pipe", "devnull", "char", "other" or "closed"
  std::string stderrKind{};                        ///< fd 2, the same way
  bool stdoutShared = false;                       ///< fd 1 is the program's own standard output
  bool stderrShared = false;                       ///< fd 2 is the program's own standard error
  std::vector<int> blockedSignals{};               ///< signals (1..31) blocked when helm started
  std::vector<int> ignoredSignals{};               ///< signals (1..31) ignored when helm started
  std::vector<std::string> env{};                  ///< NAME=value entries, in the order received
  std::map<std::string, FileSnapshot> captured{};  ///< capture path -> snapshot at call time
  pid_t pid = 0;                                   ///< process id of this helm
};

/// How the stand-in answers a call. The first rule whose `when` occurs in the
/// call's arguments joined by single blanks applies; with none, helm prints
/// nothing and exits 0, or the real helm runs where Options::realHelm is set.
struct HelmRule {
  std::string when{};          ///< text to find in the joined arguments; empty matches every call
  int exitCode = 0;            ///< exit status, when neither `signal` nor `waitForSignal`
  int signal = 0;              ///< if set, helm kills itself with this signal
  bool coreDump = false;       ///< with `signal`: allow a core dump (else RLIMIT_CORE is 0)
  bool waitForSignal = false;  ///< log "ready", wait for SIGTERM/SIGINT/SIGHUP, log "signal N", die by it
  bool catchSignal = false;    ///< with `waitForSignal`: exit with `exitCode` on the signal instead of dying by it
  std::string out{};           ///< printed to standard output first
  std::string err{};           ///< printed to standard error first
};

/// What to run and in which surroundings.
struct Options {
  std::vector<std::string> env{};                  ///< the program's whole environment, NAME=value
  bool helmPresent = true;                         ///< false: /usr/bin/helm does not exist
  std::vector<HelmRule> helm{};                    ///< behaviour of the stand-in
  /// Host path of a program put at /usr/bin/helm in place of the stand-in,
  /// which then records no calls and `helm` and `realHelm` are unused.
  std::string helmProgram{};
  std::string realHelm{};                          ///< host path of a real helm for the calls no rule answers
  /// Paths, as the program sees them, to snapshot at each helm call; "$NAME"
  /// snapshots the file that helm's environment variable NAME names.
  std::vector<std::string> capture{};
  std::map<std::string, std::string> rootFiles{};  ///< files made under /root first, path relative to /root
  std::map<std::string, std::string> workFiles{};  ///< files made in the working directory first (".env")
  /// sh commands run inside the namespace just before the program starts, in
  /// the working directory, with $ROOT, $WORK and $TMP naming the folders as
  /// seen there (mkfifo, mount -t tmpfs, chmod ...). A non-zero exit is a
  /// set-up failure.
  std::string setup{};
  std::string program{};            ///< path to run, as seen inside; empty: a copy of the built plugin
  std::vector<std::string> args{};  ///< arguments after argv[0] (the program's path)
  /// true: the program writes to the caller's standard output and error,
  /// and Outcome::out and Outcome::err stay empty.
  bool passOutput = false;
  /// Longest the program may run before Wait ends it and fails the test;
  /// zero: no limit, and Wait blocks until the program ends.
  std::chrono::seconds timeLimit{120};
};

/// What a run produced.
struct Outcome {
  int exitStatus = -1;                 ///< exit status, or -1 if the program died by a signal
  int termSignal = 0;                  ///< the signal it died by, or 0
  std::string out{};                   ///< its standard output
  std::string err{};                   ///< its standard error
  std::vector<HelmCall> calls{};       ///< every helm call, in order
  std::vector<std::string> helmLog{};  ///< "ready" and "signal N" lines of the stand-in, in order
  std::string setupError{};            ///< why the program could not be started; empty if it ran
  long maxRssKiB = 0;                  ///< the program's peak resident set size, its helm calls' included
};

/// "name=value".
std::string Env(const std::string& name, const std::string& value);

/// The file or folder at host path `path` now.
FileSnapshot Inspect(const std::string& path);

/// The entry names of the folder at host path `path`, sorted; empty if none.
std::vector<std::string> ListDir(const std::string& path);

/// A scratch folder under /tmp, removed with everything in it at the end, in
/// which programs are run. A sandbox can run several programs one after
/// another; /root, the working directory and TMPDIR keep their files.
class Sandbox {
 public:
  class Running;

  /// Why programs cannot be sandboxed here, or nullopt when they can. Tried
  /// once per process.
  static std::optional<std::string> Unavailable();

  /// Makes a fresh scratch folder under /tmp.
  Sandbox();
  /// Ends stand-ins left waiting and removes the scratch folder.
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  /// Host path of the folder the program sees as /root.
  const std::string& Root() const { return root_; }
  /// Host path of the program's working directory (the same path inside).
  const std::string& Work() const { return work_; }
  /// Host path of a folder for TMPDIR (the same path inside).
  const std::string& Tmp() const { return tmp_; }

  /// The file the program sees as /root/`relative`, now.
  FileSnapshot RootFile(const std::string& relative) const { return Inspect(root_ + "/" + relative); }

  /// Runs the program to its end.
  Outcome Run(const Options& opts);
  /// Starts the program and returns at once, for tests that signal it.
  Running Start(const Options& opts);
  /// Starts the program as Start does, but leaves a set-up failure to the
  /// caller in Outcome::setupError instead of failing the test.
  Running TryStart(const Options& opts);

 private:
  /// The path, the same inside and out, at which the real helm at host path
  /// `host` can be run; linked or copied there once per sandbox.
  base::Result<std::string> placeRealHelm(const std::string& host);

  std::string dir_, root_, work_, tmp_;
  int runs_ = 0;  ///< runs so far; run N keeps its files in dir_/run-N
};

/// A program started by Sandbox::Start. It must not outlive its sandbox; if
/// not waited for, it is killed when destroyed.
class Sandbox::Running {
 public:
  Running(Running&& other) noexcept;
  Running& operator=(Running&&) = delete;
  ~Running();

  /// The program's process id, or -1 if it could not be started.
  pid_t Pid() const { return pid_; }
  /// Waits until the stand-in has logged one more "ready" than earlier calls
  /// saw; false if `limit` passes or the program ends first.
  bool WaitForHelmReady(std::chrono::milliseconds limit);
  /// Waits until the FIFO at host path `fifo` has a reader, by opening it
  /// for writing, and returns that writing end: while it is open, the
  /// reader's reads block; write to it or drop it (end of file) to let the
  /// reader go on. nullopt if `limit` passes or the program ends first.
  std::optional<base::File> WaitForReader(const std::string& fifo, std::chrono::milliseconds limit);
  /// Sends `sig` to the program.
  void Signal(int sig);
  /// Whether the program has ended (or never started); reaps it if it has.
  bool Ended();
  /// Waits for the program to end and collects everything.
  Outcome Wait();

 private:
  friend class Sandbox;
  Running() = default;
  /// Collects the program's status if it has ended, or waits for its end
  /// when `block`; whether it has ended.
  bool reap(bool block);

  pid_t pid_ = -1;
  std::chrono::seconds limit_{0};
  std::optional<int> status_;
  long maxRssKiB_ = 0;
  std::string runDir_, outId_, errId_, setupError_;
  size_t readySeen_ = 0;
};

/// Whether an unavailable sandbox fails the test instead of skipping it: when
/// VERDALINE_REQUIRE_SANDBOX is set, or CI=true.
bool SandboxRequired();

}  // namespace verdaline::sandbox

/// Skips the current test, with the reason, when programs cannot be
/// sandboxed here; fails it instead where SandboxRequired().
#define SANDBOX_OR_SKIP()                                           \
  do {                                                              \
    if (auto why_ = ::verdaline::sandbox::Sandbox::Unavailable()) { \
      if (::verdaline::sandbox::SandboxRequired()) FAIL() << *why_; \
      GTEST_SKIP() << *why_;                                        \
    }                                                               \
  } while (0)
