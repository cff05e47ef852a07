#include "internal/sys/signals.h"

#include "internal/sys/privatedir.h"

#include <unistd.h>

#include <csignal>
#include <initializer_list>
#include <iterator>

namespace verdaline::sys {

namespace {

// Read by the signal handlers; only ever set while the signals are blocked.
volatile sig_atomic_t runningChild = 0;
// Set by the signal handler when it passes a signal on; never cleared.
volatile sig_atomic_t cancelledBy = 0;

constexpr const char* kStoppedPrefix = "stopped by signal: ";

// Indexed by signal number; the names are Linux's.
constexpr const char* kDescriptions[] = {
    nullptr, "hangup", "interrupt", "quit", "illegal instruction", "trace/breakpoint trap",
    "aborted", "bus error", "floating point exception", "killed", "user defined signal 1",
    "segmentation fault", "user defined signal 2", "broken pipe", "alarm clock", "terminated",
    "stack fault", "child exited", "continued", "stopped (signal)", "stopped",
    "stopped (tty input)", "stopped (tty output)", "urgent I/O condition",
    "CPU time limit exceeded", "file size limit exceeded", "virtual timer expired",
    "profiling timer expired", "window changed", "I/O possible", "power failure",
    "bad system call"};

// Writes the stopped line in one write, with nothing a signal handler may not call.
void writeStoppedLine(int sig) {
  char line[64];
  size_t n = 0;
  auto append = [&](const char* text) {
    while (*text != '\0' && n < sizeof line) line[n++] = *text++;
  };
  append(kStoppedPrefix);
  const char* name = SignalDescription(sig);
  append(name != nullptr ? name : "");
  append("\n");
  ssize_t ignored = ::write(STDERR_FILENO, line, n);
  (void)ignored;
}

void onSignal(int sig) {
  pid_t child = runningChild;
  if (child > 0) {
    if (cancelledBy == 0) cancelledBy = sig;
    ::kill(child, sig);
    return;
  }
  writeStoppedLine(sig);
  RemovePrivateDir();
  ::_exit(1);
}

sigset_t makeForwarded() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

const sigset_t& ForwardedSignals() {
  static const sigset_t set = makeForwarded();
  return set;
}

void InstallSignalHandlers() {
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sa.sa_flags = SA_RESTART;
  sa.sa_mask = ForwardedSignals();
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

void SetRunningChild(pid_t pid) { runningChild = pid; }

int CancellationSignal() { return cancelledBy; }

const char* SignalDescription(int sig) {
  if (sig <= 0 || sig >= static_cast<int>(std::size(kDescriptions))) return nullptr;
  return kDescriptions[sig];
}

std::string StoppedBySignal(int sig) {
  const char* name = SignalDescription(sig);
  return std::string(kStoppedPrefix) + (name != nullptr ? name : "");
}

SignalBlock::SignalBlock() { ::pthread_sigmask(SIG_BLOCK, &ForwardedSignals(), &previous_); }

SignalBlock::~SignalBlock() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace verdaline::sys
