#include "internal/run/signals.h"

#include <unistd.h>

#include <csignal>
#include <initializer_list>

namespace verdaline::run {

namespace {

// Read by the signal handlers; only ever set while the signals are blocked.
volatile sig_atomic_t runningChild = 0;
// Set by the signal handler when it passes a signal on; never cleared.
volatile sig_atomic_t cancelledBy = 0;

// The line for each signal passed on, in a form the handler can write.
const char* stoppedLine(int sig) {
  switch (sig) {
    case SIGINT: return "stopped by signal: interrupt\n";
    case SIGTERM: return "stopped by signal: terminated\n";
    default: return "stopped by signal: hangup\n";
  }
}

void writeLine(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  ssize_t ignored = ::write(STDERR_FILENO, text, n);
  (void)ignored;
}

void onSignal(int sig) {
  pid_t child = runningChild;
  if (child > 0) {
    if (cancelledBy == 0) cancelledBy = sig;
    ::kill(child, sig);
    return;
  }
  writeLine(stoppedLine(sig));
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

std::string_view StoppedBySignal(int sig) {
  std::string_view line = stoppedLine(sig);
  line.remove_suffix(1);
  return line;
}

SignalBlock::SignalBlock() { ::pthread_sigmask(SIG_BLOCK, &ForwardedSignals(), &previous_); }

SignalBlock::~SignalBlock() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace verdaline::run
