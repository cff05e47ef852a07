#include "internal/sys/spawn.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace verdaline::sys {

namespace {

// Runs in the vfork child, which shares the parent's memory until execve:
// only system calls, no allocation, and every signal blocked until the
// handlers of the plugin are gone.
[[noreturn]] void child(const SpawnRequest& r, volatile int* error) {
  for (int i = 0; i < r.fdCount; ++i) {
    int ok = r.fds[i] == i ? ::fcntl(i, F_SETFD, 0) : ::dup2(r.fds[i], i);
    if (ok < 0) {
      *error = errno;
      ::_exit(127);
    }
  }
  if ((r.dir != nullptr && ::chdir(r.dir) != 0) || (r.setsid && ::setsid() < 0) ||
      (r.setpgid && ::setpgid(0, r.pgid) != 0)) {
    *error = errno;
    ::_exit(127);
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(r.defaults, sig) == 1) ::sigaction(sig, &dfl, nullptr);
  }
  ::sigprocmask(SIG_SETMASK, r.mask, nullptr);
  ::execve(r.path, r.argv, r.envp);
  *error = errno;
  ::_exit(127);
}

}  // namespace

int Spawn(const SpawnRequest& request, pid_t& pid) {
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  volatile int error = 0;
  pid_t p = ::vfork();
  if (p == 0) child(request, &error);
  int result = p < 0 ? errno : error;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (p > 0 && result != 0) {
    while (::waitpid(p, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (result == 0) pid = p;
  return result;
}

}  // namespace verdaline::sys
