#include "internal/run/signals.h"

#include <unistd.h>

#include <csignal>
#include <initializer_list>

namespace verdaline::run {

namespace {

// Read by the signal handlers; only ever set while the signals are blocked.
volatile sig_atomic_t runningChild = 0;

void writeLine(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  ssize_t ignored = ::write(STDERR_FILENO, text, n);
  (void)ignored;
}

void onSignal(int sig) {
  pid_t child = runningChild;
  if (child > 0) {
    ::kill(child, sig);
    return;
  }
  switch (sig) {
    case SIGINT: writeLine("stopped by signal: interrupt\n"); break;
    case SIGTERM: writeLine("stopped by signal: terminated\n"); break;
    default: writeLine("stopped by signal: hangup\n"); break;
  }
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

SignalBlock::SignalBlock() { ::pthread_sigmask(SIG_BLOCK, &ForwardedSignals(), &previous_); }

SignalBlock::~SignalBlock() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace verdaline::run
