// Cancellation. As the only process of a container, the plugin is the one
// that receives SIGINT, SIGTERM and SIGHUP when a build is cancelled. While a
// child runs, these signals are passed on to it, and once the child has ended
// the runner reports the cancellation, so that no further step starts
// whatever the child did; when no child runs, they end the run at once with
// one line on standard error and exit status 1.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>

namespace verdaline::sys {

/// Installs the handlers for SIGINT, SIGTERM and SIGHUP.
void InstallSignalHandlers();

/// The signals the handlers pass on.
const sigset_t& ForwardedSignals();

/// Marks `pid` as the running child that receives forwarded signals; 0 for none.
void SetRunningChild(pid_t pid);

/// The first signal passed on to a child, or 0 while none has been: once one
/// has, the run is cancelled.
int CancellationSignal();

/// How messages name a signal: lower-case, as Go's os/exec does ("killed",
/// "terminated"), or nullptr for a number without a name. Safe in a signal handler.
const char* SignalDescription(int sig);

/// "stopped by signal: NAME" for one of the signals passed on (NAME is
/// interrupt, terminated or hangup).
std::string StoppedBySignal(int sig);

/// Holds the forwarded signals back for its lifetime, so that a child can be
/// started or reaped and recorded without a signal falling in between.
class SignalBlock {
 public:
  SignalBlock();
  ~SignalBlock();
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;
  /// The signal mask in force before the block.
  const sigset_t& Previous() const { return previous_; }

 private:
  sigset_t previous_;
};

}  // namespace verdaline::sys
