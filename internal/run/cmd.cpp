#include "internal/run/cmd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

#include <fmt/format.h>

#include "internal/base/argspace.h"
#include "internal/base/oserror.h"
#include "internal/helmcli/helmenv.h"
#include "internal/sys/child.h"
#include "internal/sys/signals.h"
#include "internal/sys/spawn.h"


namespace verdaline::run {

bool ExitState::Exited() const { return WIFEXITED(status_); }

int ExitState::ExitCode() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

int ExitState::Signal() const { return WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }

bool ExitState::CoreDumped() const { return WIFSIGNALED(status_) && WCOREDUMP(status_); }

std::string ExitState::String() const {
  if (Exited()) return fmt::format("exit status {}", ExitCode());
  const char* name = sys::SignalDescription(Signal());
  std::string description = name != nullptr ? name : fmt::format("signal {}", Signal());
  return fmt::format("signal: {}{}", description, CoreDumped() ? " (core dumped)" : "");
}

BoundedOutput::BoundedOutput(size_t limit, std::string program) : limit_(limit), program_(std::move(program)) {}

base::Status BoundedOutput::Write(std::string_view data) {
  size_t room = limit_ - data_.size();
  data_.append(data.substr(0, room));
  if (data.size() <= room) return base::Status();
  full_ = true;
  return Error();
}

base::Status BoundedOutput::Error() const {
  return base::Status::Error(fmt::format("the output of {} is longer than {} bytes", program_, limit_));
}

namespace {

base::Status errorf(std::string text) { return base::Status::Error(std::move(text)); }

// A descriptor shared by a pipe end handed to the caller and the runner,
// which closes it after the wait; closing twice is harmless.
struct SharedFd {
  explicit SharedFd(int f) : fd(f) {}
  ~SharedFd() { Close(); }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fd;
};

// The caller's end of a pipe: a ReadCloser or a WriteCloser over a shared descriptor.
template <typename Closer>
class PipeEnd : public Closer {
 public:
  explicit PipeEnd(std::shared_ptr<SharedFd> fd) : fd_(std::move(fd)) {}
  int Fd() const override { return fd_->fd; }
  base::Status Close() override {
    fd_->Close();
    return base::Status();
  }

 protected:
  std::shared_ptr<SharedFd> fd_;
};

class PipeReader : public PipeEnd<ReadCloser> {
 public:
  using PipeEnd::PipeEnd;
  base::Result<size_t> Read(std::span<char> buf) override {
    return base::FdInput(fd_->fd).Read(buf);
  }
};

class PipeWriter : public PipeEnd<WriteCloser> {
 public:
  using PipeEnd::PipeEnd;
  base::Status Write(std::string_view data) override {
    while (!data.empty()) {
      ssize_t n = sys::WriteNoSigpipe(fd_->fd, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return base::PathError("write", "stdin pipe", errno);
      data.remove_prefix(static_cast<size_t>(n));
    }
    return base::Status();
  }
};

// The process-backed runner.
class execCmd : public cmd {
 public:
  execCmd(std::string path, std::vector<std::string> args) : path_(std::move(path)) {
    args_.push_back(path_);
    for (auto& a : args) args_.push_back(std::move(a));
  }
  ~execCmd() override {
    for (int fd : closeAfterStart_) ::close(fd);
    closeAll();
  }

  void Args(std::vector<std::string> args) override { args_ = std::move(args); }
  void Dir(std::string dir) override { dir_ = std::move(dir); }
  void Env(std::optional<std::vector<std::string>> env) override { env_ = std::move(env); }
  void ExtraFiles(std::vector<int> fds) override { extraFiles_ = std::move(fds); }
  void Path(std::string path) override { path_ = std::move(path); }
  std::optional<pid_t> Process() const override { return pid_; }
  const ExitState* ProcessState() const override { return state_ ? &*state_ : nullptr; }
  void Stderr(base::OutputStream* s) override { stderr_ = s; }
  void Stdin(base::InputStream* s) override { stdin_ = s; }
  void Stdout(base::OutputStream* s) override { stdout_ = s; }
  void SysProcAttr(ProcAttr attr) override { attr_ = attr; }

  std::string String() const override {
    std::string s = path_;
    for (size_t i = 1; i < args_.size(); ++i) {
      s += ' ';
      s += args_[i];
    }
    return s;
  }

  base::Status Run() override {
    if (base::Status s = Start(); !s.ok()) return s;
    return Wait();
  }

  Captured Output() override { return capture(false); }
  Captured CombinedOutput() override { return capture(true); }

  base::Result<std::unique_ptr<ReadCloser>> StdoutPipe() override {
    return outputPipe(1, stdout_ != nullptr, "Stdout");
  }
  base::Result<std::unique_ptr<ReadCloser>> StderrPipe() override {
    return outputPipe(2, stderr_ != nullptr, "Stderr");
  }

  base::Result<std::unique_ptr<WriteCloser>> StdinPipe() override {
    if (stdin_ != nullptr || childFd_[0] >= 0) return errorf("exec: Stdin already set");
    if (pid_) return errorf("exec: StdinPipe after process started");
    base::Result<std::shared_ptr<SharedFd>> end = openPipe(0, "stdin");
    if (!end.ok()) return end.status();
    return std::unique_ptr<WriteCloser>(std::make_unique<PipeWriter>(*end));
  }

  base::Status Start() override;
  base::Status Wait() override;

 private:
  // An output pipe the runner drains into a stream.
  struct Pump {
    std::shared_ptr<SharedFd> fd;
    base::OutputStream* sink;
  };

  Captured capture(bool withStderr);
  base::Result<std::shared_ptr<SharedFd>> openPipe(int which, const char* name);
  base::Result<std::unique_ptr<ReadCloser>> outputPipe(int which, bool set, const char* name);
  base::Status bindStreams();
  base::Status bindOutput(int which, base::OutputStream* stream);
  int nullDevice();
  base::Status spawn();
  base::Status fitsExec(const std::vector<char*>& envp) const;
  base::Status drain();
  void reap();
  void closeAll();

  std::string path_;
  std::vector<std::string> args_;
  std::optional<std::vector<std::string>> env_;
  std::string dir_;
  base::InputStream* stdin_ = nullptr;
  base::OutputStream* stdout_ = nullptr;
  base::OutputStream* stderr_ = nullptr;
  std::vector<int> extraFiles_;
  ProcAttr attr_;
  std::optional<pid_t> pid_;
  std::optional<ExitState> state_;
  bool waited_ = false;

  int childFd_[3] = {-1, -1, -1};        // what the child gets as fds 0, 1, 2
  std::vector<int> closeAfterStart_;     // child ends the runner opened
  std::vector<std::shared_ptr<SharedFd>> closeAfterWait_;
  std::vector<Pump> pumps_;
  std::shared_ptr<SharedFd> feedFd_;     // stdin pipe fed from stdin_
  int devNull_ = -1;
};

// Runs the process with its standard output, and with `withStderr` its
// standard error too, copied into one buffer of bounded size. Past the
// bound the buffer refuses the bytes, and the drain reads the rest and
// drops it, so the child is never left blocked on a full pipe.
Captured execCmd::capture(bool withStderr) {
  if (stdout_ != nullptr || childFd_[1] >= 0) return {{}, errorf("exec: Stdout already set")};
  if (withStderr && (stderr_ != nullptr || childFd_[2] >= 0)) {
    return {{}, errorf("exec: Stderr already set")};
  }
  BoundedOutput buf(kMaxCapturedOutput, path_);
  stdout_ = &buf;
  if (withStderr) stderr_ = &buf;
  base::Status s = Run();
  stdout_ = nullptr;
  if (withStderr) stderr_ = nullptr;
  const bool tooLong = buf.Full();
  return {std::move(buf).Take(), std::move(s), tooLong};
}

// Makes a pipe whose one end becomes the child's descriptor `which` (its
// read end for standard input, its write end otherwise), closed here once
// the child has started; the runner keeps the other end until the wait.
base::Result<std::shared_ptr<SharedFd>> execCmd::openPipe(int which, const char* name) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::PathError("pipe", name, errno);
  const int childEnd = which == 0 ? 0 : 1;
  childFd_[which] = fds[childEnd];
  closeAfterStart_.push_back(fds[childEnd]);
  auto end = std::make_shared<SharedFd>(fds[1 - childEnd]);
  closeAfterWait_.push_back(end);
  return end;
}

base::Result<std::unique_ptr<ReadCloser>> execCmd::outputPipe(int which, bool set,
                                                              const char* name) {
  if (set || childFd_[which] >= 0) return errorf(fmt::format("exec: {} already set", name));
  if (pid_) return errorf(fmt::format("exec: {}Pipe after process started", name));
  base::Result<std::shared_ptr<SharedFd>> end = openPipe(which, name);
  if (!end.ok()) return end.status();
  return std::unique_ptr<ReadCloser>(std::make_unique<PipeReader>(*end));
}

int execCmd::nullDevice() {
  if (devNull_ < 0) {
    devNull_ = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull_ >= 0) closeAfterStart_.push_back(devNull_);
  }
  return devNull_;
}

// An output stream that is an open file is handed to the child directly;
// any other is fed from a pipe that Wait drains. Standard output and error
// bound to the same stream share one pipe, so their order is kept.
base::Status execCmd::bindOutput(int which, base::OutputStream* stream) {
  if (childFd_[which] >= 0) return base::Status();
  if (stream == nullptr) {
    childFd_[which] = nullDevice();
    return childFd_[which] >= 0 ? base::Status() : base::PathError("open", "/dev/null", errno);
  }
  if (stream->Fd() >= 0) {
    childFd_[which] = stream->Fd();
    return base::Status();
  }
  if (which == 2 && stream == stdout_ && !pumps_.empty() && pumps_.back().sink == stream) {
    childFd_[2] = childFd_[1];
    return base::Status();
  }
  base::Result<std::shared_ptr<SharedFd>> end = openPipe(which, "output");
  if (!end.ok()) return end.status();
  pumps_.push_back({*end, stream});
  return base::Status();
}

base::Status execCmd::bindStreams() {
  if (childFd_[0] < 0) {
    if (stdin_ == nullptr) {
      childFd_[0] = nullDevice();
      if (childFd_[0] < 0) return base::PathError("open", "/dev/null", errno);
    } else if (stdin_->Fd() >= 0) {
      childFd_[0] = stdin_->Fd();
    } else {
      base::Result<std::shared_ptr<SharedFd>> end = openPipe(0, "stdin");
      if (!end.ok()) return end.status();
      feedFd_ = *end;
      ::fcntl(feedFd_->fd, F_SETFL, O_NONBLOCK);
    }
  }
  if (base::Status s = bindOutput(1, stdout_); !s.ok()) return s;
  return bindOutput(2, stderr_);
}

base::Status execCmd::Start() {
  if (pid_) return errorf("exec: already started");
  if (path_.empty()) return errorf("exec: no command");
  if (int sig = sys::CancellationSignal(); sig != 0) return errorf(sys::StoppedBySignal(sig));
  base::Status s = bindStreams();
  if (s.ok()) s = spawn();
  for (int fd : closeAfterStart_) ::close(fd);
  closeAfterStart_.clear();
  devNull_ = -1;
  if (!s.ok()) closeAll();
  return s;
}

// execve would fail with "argument list too long"; this says which part
// is too large, and by how much, before the child is started.
base::Status execCmd::fitsExec(const std::vector<char*>& envp) const {
  size_t space = base::ArgumentSpace();
  size_t args = base::StringsBytes(args_.empty() ? std::vector<std::string>{path_} : args_);
  size_t environment = base::StringsBytes(env_ ? envp.data() : environ);
  if (args + environment <= space) return base::Status();
  return errorf(fmt::format(
      "fork/exec {}: the arguments take {} bytes and the environment {}, more than the {} bytes the kernel "
      "passes a program with this stack limit",
      path_, args, environment, space));
}

base::Status execCmd::spawn() {
  // Every source descriptor that a dup2 in the child could overwrite before
  // it is used is first copied above the highest target.
  std::vector<int> sources(childFd_, childFd_ + 3);
  sources.insert(sources.end(), extraFiles_.begin(), extraFiles_.end());
  const int targets = static_cast<int>(sources.size());
  std::vector<int> copies;
  for (int i = 0; i < targets; ++i) {
    if (sources[i] >= targets || sources[i] == i) continue;
    int copy = ::fcntl(sources[i], F_DUPFD_CLOEXEC, targets);
    if (copy < 0) {
      for (int c : copies) ::close(c);
      return base::PathError("fork/exec", path_, errno);
    }
    copies.push_back(copy);
    sources[i] = copy;
  }

  std::vector<char*> argv;
  for (auto& a : args_) argv.push_back(a.data());
  if (argv.empty()) argv.push_back(path_.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (env_) {
    for (auto& e : *env_) envp.push_back(e.data());
    envp.push_back(nullptr);
  }

  if (base::Status s = fitsExec(envp); !s.ok()) {
    for (int c : copies) ::close(c);
    return s;
  }

  sys::SpawnRequest request;
  request.path = path_.c_str();
  request.argv = argv.data();
  request.envp = env_ ? envp.data() : environ;
  request.fds = sources.data();
  request.fdCount = targets;
  request.dir = dir_.empty() ? nullptr : dir_.c_str();
  request.setpgid = attr_.setpgid;
  request.pgid = attr_.pgid;
  request.setsid = attr_.setsid;
  pid_t pid = 0;
  int rc = sys::SpawnChild(request, pid);
  for (int c : copies) ::close(c);
  if (rc != 0) return errorf(fmt::format("fork/exec {}: {}", path_, base::ErrnoText(rc)));
  pid_ = pid;
  return base::Status();
}

// Copies the child's output pipes into their streams and feeds its input
// pipe, all in one poll loop so that no pipe can fill up and stall the child.
// A stream that fails to take its bytes is noted and drained to the end.
//
// A child of the child may hold the pipes as well. Once the child has ended,
// its input is no longer fed, and what it wrote, all in its pipes by then, is
// read without waiting for their other holders to close them.
base::Status execCmd::drain() {
  base::Status firstError;
  std::vector<base::OutputStream*> sinks;
  for (auto& p : pumps_) sinks.push_back(p.sink);
  std::string pending;
  size_t pendingPos = 0;
  bool sourceDone = false;
  char buf[65536];
  // Reads once from pump `i`; false when nothing more comes now.
  auto pump = [&](size_t i) {
    ssize_t n = ::read(pumps_[i].fd->fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) return true;
    if (n < 0 && errno == EAGAIN) return false;
    if (n <= 0) {
      pumps_[i].fd->Close();
      return false;
    }
    if (sinks[i] == nullptr) return true;
    base::Status w = sinks[i]->Write(std::string_view(buf, static_cast<size_t>(n)));
    if (!w.ok()) {
      if (firstError.ok()) firstError = w;
      sinks[i] = nullptr;
    }
    return true;
  };
  SharedFd ended(sys::OpenPidfd(*pid_));
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<size_t> which;
    for (size_t i = 0; i < pumps_.size(); ++i) {
      if (pumps_[i].fd->fd < 0) continue;
      fds.push_back({pumps_[i].fd->fd, POLLIN, 0});
      which.push_back(i);
    }
    bool feeding = feedFd_ && feedFd_->fd >= 0;
    if (feeding) fds.push_back({feedFd_->fd, POLLOUT, 0});
    if (fds.empty()) break;
    if (ended.fd >= 0) fds.push_back({ended.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return base::PathError("poll", path_, errno);
    }
    for (size_t k = 0; k < which.size(); ++k) {
      if (fds[k].revents != 0) (void)pump(which[k]);
    }
    if (ended.fd >= 0 && fds.back().revents != 0) {
      if (feeding) feedFd_->Close();
      for (size_t i = 0; i < pumps_.size(); ++i) {
        if (pumps_[i].fd->fd < 0) continue;
        ::fcntl(pumps_[i].fd->fd, F_SETFL, O_NONBLOCK);
        while (pumps_[i].fd->fd >= 0 && pump(i)) {
        }
        pumps_[i].fd->Close();
      }
      break;
    }
    const size_t feedAt = which.size();
    if (!feeding || fds[feedAt].revents == 0) continue;
    if (pendingPos == pending.size() && !sourceDone) {
      base::Result<size_t> got = stdin_->Read(std::span<char>(buf, sizeof buf));
      if (!got.ok() && firstError.ok()) firstError = got.status();
      sourceDone = !got.ok() || *got == 0;
      pending.assign(buf, got.ok() ? *got : 0);
      pendingPos = 0;
    }
    if (pendingPos == pending.size()) {
      feedFd_->Close();
      continue;
    }
    ssize_t n = sys::WriteNoSigpipe(feedFd_->fd, pending.data() + pendingPos, pending.size() - pendingPos);
    if (n > 0) pendingPos += static_cast<size_t>(n);
    if (n < 0 && errno != EAGAIN && errno != EINTR) feedFd_->Close();
  }
  return firstError;
}

void execCmd::reap() { state_.emplace(*pid_, sys::ReapChild(*pid_)); }

base::Status execCmd::Wait() {
  if (!pid_) return errorf("exec: not started");
  if (waited_) return errorf("exec: Wait was already called");
  waited_ = true;
  base::Status copyError = drain();
  reap();
  closeAll();
  // A child that caught the cancellation and exited, even with status 0,
  // must not let the run go on.
  if (int sig = sys::CancellationSignal(); sig != 0 && state_->Exited()) {
    return errorf(sys::StoppedBySignal(sig));
  }
  if (!state_->Success()) return errorf(state_->String());
  return copyError;
}

void execCmd::closeAll() {
  for (auto& fd : closeAfterWait_) fd->Close();
  closeAfterWait_.clear();
  pumps_.clear();
  feedFd_.reset();
}

}  // namespace

CommandFactory command = NewExecCmd;

std::unique_ptr<cmd> NewExecCmd(std::string path, std::vector<std::string> args) {
  return std::make_unique<execCmd>(std::move(path), std::move(args));
}

std::unique_ptr<cmd> newHelmCommand(const config& c, std::vector<std::string> args) {
  // A failure stops the run before its first step (main).
  (void)helmcli::PrepareHelmFolders();
  std::unique_ptr<cmd> runner = command(std::string(helmExecutable), std::move(args));
  runner->Stdout(c.out);
  runner->Stderr(c.err);
  if (c.debug) c.Trace(fmt::format("Generated command: '{}'\n", runner->String()));
  return runner;
}

}  // namespace verdaline::run
