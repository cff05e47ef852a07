#include "test/sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string_view>
#include <thread>

#include "internal/base/oserror.h"
#include "internal/base/quote.h"
#include "internal/base/status.h"
#include "test/wire.h"

#ifndef VERDALINE_BIN
#error "VERDALINE_BIN must name the built plugin"
#endif
#ifndef FAKE_HELM_BIN
#error "FAKE_HELM_BIN must name the built stand-in helm"
#endif

namespace verdaline::sandbox {
namespace {

namespace fs = std::filesystem;
using base::Result;
using base::Status;

/// The stand-in's conf; `realHelm`, if not empty, is the helm it execs for
/// the calls no rule answers.
std::string conf(const std::string& log, const Options& opts, const std::string& realHelm) {
  std::string conf;
  PutField(conf, "log", log);
  if (!realHelm.empty()) PutField(conf, "exec", realHelm);
  for (const auto& path : opts.capture) PutField(conf, "capture", path);
  for (const auto& r : opts.helm) {
    // The empty "rule" field marks where a rule begins, since the keys after it repeat from rule
    // to rule.
    PutField(conf, "rule", "");
    PutField(conf, "when", r.when);
    PutField(conf, "out", r.out);
    PutField(conf, "err", r.err);
    PutField(conf, "exit", std::to_string(r.exitCode));
    PutField(conf, "signal", std::to_string(r.signal));
    PutField(conf, "core", r.coreDump ? "1" : "0");
    PutField(conf, "wait", r.waitForSignal ? "1" : "0");
    PutField(conf, "catch", r.catchSignal ? "1" : "0");
  }
  return conf;
}

// Reads integers separated by spaces: "13 17" gives {13, 17}. It stops at the first thing that is
// not an int, keeping what it has. std::from_chars skips no blanks itself, so a leading space
// would give an empty list.
std::vector<int> numbers(const std::string& text) {
  std::vector<int> nums;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    int n = 0;
    auto r = std::from_chars(p, end, n);
    if (r.ec != std::errc()) break;
    nums.push_back(n);
    p = r.ptr;
    while (p < end && *p == ' ') ++p;
  }
  return nums;
}

/// Reads the fields of one call record into `call`.
struct RecordReader {
  // Both ids are references, so the caller's strings must outlive the reader.
  const std::string& outId;  ///< "dev:ino" of the program's standard output
  const std::string& errId;  ///< "dev:ino" of the program's standard error
  HelmCall* call = nullptr;  ///< the call being read
  std::string capture{};     ///< the capture path that snapshot fields belong to
};

/// Applies one field of a call record; false for an unknown key.
bool applyField(RecordReader& reader, const std::string& key, const std::string& value) {
  using R = RecordReader&;
  using V = const std::string&;
  // The setters use call unchecked, so parseLog must have seen a "call" field first. "exists",
  // "mode" and "content" go to the path of the latest "capture" field, which therefore has to come
  // before them. "stdin-id" is listed with an empty setter because a key missing here makes the
  // whole log an error.
  static const std::map<std::string, void (*)(R, V)> setters = {
      {"argv0", [](R r, V v) { r.call->argv0 = v; }},
      {"arg", [](R r, V v) { r.call->args.push_back(v); }},
      {"cwd", [](R r, V v) { r.call->cwd = v; }},
      {"stdin", [](R r, V v) { r.call->stdinIsDevNull = v == "devnull"; }},
      {"stdin-id", [](R, V) {}},
      {"stdin-data", [](R r, V v) { r.call->stdinData = v; }},
      {"stdout", [](R r, V v) { r.call->stdoutKind = v; }},
      {"stdout-id", [](R r, V v) { r.call->stdoutShared = v == r.outId; }},
      {"stderr", [](R r, V v) { r.call->stderrKind = v; }},
      {"stderr-id", [](R r, V v) { r.call->stderrShared = v == r.errId; }},
      {"blocked", [](R r, V v) { r.call->blockedSignals = numbers(v); }},
      {"ignored", [](R r, V v) { r.call->ignoredSignals = numbers(v); }},
      {"env", [](R r, V v) { r.call->env.push_back(v); }},
      {"capture", [](R r, V v) { r.capture = v; }},
      {"exists", [](R r, V v) { r.call->captured[r.capture].exists = v == "1"; }},
      {"mode", [](R r, V v) { r.call->captured[r.capture].mode = static_cast<unsigned>(std::atoi(v.c_str())); }},
      {"content", [](R r, V v) { r.call->captured[r.capture].content = v; }},
  };
  auto it = setters.find(key);
  if (it == setters.end()) return false;
  it->second(reader, value);
  return true;
}

/// Reads the call log into `o`; `outId`/`errId` ("dev:ino") identify the
/// program's standard output and error.
Status parseLog(std::string_view log, const std::string& outId, const std::string& errId, Outcome& o) {
  RecordReader reader{outId, errId};
  std::string key, value;
  // NextField takes each field off the front of log, so bytes still there after the loop are a
  // field that was cut short.
  while (NextField(log, key, value)) {
    // These two are accepted both inside and outside a call record, and do not touch the call
    // being read.
    if (key == "ready" || key == "signal") {
      o.helmLog.push_back(value.empty() ? key : key + " " + value);
    } else if (key == "call") {
      // Growing the vector may move the earlier calls, but the pointer is replaced in the same
      // step, so no stale one is used.
      reader.call = &o.calls.emplace_back();
      reader.call->pid = static_cast<pid_t>(std::atoi(value.c_str()));
    } else if (key == "end" && reader.call) {
      reader.call = nullptr;
    } else if (!reader.call || !applyField(reader, key, value)) {
      return Status::Error("unexpected field " + base::Quote(key) + " in the helm call log");
    }
  }
  // Calls read before the error stay in o; the destructor of Sandbox relies on that when it looks
  // for processes to end.
  if (!log.empty() || reader.call) return Status::Error("the helm call log ends in the middle of a record");
  return Status();
}

// ---- Files on the host ----------------------------------------------------

std::string fileId(int fd) {
  // Device and inode together identify a file however it was opened, so equal ids mean that helm
  // wrote to the very file the program had. The result is empty if fstat fails.
  struct stat st {};
  if (fstat(fd, &st) != 0) return "";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

Status writeFile(const std::string& path, std::string_view content, int mode = 0644) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  if (ec) return base::PathError("mkdir", fs::path(path).parent_path().string(), ec.value());
  Result<base::File> f = base::File::Open(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (!f.ok()) return f.status();
  if (Status s = f->Write(content); !s.ok()) return s;
  // The status of the close is passed on, since a write error may show up only there.
  return f->Close();
}

Status copyExecutable(const std::string& from, const std::string& to) {
  Result<std::string> bytes = base::ReadFile(from);
  if (!bytes.ok()) return bytes.status();
  return writeFile(to, *bytes, 0755);
}

// An existing folder is an error too, so this is for paths that must be new.
Status makeDir(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) != 0) return base::PathError("mkdir", path, errno);
  return Status();
}

/// Removes `path` and everything below it, first giving its owner back the
/// rights that a run may have taken away.
void removeTree(const fs::path& path) {
  std::error_code ec;
  // symlink_status does not follow links: a link to a folder is removed itself, and the files it
  // points to are left alone.
  fs::file_status st = fs::symlink_status(path, ec);
  if (ec) return;
  if (fs::is_directory(st)) {
    // Without read, write and search rights on the folder, its entries could be neither listed nor
    // removed.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) removeTree(it->path());
  }
  // remove also returns false for a path that is already gone; ec is set only for a real error, so
  // only that fails the test.
  if (!fs::remove(path, ec) && ec) ADD_FAILURE() << "cannot remove " << path << ": " << ec.message();
}

/// NUL-terminated arguments for execve over `strings`, which must outlive them.
std::vector<char*> cStrings(std::vector<std::string>& strings) {
  // The pointers lead into the strings' own buffers, so the vector must not grow or change
  // afterwards. That is why TryStart() fills its stores completely before it calls this.
  std::vector<char*> ptrs;
  for (auto& s : strings) ptrs.push_back(s.data());
  ptrs.push_back(nullptr);
  return ptrs;
}

// ---- The child: namespace, mounts, setup, program ------------------------
// Made with system calls, not unshare(1) and a shell script: so the program
// gets exactly the given environment (env -i cannot pass an entry without
// "="), the pid the caller holds becomes the program's, and a failed step
// comes back over a pipe, apart from anything the program does.

/// The steps of the set-up in the child, for the report of a failure.
enum Step : int {
  kStdio,
  kUnshare,
  kSetgroups,
  kUidMap,
  kGidMap,
  kPrivate,
  kOverlay,
  kBindRoot,
  kSetupStart,
  kSetup,
  kChdir,
  kExec,
};

// The names follow the order of Step, so a new step needs its name at the same place: kUidMap is 3
// and names[3] is the uid_map text. The step arrives as a plain int from the pipe, hence the range
// check.
const char* stepName(int step) {
  static const char* const names[] = {
      "bind the standard descriptors", "unshare",
      "write /proc/self/setgroups",    "write /proc/self/uid_map",
      "write /proc/self/gid_map",      "make all mounts private",
      "mount the overlay on /usr/bin", "bind-mount the scratch root on /root",
      "start the setup commands",      "setup commands",
      "enter the working directory",   "start the program",
  };
  return step >= 0 && step <= kExec ? names[step] : "unknown step";
}

/// Everything the child needs, made before fork so that the child only makes
/// system calls.
struct ChildPlan {
  bool userNamespace = false;
  std::string uidMap, gidMap, overlay, root, work, program;
  std::vector<std::string> argvStore, envStore, setupArgvStore, setupEnvStore;
  // These point into the four stores above. A copied plan would still point into the old one, so
  // the plan is handed on by reference.
  std::vector<char*> argv, envp, setupArgv, setupEnvp;
  bool setup = false;
  int in = -1, out = -1, err = -1, setupLog = -1, report = -1;
};

// Sends step and detail as two ints in one write, the form TryStart() reads back. _exit skips the
// exit handlers and buffered output that the child inherited from the test process by fork.
[[noreturn]] void report(int fd, Step step, int detail) {
  int msg[2] = {step, detail};
  (void)!write(fd, msg, sizeof msg);
  _exit(127);
}

// The kernel takes a uid or gid map in a single write, so a short write counts as a failure and is
// not continued.
bool writeProc(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// Forks once more, because this process has to survive the shell to become the program itself. It
// runs after the mounts, so the commands see the overlay on /usr/bin and the scratch root on
// /root.
void runSetup(const ChildPlan& p) {
  pid_t pid = fork();
  if (pid < 0) report(p.report, kSetupStart, errno);
  if (pid == 0) {
    // Both outputs go to setup.log, which stepFailure() quotes if the commands fail.
    if (dup2(p.setupLog, 1) < 0 || dup2(p.setupLog, 2) < 0 || chdir(p.work.c_str()) != 0) _exit(126);
    execve("/bin/sh", p.setupArgv.data(), p.setupEnvp.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) report(p.report, kSetupStart, errno);
  }
  // The raw wait status is sent, not an errno: exit 3 arrives as 768, and waitText() turns it back
  // into "exited with status 3".
  if (status != 0) report(p.report, kSetup, status);
}

[[noreturn]] void child(const ChildPlan& p) {
  // Blocked and ignored signals survive execve, so those of the test process would otherwise reach
  // the program and spoil what is recorded about helm's.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < 32; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
  umask(022);
  // dup2 clears close-on-exec on the new descriptor, so 0, 1 and 2 stay open in the program.
  if (dup2(p.in, 0) < 0 || dup2(p.out, 1) < 0 || dup2(p.err, 2) < 0) report(p.report, kStdio, errno);
  // An ordinary user may not make a mount namespace alone; a user namespace made in the same call
  // grants the rights for it.
  if (unshare(CLONE_NEWNS | (p.userNamespace ? CLONE_NEWUSER : 0)) != 0) report(p.report, kUnshare, errno);
  if (p.userNamespace) {
    // Without rights in the parent namespace, the kernel refuses gid_map until setgroups is
    // denied, so this comes first.
    if (!writeProc("/proc/self/setgroups", "deny")) report(p.report, kSetgroups, errno);
    if (!writeProc("/proc/self/uid_map", p.uidMap)) report(p.report, kUidMap, errno);
    if (!writeProc("/proc/self/gid_map", p.gidMap)) report(p.report, kGidMap, errno);
  }
  // This must precede the mounts below: on a shared mount they would spread to the host.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) report(p.report, kPrivate, errno);
  // The run's upper folder lies over the host's /usr/bin, so helm is replaced while the other
  // programs remain, and changes land in the upper folder.
  if (mount("overlay", "/usr/bin", "overlay", 0, p.overlay.c_str()) != 0) report(p.report, kOverlay, errno);
  if (mount(p.root.c_str(), "/root", nullptr, MS_BIND, nullptr) != 0) report(p.report, kBindRoot, errno);
  if (p.setup) runSetup(p);
  if (chdir(p.work.c_str()) != 0) report(p.report, kChdir, errno);
  // Returns only on failure. On success the report pipe closes with the exec, which tells the
  // parent that all steps worked.
  execve(p.program.c_str(), p.argv.data(), p.envp.data());
  report(p.report, kExec, errno);
}

// Worded in the plural, to follow "setup commands".
std::string waitText(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "were killed by signal " + std::to_string(WTERMSIG(status));
  return "ended with wait status " + std::to_string(status);
}

/// The message for a failed step, read from the child's report.
std::string stepFailure(int step, int detail, const std::string& program, const std::string& setupLog) {
  // For this step detail is a wait status; for the others it is an errno.
  if (step == kSetup) {
    Result<std::string> log = base::ReadFile(setupLog);
    return std::string("setup commands ") + waitText(detail) + (log.ok() && !log->empty() ? ":\n" + *log : "");
  }
  std::string what = stepName(step);
  if (step == kExec) what += " " + program;
  return what + ": " + base::ErrnoText(detail);
}

/// The NUL-separated command line of a helm call, as /proc/PID/cmdline shows it.
std::string commandLine(const HelmCall& call) {
  // Every argument, the last included, ends in a NUL: helm with lint gives "helm\0lint\0".
  std::string line = call.argv0 + '\0';
  for (const auto& a : call.args) line += a + '\0';
  return line;
}

/// Calls `done` every few milliseconds until it returns true, the program
/// ends, or `limit` passes; returns whether `done` did.
template <class F>
bool pollUntil(Sandbox::Running& run, std::chrono::milliseconds limit, F done) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The condition is tried before the deadline, so even a limit of zero tests it once.
    if (done()) return true;
    // The program may have met the condition between the last try and its end, so it is tried once
    // more.
    if (run.Ended()) return done();
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

std::string Env(const std::string& name, const std::string& value) { return name + "=" + value; }

FileSnapshot Inspect(const std::string& path) {
  FileSnapshot snap;
  struct stat st {};
  // stat follows links, so a link shows its target. A missing path or a dangling link gives the
  // default snapshot.
  if (stat(path.c_str(), &st) != 0) return snap;
  snap.exists = true;
  snap.mode = st.st_mode & 07777;
  if (S_ISREG(st.st_mode)) {
    Result<std::string> text = base::ReadFile(path);
    // An unreadable file still has exists and mode set, with empty content.
    if (text.ok()) snap.content = *text;
  } else if (S_ISDIR(st.st_mode)) {
    // For a folder, content is the sorted names, one on a line.
    for (const auto& name : ListDir(path)) snap.content += name + "\n";
  }
  return snap;
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  // Folder order is arbitrary; sorting gives tests a stable list. A folder that cannot be opened
  // gives an empty one.
  std::sort(names.begin(), names.end());
  return names;
}

// The first variable counts with any non-empty value, even "0"; CI counts only when it is exactly
// "true".
bool SandboxRequired() {
  const char* required = std::getenv("VERDALINE_REQUIRE_SANDBOX");
  const char* ci = std::getenv("CI");
  return (required && *required) || (ci && std::string_view(ci) == "true");
}

// ---- Sandbox ----------------------------------------------------------------

std::optional<std::string> Sandbox::Unavailable() {
  // A static, so the probe runs once per process and later calls get the same answer.
  static const std::optional<std::string> why = []() -> std::optional<std::string> {
    Sandbox probe;
    Options opts;
    opts.helmPresent = false;
    opts.program = "/bin/true";
    // TryStart() and not Start(), since a host without namespaces should give a reason here and
    // not a failed test.
    Running run = probe.TryStart(opts);
    if (!run.setupError_.empty()) return "no private mount namespace here: " + run.setupError_;
    Outcome o = run.Wait();
    if (o.exitStatus != 0) return "a program in a private mount namespace fails here";
    return std::nullopt;
  }();
  return why;
}

Sandbox::Sandbox() {
  char pattern[] = "/tmp/verdaline-sandbox-XXXXXX";
  // On failure dir_ stays empty, which TryStart() and the destructor both check before they use
  // any path.
  if (!mkdtemp(pattern)) {
    ADD_FAILURE() << "mkdtemp " << pattern << ": " << base::ErrnoText(errno);
    return;
  }
  dir_ = pattern;
  root_ = dir_ + "/root";
  work_ = dir_ + "/work";
  tmp_ = dir_ + "/tmp";
  for (const auto& [path, mode] : {std::pair{root_, 0700}, {work_, 0755}, {tmp_, 0700}, {dir_ + "/bin", 0755}})
    if (Status s = makeDir(path, static_cast<mode_t>(mode)); !s.ok()) ADD_FAILURE() << s.message();
}

Sandbox::~Sandbox() {
  if (dir_.empty()) return;
  // A stand-in left waiting for a signal would otherwise wait for ever.
  for (int n = 1; n <= runs_; ++n) {
    Outcome o;
    Result<std::string> log = base::ReadFile(dir_ + "/run-" + std::to_string(n) + "/helm.log");
    if (!log.ok()) continue;
    (void)parseLog(*log, "", "", o);
    for (const auto& call : o.calls) {
      Result<std::string> cmdline = base::ReadFile("/proc/" + std::to_string(call.pid) + "/cmdline");
      // The pid may belong to another process by now, so it is killed only if its command line is
      // that of the logged call.
      if (cmdline.ok() && *cmdline == commandLine(call)) kill(call.pid, SIGKILL);
    }
  }
  removeTree(dir_);
}

Outcome Sandbox::Run(const Options& opts) { return Start(opts).Wait(); }

Sandbox::Running Sandbox::Start(const Options& opts) {
  Running run = TryStart(opts);
  if (!run.setupError_.empty()) ADD_FAILURE() << "sandbox set-up failed: " << run.setupError_;
  return run;
}

Sandbox::Running Sandbox::TryStart(const Options& opts) {
  Running run;
  // Counted before anything can fail, so the destructor looks through failed runs as well.
  run.runDir_ = dir_ + "/run-" + std::to_string(++runs_);
  const std::string& rd = run.runDir_;
  // This moves run away, and rd refers to a member of it, so rd must not be used after a call to
  // fail.
  auto fail = [&run](const Status& s) -> Running {
    run.setupError_ = s.message();
    return std::move(run);
  };
  if (dir_.empty()) return fail(Status::Error("no scratch folder"));
  // Overlay needs its work folder on the same file system as the upper one, so both lie in the
  // run's folder.
  for (const std::string& d : {rd, rd + "/upper", rd + "/overlay-work"})
    if (Status s = makeDir(d, 0755); !s.ok()) return fail(s);
  // Files from earlier runs stay in the shared folders; only paths named again are overwritten.
  for (const auto& [rel, content] : opts.rootFiles)
    if (Status s = writeFile(root_ + "/" + rel, content); !s.ok()) return fail(s);
  for (const auto& [rel, content] : opts.workFiles)
    if (Status s = writeFile(work_ + "/" + rel, content); !s.ok()) return fail(s);
  if (!opts.helmPresent) {
    // An overlay whiteout: a character device 0/0 hides the lower /usr/bin/helm.
    if (mknod((rd + "/upper/helm").c_str(), S_IFCHR | 0600, makedev(0, 0)) != 0)
      return fail(base::PathError("mknod", rd + "/upper/helm", errno));
  } else if (!opts.helmProgram.empty()) {
    if (Status s = copyExecutable(opts.helmProgram, rd + "/upper/helm"); !s.ok()) return fail(s);
  } else {
    if (Status s = copyExecutable(FAKE_HELM_BIN, rd + "/upper/helm"); !s.ok()) return fail(s);
    std::string realHelm;
    if (!opts.realHelm.empty()) {
      Result<std::string> placed = placeRealHelm(opts.realHelm);
      if (!placed.ok()) return fail(placed.status());
      realHelm = *placed;
    }
    if (Status s = writeFile(rd + "/upper/fake-helm.conf", conf(rd + "/helm.log", opts, realHelm)); !s.ok())
      return fail(s);
  }
  // Created empty, so that Wait() can read a log even if helm is never called.
  if (Status s = writeFile(rd + "/helm.log", ""); !s.ok()) return fail(s);

  std::string program = opts.program;
  if (program.empty()) {
    // A copy under /tmp: the build tree may lie under /root, which the bind mount hides.
    program = dir_ + "/bin/verdaline";
    // The copy is made by the first run that needs it and used again by later ones.
    if (access(program.c_str(), X_OK) != 0)
      if (Status s = copyExecutable(VERDALINE_BIN, program); !s.ok()) return fail(s);
  }

  Result<base::File> in = base::File::Open("/dev/null", O_RDONLY);
  Result<base::File> out = base::File::Open(rd + "/stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Result<base::File> err = base::File::Open(rd + "/stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Result<base::File> setupLog = base::File::Open(rd + "/setup.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (const auto* f : {&in, &out, &err, &setupLog})
    if (!f->ok()) return fail(f->status());
  // With passOutput the program writes to the test's own descriptors, so helm's are compared with
  // those, and the stdout and stderr files of the run stay empty.
  run.outId_ = fileId(opts.passOutput ? STDOUT_FILENO : out->Fd());
  run.errId_ = fileId(opts.passOutput ? STDERR_FILENO : err->Fd());
  run.limit_ = opts.timeLimit;

  ChildPlan p;
  p.userNamespace = geteuid() != 0;
  // One id is mapped: for user 1000 the line is "0 1000 1", which makes that user root inside the
  // namespace.
  p.uidMap = "0 " + std::to_string(geteuid()) + " 1";
  p.gidMap = "0 " + std::to_string(getegid()) + " 1";
  p.overlay = "lowerdir=/usr/bin,upperdir=" + rd + "/upper,workdir=" + rd + "/overlay-work";
  p.root = root_;
  p.work = work_;
  p.program = program;
  p.argvStore.push_back(program);
  p.argvStore.insert(p.argvStore.end(), opts.args.begin(), opts.args.end());
  p.envStore = opts.env;
  p.setup = !opts.setup.empty();
  p.setupArgvStore = {"sh", "-c", opts.setup};
  // The shell gets a fixed environment of its own; the program gets opts.env and nothing more.
  p.setupEnvStore = {"ROOT=/root", "WORK=" + work_, "TMP=" + tmp_, "HOME=/root",
                     "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"};
  p.argv = cStrings(p.argvStore);
  p.envp = cStrings(p.envStore);
  p.setupArgv = cStrings(p.setupArgvStore);
  p.setupEnvp = cStrings(p.setupEnvStore);
  p.in = in->Fd();
  p.out = opts.passOutput ? STDOUT_FILENO : out->Fd();
  p.err = opts.passOutput ? STDERR_FILENO : err->Fd();
  p.setupLog = setupLog->Fd();

  int report[2];
  // Close-on-exec matters twice: the exec of the program ends the pipe, and a process started by
  // the set-up commands cannot hold it open.
  if (pipe2(report, O_CLOEXEC) != 0) return fail(base::PathError("pipe", "report", errno));
  base::File reader(report[0], "report"), writer(report[1], "report");
  p.report = writer.Fd();
  // The parent closes its copy of the write end right after the fork; otherwise the read below
  // would never see the end of the pipe.
  pid_t pid = fork();
  if (pid < 0) return fail(base::PathError("fork", program, errno));
  if (pid == 0) child(p);
  (void)writer.Close();

  int msg[2];
  size_t got = 0;
  // Reads until both ints are there or the pipe ends, going on after an interrupted or short read.
  while (got < sizeof msg) {
    ssize_t n = read(reader.Fd(), reinterpret_cast<char*>(msg) + got, sizeof msg - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got == 0) {
    run.pid_ = pid;  // the program runs
    return run;
  }
  // The failed child has reported and is exiting, so it is reaped here; run.pid_ stays unset, and
  // Wait() then returns only the set-up error.
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (got < sizeof msg) return fail(Status::Error("the set-up broke off"));
  return fail(Status::Error(stepFailure(msg[0], msg[1], program, rd + "/setup.log")));
}

Result<std::string> Sandbox::placeRealHelm(const std::string& host) {
  // Named after its folder too, since the cache keeps every client as helm-VERSION/helm.
  fs::path from(host);
  // A client at helm-A/helm becomes bin/real-helm-A-helm, so two clients with the same file name
  // do not collide in one sandbox.
  std::string placed = dir_ + "/bin/real-" + from.parent_path().filename().string() + "-" + from.filename().string();
  if (access(placed.c_str(), X_OK) == 0) return placed;
  // The cache may lie under /root, which the bind mount hides: a hard link
  // costs nothing where both are on one file system, else a copy is made.
  if (link(host.c_str(), placed.c_str()) != 0)
    if (Status s = copyExecutable(host, placed); !s.ok()) return s;
  return placed;
}

// ---- Running ----------------------------------------------------------------

Sandbox::Running::Running(Running&& other) noexcept
    : pid_(other.pid_),
      limit_(other.limit_),
      status_(other.status_),
      maxRssKiB_(other.maxRssKiB_),
      runDir_(std::move(other.runDir_)),
      outId_(std::move(other.outId_)),
      errId_(std::move(other.errId_)),
      setupError_(std::move(other.setupError_)),
      readySeen_(other.readySeen_) {
  // Leaves the moved-from object without a process, so its destructor neither kills nor reaps the
  // one handed over.
  other.pid_ = -1;
}

Sandbox::Running::~Running() {
  // Once status_ is set the process has been reaped and its pid may be in use again, so no signal
  // is sent.
  if (pid_ <= 0 || status_) return;
  kill(pid_, SIGKILL);
  int status;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

bool Sandbox::Running::Ended() { return reap(false); }

// Collects the exit status and peak memory at most once. True means that there is nothing left to
// wait for, also when no program was started; without block, false usually means that it still
// runs.
bool Sandbox::Running::reap(bool block) {
  if (status_ || pid_ <= 0) return true;
  int status;
  rusage usage{};
  pid_t r;
  while ((r = wait4(pid_, &status, block ? 0 : WNOHANG, &usage)) < 0 && errno == EINTR) {
  }
  if (r == pid_) {
    status_ = status;
    maxRssKiB_ = usage.ru_maxrss;
  }
  return status_.has_value();
}

bool Sandbox::Running::WaitForHelmReady(std::chrono::milliseconds limit) {
  auto ready = [this] {
    Result<std::string> log = base::ReadFile(runDir_ + "/helm.log");
    if (!log.ok()) return false;
    std::string_view in = *log;
    std::string key, value;
    size_t n = 0;
    while (NextField(in, key, value)) n += key == "ready";
    // Each success uses up one "ready" field: with two in the log and one seen, this call returns
    // true and the next waits for a third.
    if (n <= readySeen_) return false;
    ++readySeen_;
    return true;
  };
  return pollUntil(*this, limit, ready);
}

std::optional<base::File> Sandbox::Running::WaitForReader(const std::string& fifo, std::chrono::milliseconds limit) {
  std::optional<base::File> writer;
  auto opened = [&] {
    // Opening a FIFO for writing without blocking fails while nobody reads it, so the first
    // success shows that a reader is there. A blocking open could hang past the limit.
    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);  // later writes block as usual
    writer.emplace(fd, fifo);
    return true;
  };
  if (!pollUntil(*this, limit, opened)) return std::nullopt;
  return writer;
}

void Sandbox::Running::Signal(int sig) {
  // kill with 0 or -1 would reach a whole process group or nearly every process, so such a pid
  // must not get through.
  if (pid_ <= 0) {
    ADD_FAILURE() << "no program runs to signal";
    return;
  }
  if (kill(pid_, sig) != 0) ADD_FAILURE() << "kill " << pid_ << ": " << base::ErrnoText(errno);
}

Outcome Sandbox::Running::Wait() {
  Outcome o;
  o.setupError = setupError_;
  if (pid_ <= 0) return o;
  // A limit of zero means no limit. Otherwise the condition is always false, so polling stops when
  // the program ends or time runs out, and status_ tells which.
  if (limit_.count() == 0) {
    reap(true);
  } else if (!pollUntil(*this, limit_, [] { return false; }) && !status_) {
    ADD_FAILURE() << "the program ran longer than " << limit_.count() << " s and was killed";
    kill(pid_, SIGKILL);
    reap(true);
  }
  if (!status_) {
    ADD_FAILURE() << "cannot wait for process " << pid_ << ": " << base::ErrnoText(errno);
    return o;
  }
  o.maxRssKiB = maxRssKiB_;
  // Only one of the two applies; the other field keeps its default.
  if (WIFEXITED(*status_)) o.exitStatus = WEXITSTATUS(*status_);
  if (WIFSIGNALED(*status_)) o.termSignal = WTERMSIG(*status_);
  // Output is read after a kill for overrunning the limit too, so the test can show how far the
  // program got.
  for (auto [path, text] : {std::pair{"/stdout", &o.out}, {"/stderr", &o.err}}) {
    Result<std::string> content = base::ReadFile(runDir_ + path);
    if (content.ok()) *text = *content;
  }
  Result<std::string> log = base::ReadFile(runDir_ + "/helm.log");
  if (!log.ok())
    ADD_FAILURE() << log.status().message();
  else if (Status s = parseLog(*log, outId_, errId_, o); !s.ok())
    ADD_FAILURE() << s.message();
  return o;
}

}  // namespace verdaline::sandbox
