#include "internal/sys/child.h"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "internal/sys/signals.h"

namespace verdaline::sys {

int SpawnChild(SpawnRequest request, pid_t& pid) {
  // The child gets the default actions of the signals the plugin handles,
  // and of SIGPIPE, whatever the plugin inherited.
  sigset_t defaults = ForwardedSignals();
  sigaddset(&defaults, SIGPIPE);
  request.defaults = &defaults;
  SignalBlock block;
  request.mask = &block.Previous();
  int rc = Spawn(request, pid);
  if (rc == 0) SetRunningChild(pid);
  return rc;
}

int OpenPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

ssize_t WriteNoSigpipe(int fd, const char* data, size_t size) {
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  ssize_t n = ::write(fd, data, size);
  int saved = errno;
  if (n < 0 && saved == EPIPE && !sigismember(&old, SIGPIPE)) {
    timespec zero{};
    ::sigtimedwait(&pipeSet, nullptr, &zero);
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return n;
}

int ReapChild(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  SignalBlock block;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  SetRunningChild(0);
  return status;
}

}  // namespace verdaline::sys
