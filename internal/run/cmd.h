// The command runner. A runner describes one child process (program path,
// argument vector, environment, working directory, standard streams, further
// open files, process attributes) and runs it. Steps get their runner from
// the replaceable factory `command`, so tests can stand in for helm; the
// factory's own runner, execCmd, starts real processes with vfork and execve
// (internal/sys/spawn.h).
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/status.h"
#include "internal/base/stream.h"
#include "internal/run/config.h"

namespace verdaline::run {

/// The helm client every helm command runs; the search path is never used.
inline constexpr std::string_view helmExecutable = "/usr/bin/helm";

/// How a waited-for child ended.
class ExitState {
 public:
  ExitState(pid_t pid, int waitStatus) : pid_(pid), status_(waitStatus) {}
  pid_t Pid() const { return pid_; }
  /// Whether the child ended by exiting.
  bool Exited() const;
  /// The exit status, or -1 when the child was ended by a signal.
  int ExitCode() const;
  /// The signal that ended the child, or 0.
  int Signal() const;
  bool CoreDumped() const;
  /// Exited with status 0.
  bool Success() const { return ExitCode() == 0; }
  /// "exit status N", or "signal: DESCRIPTION" with " (core dumped)" when there was one.
  std::string String() const;

 private:
  pid_t pid_;
  int status_;
};

/// Operating-system-specific process attributes.
struct ProcAttr {
  bool setpgid = false;  ///< put the child in process group `pgid` (0: a new one)
  pid_t pgid = 0;
  bool setsid = false;   ///< start the child in a new session
};

/// A readable end of a pipe that can be closed.
class ReadCloser : public base::InputStream {
 public:
  virtual base::Status Close() = 0;
};

/// A writable end of a pipe that can be closed.
class WriteCloser : public base::OutputStream {
 public:
  virtual base::Status Close() = 0;
};

/// The most bytes Output and CombinedOutput keep of what a child writes: far
/// more than any answer of helm that the plugin reads (`helm version`), and
/// a bound on the memory a child that writes without end can take.
inline constexpr size_t kMaxCapturedOutput = size_t{32} << 20;

/// A buffer that takes at most `limit` bytes of a child's output; a write
/// past it keeps what fits and fails, naming the program.
class BoundedOutput : public base::OutputStream {
 public:
  BoundedOutput(size_t limit, std::string program);
  base::Status Write(std::string_view data) override;
  /// Whether a write went past the bound.
  bool Full() const { return full_; }
  /// "the output of PROGRAM is longer than LIMIT bytes".
  base::Status Error() const;
  /// What it took.
  std::string Take() && { return std::move(data_); }

 private:
  size_t limit_;
  std::string program_;
  std::string data_;
  bool full_ = false;
};

/// What a child wrote, and how running it went.
struct Captured {
  std::string bytes;  ///< at most kMaxCapturedOutput bytes
  base::Status status;
  /// Whether the child wrote more than kMaxCapturedOutput: `bytes` holds the
  /// start, the rest was read and dropped, and `status` fails.
  bool tooLong = false;
};

/// The command-runner interface.
class cmd {
 public:
  virtual ~cmd() = default;
  /// Replaces the argument vector; element 0 is the program name.
  virtual void Args(std::vector<std::string> args) = 0;
  /// Runs the process and returns its standard output and error together,
  /// failing once they pass kMaxCapturedOutput.
  virtual Captured CombinedOutput() = 0;
  /// Replaces the working directory; empty means the plugin's own.
  virtual void Dir(std::string dir) = 0;
  /// Replaces the environment; nullopt means the plugin's own.
  virtual void Env(std::optional<std::vector<std::string>> env) = 0;
  /// Replaces the further open files, which the child gets as fds 3, 4, ...
  virtual void ExtraFiles(std::vector<int> fds) = 0;
  /// Runs the process and returns its standard output, failing once it
  /// passes kMaxCapturedOutput.
  virtual Captured Output() = 0;
  /// Replaces the program path.
  virtual void Path(std::string path) = 0;
  /// The started process, or nullopt before the start.
  virtual std::optional<pid_t> Process() const = 0;
  /// The exit state, or nullptr before the wait.
  virtual const ExitState* ProcessState() const = 0;
  /// Starts the process and waits for it.
  virtual base::Status Run() = 0;
  /// Starts the process without waiting.
  virtual base::Status Start() = 0;
  /// Replaces the child's standard error; not owned.
  virtual void Stderr(base::OutputStream* stream) = 0;
  /// Connects a pipe to the child's standard error.
  virtual base::Result<std::unique_ptr<ReadCloser>> StderrPipe() = 0;
  /// Replaces the child's standard input; nullptr means the null device.
  virtual void Stdin(base::InputStream* stream) = 0;
  /// Connects a pipe to the child's standard input.
  virtual base::Result<std::unique_ptr<WriteCloser>> StdinPipe() = 0;
  /// Replaces the child's standard output; not owned.
  virtual void Stdout(base::OutputStream* stream) = 0;
  /// Connects a pipe to the child's standard output.
  virtual base::Result<std::unique_ptr<ReadCloser>> StdoutPipe() = 0;
  /// The program path, then a blank and each argument after the name, unquoted.
  virtual std::string String() const = 0;
  /// Replaces the process attributes.
  virtual void SysProcAttr(ProcAttr attr) = 0;
  /// Waits for the started process and for its output to be copied.
  virtual base::Status Wait() = 0;
};

/// Makes a runner for a program path and its arguments (without the name).
using CommandFactory =
    std::function<std::unique_ptr<cmd>(std::string path, std::vector<std::string> args)>;

/// The factory every step gets its runner from; tests replace it.
extern CommandFactory command;

/// A process-backed runner: argument vector `path` + `args`, everything else
/// at its default (inherited environment and directory, null-device input).
std::unique_ptr<cmd> NewExecCmd(std::string path, std::vector<std::string> args);

/// The end of every helm step's Prepare: a runner for helm with `args`, bound
/// to the step's streams, traced when debug is on.
std::unique_ptr<cmd> newHelmCommand(const config& c, std::vector<std::string> args);

}  // namespace verdaline::run
