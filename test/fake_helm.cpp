// A stand-in for the Helm client, used by the tests of the built plugin. The
// sandbox installs it as /usr/bin/helm together with its instructions in
// fake-helm.conf beside it; it needs no environment variable, so that tests
// can check the exact environment the plugin gives helm.
//
// For every call it appends one record to the call log named in the conf (its
// arguments, working directory, standard descriptors, what arrived on its
// standard input when that is a pipe, signal state, environment and a
// snapshot of each "capture" path, or of the file a "$NAME" capture's
// variable names), then follows the first
// behaviour rule whose match text occurs in its arguments joined by blanks:
// it prints the rule's output, then exits with the rule's status, kills itself
// with the rule's signal, or waits for a signal and dies by it (or catches it
// and exits with the rule's status). When no rule applies and the conf names a
// real helm ("exec"), it execs that helm with its own arguments, environment
// and descriptors, a piped standard input replaced by a new pipe that holds
// what it read; else it exits 0.
//
// The conf and the log are sequences of fields "KEY LENGTH\nBYTES\n", so a
// value may hold any byte; test/sandbox.cpp writes the conf and reads the log.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/file.h"
#include "internal/base/stream.h"
#include "test/wire.h"

extern char** environ;

namespace {

using verdaline::base::WriteAll;
using verdaline::sandbox::NextField;
using verdaline::sandbox::PutField;

/// One behaviour rule of the conf.
struct Rule {
  std::string when;   ///< the text the joined arguments must contain
  std::string out;    ///< printed to standard output
  std::string err;    ///< printed to standard error
  int exit = 0;       ///< exit status, when no signal is given
  int signal = 0;     ///< signal to die by, or 0
  bool core = false;  ///< allow a core dump when dying by `signal`
  bool wait = false;  ///< wait for SIGTERM, SIGINT or SIGHUP and die by it
  bool catches = false;  ///< with `wait`: exit with `exit` on the signal instead
};

/// The instructions the sandbox left beside the stand-in.
struct Conf {
  std::string log;                   ///< the call log
  std::string exec;                  ///< the real helm to hand unanswered calls to, if any
  std::vector<std::string> capture;  ///< paths to snapshot at each call
  std::vector<Rule> rules;           ///< behaviour rules, first match wins
};


int toInt(const std::string& text) {
  int n = 0;
  std::from_chars(text.data(), text.data() + text.size(), n);
  return n;
}

/// The folder this program's file is in, as the process sees it.
std::string ownFolder() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "/usr/bin";
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

/// Sets the field `key` of `rule`; false for an unknown key.
bool setRuleField(Rule& rule, const std::string& key, const std::string& value) {
  using V = const std::string&;
  static const std::map<std::string, void (*)(Rule&, V)> setters = {
      {"when", [](Rule& r, V v) { r.when = v; }},
      {"out", [](Rule& r, V v) { r.out = v; }},
      {"err", [](Rule& r, V v) { r.err = v; }},
      {"exit", [](Rule& r, V v) { r.exit = toInt(v); }},
      {"signal", [](Rule& r, V v) { r.signal = toInt(v); }},
      {"core", [](Rule& r, V v) { r.core = v == "1"; }},
      {"wait", [](Rule& r, V v) { r.wait = v == "1"; }},
      {"catch", [](Rule& r, V v) { r.catches = v == "1"; }},
  };
  auto it = setters.find(key);
  if (it == setters.end()) return false;
  it->second(rule, value);
  return true;
}

bool readConf(Conf& conf) {
  auto text = verdaline::base::ReadFile(ownFolder() + "/fake-helm.conf");
  if (!text.ok()) return false;
  std::string_view in = *text;
  std::string key, value;
  while (NextField(in, key, value)) {
    if (key == "log") {
      conf.log = value;
    } else if (key == "exec") {
      conf.exec = value;
    } else if (key == "capture") {
      conf.capture.push_back(value);
    } else if (key == "rule") {
      conf.rules.emplace_back();
    } else if (conf.rules.empty() || !setRuleField(conf.rules.back(), key, value)) {
      return false;
    }
  }
  return in.empty() && !conf.log.empty();
}

/// What descriptor `fd` refers to: "devnull", "file", "pipe", "char",
/// "other", or "closed".
std::string fdKind(int fd, struct stat& st) {
  if (fstat(fd, &st) != 0) return "closed";
  struct stat null;
  if (S_ISCHR(st.st_mode) && stat("/dev/null", &null) == 0 && st.st_rdev == null.st_rdev) return "devnull";
  if (S_ISREG(st.st_mode)) return "file";
  if (S_ISFIFO(st.st_mode)) return "pipe";
  if (S_ISCHR(st.st_mode)) return "char";
  return "other";
}

void putFd(std::string& rec, const char* name, int fd) {
  struct stat st {};
  std::string kind = fdKind(fd, st);
  PutField(rec, name, kind);
  std::string id = kind == "closed" ? "" : std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  PutField(rec, std::string(name) + "-id", id);
}

/// Everything on standard input, read to its end, when it is a pipe; nullopt
/// otherwise, so that a call never waits on an input nobody writes.
std::optional<std::string> pipedInput() {
  struct stat st {};
  if (fstat(0, &st) != 0 || !S_ISFIFO(st.st_mode)) return std::nullopt;
  std::string data;
  char buf[4096];
  for (;;) {
    ssize_t n = read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

/// Makes standard input a new pipe that holds `data` and then ends, for the
/// real helm to read what the stand-in took from the old one.
bool refill(const std::string& data) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  if (data.size() > 65536) fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(data.size()));
  bool ok = WriteAll(fds[1], data, "stdin").ok() && dup2(fds[0], 0) == 0;
  close(fds[0]);
  close(fds[1]);
  return ok;
}

void putSignals(std::string& rec) {
  sigset_t blocked;
  sigprocmask(SIG_BLOCK, nullptr, &blocked);
  std::string b, i;
  for (int sig = 1; sig < 32; ++sig) {
    struct sigaction sa {};
    if (sigismember(&blocked, sig) == 1) b += (b.empty() ? "" : " ") + std::to_string(sig);
    if (sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN)
      i += (i.empty() ? "" : " ") + std::to_string(sig);
  }
  PutField(rec, "blocked", b);
  PutField(rec, "ignored", i);
}

/// A regular file's content, or a folder's entry names sorted, one a line.
std::string content(const std::string& path, const struct stat& st) {
  if (S_ISREG(st.st_mode)) {
    auto text = verdaline::base::ReadFile(path);
    return text.ok() ? *text : "";
  }
  if (!S_ISDIR(st.st_mode)) return "";
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const auto& n : names) joined += n + "\n";
  return joined;
}

// A capture "$NAME" is the file that helm's variable NAME names, such as a
// kubeconfig in a folder whose name the plugin picked.
void putCapture(std::string& rec, const std::string& capture) {
  PutField(rec, "capture", capture);
  std::string path = capture;
  if (capture.starts_with('$')) {
    const char* named = getenv(capture.c_str() + 1);
    path = named != nullptr ? named : "";
  }
  struct stat st {};
  bool exists = stat(path.c_str(), &st) == 0;
  PutField(rec, "exists", exists ? "1" : "0");
  PutField(rec, "mode", exists ? std::to_string(st.st_mode & 07777) : "0");
  PutField(rec, "content", exists ? content(path, st) : "");
}

std::string record(int argc, char** argv, const Conf& conf, const std::optional<std::string>& input) {
  std::string rec;
  PutField(rec, "call", std::to_string(getpid()));
  PutField(rec, "argv0", argc > 0 ? argv[0] : "");
  for (int i = 1; i < argc; ++i) PutField(rec, "arg", argv[i]);
  char cwd[PATH_MAX];
  PutField(rec, "cwd", getcwd(cwd, sizeof cwd) ? cwd : "");
  putFd(rec, "stdin", 0);
  PutField(rec, "stdin-data", input.value_or(""));
  putFd(rec, "stdout", 1);
  putFd(rec, "stderr", 2);
  putSignals(rec);
  for (char** e = environ; *e; ++e) PutField(rec, "env", *e);
  for (const auto& path : conf.capture) putCapture(rec, path);
  PutField(rec, "end", "");
  return rec;
}

const Rule* choose(int argc, char** argv, const Conf& conf) {
  std::string joined;
  for (int i = 1; i < argc; ++i) joined += (i > 1 ? " " : "") + std::string(argv[i]);
  for (const auto& rule : conf.rules)
    if (joined.find(rule.when) != std::string::npos) return &rule;
  return nullptr;
}

int g_log = -1;
int g_catchExit = -1;  ///< the status to exit with on a signal, or -1 to die by it

/// Logs "signal N", then exits with g_catchExit or dies by the signal; only
/// async-signal-safe calls.
void onSignal(int sig) {
  char digits[8];
  int n = 0;
  for (int v = sig; v > 0 || n == 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
  char buf[32] = "signal ";
  int len = 7;
  buf[len++] = static_cast<char>('0' + n);
  buf[len++] = '\n';
  while (n > 0) buf[len++] = digits[--n];
  buf[len++] = '\n';
  (void)!write(g_log, buf, static_cast<size_t>(len));
  if (g_catchExit >= 0) _exit(g_catchExit);
  signal(sig, SIG_DFL);
  raise(sig);
}

[[noreturn]] void waitForSignal() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(sig, &sa, nullptr);
    sigaddset(&set, sig);
  }
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  std::string ready;
  PutField(ready, "ready", "");
  (void)WriteAll(g_log, ready, "log");
  for (;;) pause();
}

[[noreturn]] void dieBy(int sig, bool core) {
  rlimit lim{};
  getrlimit(RLIMIT_CORE, &lim);
  lim.rlim_cur = core ? lim.rlim_max : 0;
  setrlimit(RLIMIT_CORE, &lim);
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}

}  // namespace

int main(int argc, char** argv) {
  Conf conf;
  if (!readConf(conf)) {
    std::fputs("fake helm: cannot read fake-helm.conf\n", stderr);
    return 125;
  }
  g_log = open(conf.log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  const std::optional<std::string> input = pipedInput();
  if (g_log < 0 || !WriteAll(g_log, record(argc, argv, conf, input), conf.log).ok()) {
    std::fputs("fake helm: cannot write the call log\n", stderr);
    return 125;
  }
  const Rule* rule = choose(argc, argv, conf);
  if (!rule && !conf.exec.empty()) {
    if (input && !refill(*input)) {
      std::fputs("fake helm: cannot pass standard input on\n", stderr);
      return 125;
    }
    execve(conf.exec.c_str(), argv, environ);
    std::fprintf(stderr, "fake helm: cannot exec %s\n", conf.exec.c_str());
    return 126;
  }
  if (!rule) return 0;
  (void)WriteAll(1, rule->out, "stdout");
  (void)WriteAll(2, rule->err, "stderr");
  if (rule->wait && rule->catches) g_catchExit = rule->exit;
  if (rule->wait) waitForSignal();
  if (rule->signal) dieBy(rule->signal, rule->core);
  return rule->exit;
}
