#include "test/real_helm.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "internal/base/base64.h"
#include "internal/base/file.h"
#include "internal/base/oserror.h"
#include "test/wire.h"

#ifndef VERDALINE_SOURCE_DIR
#error "VERDALINE_SOURCE_DIR must name the source tree"
#endif

extern char** environ;

namespace verdaline::realhelm {
namespace {

namespace fs = std::filesystem;
using base::Result;
using base::Status;

/// The search path the tools run with; the programs themselves are named by absolute path.
constexpr const char* kPath = "PATH=/usr/bin:/bin";
constexpr const char* kOpenssl = "/usr/bin/openssl";
/// Debian's python, not whatever python comes first on PATH.
constexpr const char* kPython = "/usr/bin/python3";
/// Longest a server may take to start listening, or to log what a client did.
constexpr std::chrono::seconds kServerLimit(15);
constexpr std::chrono::seconds kEventLimit(10);

std::string source(std::string_view relative) { return std::string(VERDALINE_SOURCE_DIR) + "/" + std::string(relative); }

// Creates or truncates the file. The result of Close is returned too, so an error that shows up
// only at closing still reaches the caller.
Status writeText(const std::string& path, std::string_view text) {
  Result<base::File> f = base::File::Open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (!f.ok()) return f.status();
  if (Status s = f->Write(text); !s.ok()) return s;
  return f->Close();
}

// Builds the null-terminated pointer array that posix_spawn expects. The pointers refer to the
// buffers of `strings`, so that vector must stay alive and unchanged while the result is in use.
std::vector<char*> cStrings(std::vector<std::string>& strings) {
  std::vector<char*> ptrs;
  for (auto& s : strings) ptrs.push_back(s.data());
  ptrs.push_back(nullptr);
  return ptrs;
}

/// Starts `argv` with `env`, standard input from /dev/null, standard output
/// into `out` and standard error into `err`.
Result<pid_t> spawn(std::vector<std::string> argv, std::vector<std::string> env, int out, int err,
                    const std::string& dir) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The copies made on descriptors 1 and 2 stay open across exec, while the callers' own
  // descriptors carry O_CLOEXEC and disappear from the child there. That keeps a stray write end
  // of a pipe from delaying end of file.
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<char*> args = cStrings(argv), envp = cStrings(env);
  pid_t pid = 0;
  // posix_spawn returns the error number itself instead of setting errno, so `rc` is what goes
  // into the error. No PATH search takes place: argv[0] has to be a path.
  int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return base::PathError("fork/exec", argv[0], rc);
  return pid;
}

// Reaps the child and returns the raw wait status, which needs WIFEXITED and WEXITSTATUS to
// decode. A signal that interrupts the wait just restarts it.
int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

/// The scratch folder of the whole program, removed by its destructor.
struct Scratch {
  Scratch() {
    char pattern[] = "/tmp/verdaline-realhelm-XXXXXX";
    // mkdtemp replaces the X's in place, so `pattern` holds the real name afterwards. On failure
    // `path` stays empty, which ScratchDir reports and the destructor takes as nothing to remove.
    if (mkdtemp(pattern)) path = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    if (!path.empty()) fs::remove_all(path, ec);
  }
  std::string path;
};

/// Makes the certificates in `dir`: EC P-256 keys, every certificate valid
/// for two days.
Status makeCertificates(const std::string& dir) {
  const std::vector<std::string> env = {kPath};
  auto newKey = [](const std::string& name, const std::string& subject) -> std::vector<std::string> {
    return {kOpenssl, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", name + ".key", "-subj", subject};
  };
  auto withCsr = [&](const std::string& name, const std::string& subject) {
    std::vector<std::string> argv = newKey(name, subject);
    argv.insert(argv.end(), {"-out", name + ".csr"});
    return argv;
  };
  auto selfSigned = [&](const std::string& name, const std::string& subject) {
    std::vector<std::string> argv = newKey(name, subject);
    argv.insert(argv.end(), {"-x509", "-days", "2", "-out", name + ".crt"});
    return argv;
  };
  auto signedByCa = [](const std::string& name) -> std::vector<std::string> {
    return {kOpenssl, "x509", "-req", "-in", name + ".csr", "-CA", "ca.crt", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", name + ".ext", "-out", name + ".crt"};
  };
  if (Status s = writeText(dir + "/server.ext",
                           "basicConstraints=critical,CA:FALSE\nsubjectAltName=IP:127.0.0.1\n"
                           "extendedKeyUsage=serverAuth\n");
      !s.ok())
    return s;
  if (Status s = writeText(dir + "/names.ext",
                           "basicConstraints=critical,CA:FALSE\nsubjectAltName=DNS:files.test,DNS:dns.test\n"
                           "extendedKeyUsage=serverAuth\n");
      !s.ok())
    return s;
  if (Status s = writeText(dir + "/client.ext", "basicConstraints=critical,CA:FALSE\nextendedKeyUsage=clientAuth\n");
      !s.ok())
    return s;
  for (const std::vector<std::string>& argv :
       {selfSigned("ca", "/CN=verdaline test CA"), selfSigned("other-ca", "/CN=verdaline unrelated CA"),
        withCsr("server", "/CN=127.0.0.1"), signedByCa("server"), withCsr("names", "/CN=files.test"),
        signedByCa("names"), withCsr("client", "/CN=verdaline-client"),
        signedByCa("client")}) {
    if (Result<std::string> r = RunTool(argv, env, dir); !r.ok()) return r.status();
  }
  return Status();
}

}  // namespace

std::string HelmName(const ::testing::TestParamInfo<int>& info) { return "Helm" + std::to_string(info.param); }

// A variable that is set but empty counts as unset. With XDG_CACHE_HOME=/x and no
// VERDALINE_CACHE_DIR the result is /x/verdaline.
std::string CacheDir() {
  if (const char* dir = std::getenv("VERDALINE_CACHE_DIR"); dir && *dir) return dir;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) return std::string(xdg) + "/verdaline";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.cache/verdaline";
}

// Scans the client list line by line, skipping empty lines and # comments, and takes the first
// version with the wanted major number. A listed client whose binary is not executable gives an
// error at once; later lines are not tried.
Result<HelmClient> FindHelm(int major) {
  const std::string list = source("tools/helm_clients.txt");
  Result<std::string> text = base::ReadFile(list);
  if (!text.ok()) return text.status();
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.empty() || line[0] == '#') continue;
    std::string_view version = line.substr(0, line.find(' '));
    int got = 0;
    // Parsing stops at the first character that is not a digit, so "3.17.3" gives 3. A line that
    // starts with no number leaves `got` at 0 and matches neither 3 nor 4.
    std::from_chars(version.data(), version.data() + version.size(), got);
    if (got != major) continue;
    HelmClient c{major, std::string(version), CacheDir() + "/helm-" + std::string(version) + "/helm"};
    if (access(c.path.c_str(), X_OK) != 0)
      return Status::Error("no real Helm " + c.version + " here: " + c.path + " is missing (tools/fetch_helm.sh fetches it)");
    return c;
  }
  return Status::Error("tools/helm_clients.txt lists no Helm " + std::to_string(major));
}

const std::string& ScratchDir() {
  // Made on the first call and destroyed at program exit, so folders from earlier tests stay
  // usable by later ones.
  static const Scratch scratch;
  if (scratch.path.empty()) ADD_FAILURE() << "cannot make a scratch folder under /tmp";
  return scratch.path;
}

std::string NewScratchFolder(std::string_view stem) {
  static int count = 0;
  // One counter serves all stems, so successive calls might give certs-1, server-2, server-3. No
  // two calls in a program share a folder.
  std::string dir = ScratchDir() + "/" + std::string(stem) + "-" + std::to_string(++count);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) ADD_FAILURE() << "mkdir " << dir << ": " << ec.message();
  return dir;
}

Result<std::string> RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                            const std::string& dir) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return base::PathError("pipe", argv[0], errno);
  // Both output streams go into the same pipe, so the text keeps the order in which the tool wrote
  // it.
  Result<pid_t> pid = spawn(argv, env, fds[1], fds[1], dir);
  // The parent's write end has to be closed before reading; otherwise the loop below would never
  // see end of file. If the spawn failed, no writer is left and the loop ends immediately.
  close(fds[1]);
  std::string output;
  char buf[4096];
  // The pipe is drained before the wait. Waiting first could hang, because a tool that fills the
  // pipe blocks until somebody reads.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    output.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (!pid.ok()) return pid.status();
  int status = waitFor(*pid);
  // Death by a signal counts as failure as well as a nonzero exit. The message shows the raw wait
  // status, so exit code 1 appears as 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string command;
    for (const std::string& a : argv) command += (command.empty() ? "" : " ") + a;
    return Status::Error(command + " failed (wait status " + std::to_string(status) + "):\n" + output);
  }
  return output;
}

// ---- Certificates -----------------------------------------------------------

const Certificates& Certificates::Get() {
  // The initializer runs once per program, so a failure is reported in the test that asks first.
  // Later callers get the same object without another attempt.
  static const Certificates certs = [] {
    Certificates c;
    c.dir_ = NewScratchFolder("certs");
    if (Status s = makeCertificates(c.dir_); !s.ok()) ADD_FAILURE() << "cannot make the test certificates: " << s.message();
    return c;
  }();
  return certs;
}

std::string Certificates::Path(std::string_view name) const { return dir_ + "/" + std::string(name); }

std::string Certificates::Pem(std::string_view name) const {
  Result<std::string> text = base::ReadFile(Path(name));
  EXPECT_TRUE(text.ok()) << text.status().message();
  return text.ok() ? *text : std::string();
}

std::string Certificates::Base64(std::string_view name) const { return base::EncodeBase64(Pem(name)); }

// ---- Servers ----------------------------------------------------------------

std::string ServerEvent::Field(const std::string& key) const {
  auto it = fields.find(key);
  return it == fields.end() ? std::string() : it->second;
}

Server::Server(const ServerOptions& opts) : scheme_(opts.tls ? "https" : "http") {
  const std::string dir = NewScratchFolder("server");
  log_ = dir + "/events";
  std::vector<std::string> argv = {kPython, source("test/servers/" + opts.script)};
  if (!opts.kind.empty()) argv.push_back(opts.kind);
  argv.insert(argv.end(), {"--log", log_});
  if (opts.tls) {
    const Certificates& certs = Certificates::Get();
    argv.insert(argv.end(),
                {"--cert", certs.Path(opts.certificate + ".crt"), "--key", certs.Path(opts.certificate + ".key")});
    if (opts.clientCertificate) argv.insert(argv.end(), {"--client-ca", certs.Path("ca.crt")});
  }
  if (!opts.root.empty()) argv.insert(argv.end(), {"--root", opts.root});
  argv.insert(argv.end(), opts.args.begin(), opts.args.end());

  Result<base::File> err = base::File::Open(dir + "/stderr", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int fds[2];
  if (!err.ok() || pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "cannot set up the " << (opts.kind.empty() ? opts.script : opts.kind) << " server";
    return;
  }
  Result<pid_t> pid = spawn(argv, {kPath, "PYTHONDONTWRITEBYTECODE=1"}, fds[1], err->Fd(), "");
  close(fds[1]);
  if (pid.ok()) pid_ = *pid;

  // The server prints "port N" (or "port N control M") once it listens.
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + kServerLimit;
  while (pid.ok() && line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[64];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (line.rfind("port ", 0) == 0) std::from_chars(line.data() + 5, line.data() + line.size(), port_);
  if (size_t at = line.find(" control "); at != std::string::npos)
    std::from_chars(line.data() + at + 9, line.data() + line.size(), controlPort_);
  if (port_ <= 0) {
    Result<std::string> why = base::ReadFile(dir + "/stderr");
    ADD_FAILURE() << "the " << (opts.kind.empty() ? opts.script : opts.kind) << " server did not start"
                  << (pid.ok() ? "" : ": " + pid.status().message()) << (why.ok() ? "\n" + *why : "");
  }
}

Server::~Server() {
  // The guard matters because kill with pid -1 would signal every process the user may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Waiting reaps the child and ensures that the server has ended before the destructor returns.
  waitFor(pid_);
}

std::string Server::Url() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }

// A log that cannot be read, such as one not yet created, counts as having no events.
std::vector<ServerEvent> Server::Events() const {
  Result<std::string> log = base::ReadFile(log_);
  return log.ok() ? ParseEvents(*log) : std::vector<ServerEvent>();
}

// Each "event" key opens a new record and the keys after it become its fields. Fields before the
// first event are dropped, and a key repeated within a record keeps its last value.
std::vector<ServerEvent> ParseEvents(std::string_view in) {
  std::vector<ServerEvent> events;
  std::string key, value;
  while (sandbox::NextField(in, key, value)) {
    if (key == "event")
      events.push_back({value, {}});
    else if (!events.empty())
      events.back().fields[key] = value;
  }
  return events;
}

std::vector<ServerEvent> Server::EventsWhen(const std::function<bool(const std::vector<ServerEvent>&)>& done) const {
  auto deadline = std::chrono::steady_clock::now() + kEventLimit;
  for (;;) {
    std::vector<ServerEvent> events = Events();
    // The condition is tested at least once and before the deadline counts. On timeout the events
    // come back although `done` is false, so callers must still check what they got.
    if (done(events) || std::chrono::steady_clock::now() >= deadline) return events;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Walks the folder recursively and keys each regular file by its path below it: with folder
// "examples/hello" and `as` "c", examples/hello/templates/a.yaml becomes c/templates/a.yaml. An
// empty result fails the test, which catches a mistyped folder.
std::map<std::string, std::string> SourceFiles(std::string_view folder, std::string_view as) {
  std::map<std::string, std::string> files;
  const fs::path root = source(folder);
  std::error_code ec;
  // increment(ec) reports a failure where ++ would throw; the loop then stops and the check after
  // it records the error.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    Result<std::string> text = base::ReadFile(it->path().string());
    EXPECT_TRUE(text.ok()) << text.status().message();
    if (text.ok()) files[std::string(as) + "/" + fs::relative(it->path(), root).string()] = *text;
  }
  EXPECT_FALSE(ec) << root << ": " << ec.message();
  EXPECT_FALSE(files.empty()) << "no files in " << root;
  return files;
}

std::string SourcePath(std::string_view relative) { return source(relative); }

Status MakeChartRepo(const HelmClient& helm, const std::vector<std::string>& charts, const std::string& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return base::PathError("mkdir", dir, ec.value());
  // A home of its own, so that helm keeps nothing in the real one.
  const std::vector<std::string> env = {kPath, "HOME=" + NewScratchFolder("helm-home")};
  // Packaging comes before indexing because `helm repo index` lists the archives it finds in
  // `dir`. A chart that fails to package ends the work with no index written.
  for (const std::string& chart : charts)
    if (Result<std::string> r = RunTool({helm.path, "package", chart, "--destination", dir}, env); !r.ok())
      return r.status();
  if (Result<std::string> r = RunTool({helm.path, "repo", "index", dir}, env); !r.ok()) return r.status();
  return Status();
}

// ---- The fixture ------------------------------------------------------------

void RealHelmTest::SetUp() {
  SANDBOX_OR_SKIP();
  Result<HelmClient> helm = FindHelm(Major());
  if (!helm.ok()) {
    // FAIL and GTEST_SKIP both return from SetUp, and GoogleTest then leaves out the test body, so
    // no test runs with `sb_` empty.
    if (sandbox::SandboxRequired()) FAIL() << helm.status().message();
    GTEST_SKIP() << helm.status().message();
  }
  helm_ = *helm;
  sb_.emplace();
}

// Reads the sandbox's temporary folder, so it can be called only after SetUp has filled `sb_`.
// HOME and TMPDIR are appended after the caller's own variables.
sandbox::Options RealHelmTest::With(std::vector<std::string> env) const {
  sandbox::Options o;
  o.env = std::move(env);
  o.env.push_back(sandbox::Env("HOME", "/root"));
  o.env.push_back(sandbox::Env("TMPDIR", sb_->Tmp()));
  Result<std::string> tpl = base::ReadFile(source("assets/kubeconfig.tpl"));
  EXPECT_TRUE(tpl.ok()) << tpl.status().message();
  if (tpl.ok()) o.rootFiles[".kube/config.tpl"] = *tpl;
  o.realHelm = helm_.path;
  return o;
}

sandbox::Outcome RealHelmTest::Run(const sandbox::Options& o) {
  sandbox::Outcome r = sb_->Run(o);
  EXPECT_EQ(r.setupError, "");
  return r;
}

// A wrong status is a nonfatal failure that prints the plugin's output; the outcome is returned
// regardless, so the test can go on checking it.
sandbox::Outcome RealHelmTest::Expect(const sandbox::Options& o, int status) {
  sandbox::Outcome r = Run(o);
  EXPECT_EQ(r.exitStatus, status) << r.out << r.err;
  return r;
}

}  // namespace verdaline::realhelm
