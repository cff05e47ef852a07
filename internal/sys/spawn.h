// Starting a child process: vfork, then in the child only the system calls
// that put its descriptors, directory, process group and signals in place,
// then execve. This is what a shell does to start a command, and it costs a
// fraction of glibc's posix_spawn, whose child resets every one of the
// signal dispositions before the exec.
#pragma once

#include <signal.h>
#include <sys/types.h>

namespace verdaline::sys {

/// Everything a new child is given, prepared before it exists: the child may
/// not allocate.
struct SpawnRequest {
  const char* path = nullptr;       ///< the program
  char* const* argv = nullptr;      ///< its argument vector, ending in nullptr
  char* const* envp = nullptr;      ///< its environment, ending in nullptr
  const int* fds = nullptr;         ///< fds[i] becomes the child's descriptor i
  int fdCount = 0;                  ///< no fds[i] below fdCount other than i itself
  const char* dir = nullptr;        ///< working directory; nullptr keeps the plugin's
  bool setpgid = false;             ///< put the child in process group `pgid` (0: its own)
  pid_t pgid = 0;
  bool setsid = false;              ///< start a new session
  const sigset_t* mask = nullptr;   ///< the child's signal mask
  const sigset_t* defaults = nullptr;  ///< signals whose disposition the child resets
};

/// Starts the child. Returns 0 and sets `pid`, or returns the errno of what
/// failed (vfork, or in the child a descriptor, the directory or the exec).
/// The signals in `defaults` are reset to their default actions in the child.
int Spawn(const SpawnRequest& request, pid_t& pid);

}  // namespace verdaline::sys
