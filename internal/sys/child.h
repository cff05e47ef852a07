// A child's life as the runner sees it: started with the plugin's signal
// handling reset, written to without SIGPIPE, watched for its end, and
// reaped. The forwarded signals are held back while a child is started or
// reaped, so a signal never falls between spawning and recording a child,
// or reaches a recycled pid.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "internal/sys/spawn.h"

namespace verdaline::sys {

/// Starts the child of `request` (whose mask and defaults it sets) with the
/// default actions of the forwarded signals and of SIGPIPE, and records it
/// as the running child. Returns 0 and sets `pid`, or the errno of what failed.
int SpawnChild(SpawnRequest request, pid_t& pid);

/// A descriptor that becomes readable when `pid` ends, or -1 where the
/// kernel has none (before Linux 5.3).
int OpenPidfd(pid_t pid);

/// write(2) to a pipe whose reader may be gone, failing with EPIPE instead
/// of dying of SIGPIPE.
ssize_t WriteNoSigpipe(int fd, const char* data, size_t size);

/// Waits for `pid` to end without reaping it, then reaps it with the
/// forwarded signals held back and records that no child runs; its wait status.
int ReapChild(pid_t pid);

}  // namespace verdaline::sys
