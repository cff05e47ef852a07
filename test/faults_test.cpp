// Faults through the built plugin: full file systems under the certificate
// files and the kubeconfig, templates that cannot be read or rendered, helm
// failing, dying or missing in every mode, and cancellation by SIGTERM,
// SIGINT and SIGHUP. Every case ends with its one-line message and exit
// status 1.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "test/fixture.h"

namespace verdaline::sandbox {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using ::testing::SizeIs;

const size_t kPage = static_cast<size_t>(::sysconf(_SC_PAGESIZE));

/// "abc" repeated `n` times, and its Base64 text: "YWJj" repeated.
std::string abc(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "abc";
  return s;
}
std::string abcBase64(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "YWJj";
  return s;
}

/// A client certificate of "abc" repeated `n` times after the begin line of
/// a private key, so that it serves as its own key file.
std::string keyedAbc(size_t n) { return "-----BEGIN PRIVATE KEY-----\n" + abc(n); }

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

/// The client certificate's file among `names` ("....cert"), or "".
std::string certName(const std::vector<std::string>& names) {
  for (const std::string& n : names)
    if (endsWith(n, ".cert") && !endsWith(n, ".ca.cert")) return n;
  return "";
}

/// The CA certificate's file among `names` ("....ca.cert"), or "".
std::string caName(const std::vector<std::string>& names) {
  for (const std::string& n : names)
    if (endsWith(n, ".ca.cert")) return n;
  return "";
}

class FaultsTest : public PluginTest {
 protected:
  /// Makes `o` start the plugin from a shell that, once the plugin has
  /// ended, copies the folder `inside` (a tmpfs of the namespace, gone with
  /// it) into a fresh folder of the working directory, whose host path it
  /// returns. The shell exits with the plugin's status, or 125 if the copy fails.
  std::string KeepAfterRun(Options& o, const std::string& inside) {
    std::string plugin = sb_->Work() + "/.verdaline";
    std::string kept = sb_->Work() + "/kept";
    std::error_code ec;
    std::filesystem::copy_file(VERDALINE_BIN, plugin, std::filesystem::copy_options::overwrite_existing, ec);
    EXPECT_FALSE(ec) << "copy " << VERDALINE_BIN << ": " << ec.message();
    std::filesystem::remove_all(kept, ec);
    std::filesystem::create_directory(kept, ec);
    EXPECT_FALSE(ec) << "mkdir " << kept << ": " << ec.message();
    o.program = "/bin/sh";
    o.args = {"-c", "\"$0\"; s=$?; /bin/cp -a \"$1\"/. \"$2\" || exit 125; exit $s", plugin, inside, kept};
    return kept;
  }
};

// ---- Full file systems ----------------------------------------------------

TEST_F(FaultsTest, FullTmpdirStopsTheCertificateWrite) {
  struct Case {
    const char* what;
    std::vector<std::string> mode;  // mode settings; the failing step is named below
    std::string step;
    size_t pages;     // size of the TMPDIR tmpfs, in pages; one page is filled first
    size_t certAbcs;  // the certificate is "abc" this many times, after a key's begin line
    size_t caAbcs;    // the CA certificate likewise; 0: none
    bool caFails;     // the CA file's write fails, not the client certificate's
    size_t certKept, caKept;
  } cases[] = {
      {"no room for the certificate", {Env("MODE", "lint"), Env("ADD_REPOS", "r=https://r")}, "*run.AddRepo",
       1, 4, 4, false, 0, 0},
      {"room for part of the certificate", {Env("MODE", "lint"), Env("ADD_REPOS", "r=https://r")},
       "*run.AddRepo", 2, kPage / 3 + 40, 4, false, kPage, 0},
      {"no room for the CA certificate", Cluster({Env("MODE", "upgrade"), Env("RELEASE", "rel")}),
       "*run.Upgrade", 2, 4, 4, true, keyedAbc(4).size(), 0},
      {"room for part of the CA certificate", Cluster({Env("MODE", "upgrade"), Env("RELEASE", "rel")}),
       "*run.Upgrade", 3, 4, kPage / 3 + 40, true, keyedAbc(4).size(), kPage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sb_.emplace();
    std::vector<std::string> env = c.mode;
    env.push_back(Env("CHART", "./chart"));
    env.push_back(Env("REPO_CERTIFICATE", base::EncodeBase64(keyedAbc(c.certAbcs))));
    env.push_back(Env("REPO_CA_CERTIFICATE", abcBase64(c.caAbcs)));
    Options o = With(env);
    o.setup = fmt::format("mount -t tmpfs -o size={} tmpfs $TMP && head -c {} /dev/zero > $TMP/fill",
                          c.pages * kPage, kPage);
    std::string kept = KeepAfterRun(o, sb_->Tmp());
    Outcome r = Run(o);

    std::vector<std::string> left = ListDir(kept);
    std::string cert = certName(left), ca = caName(left);
    ASSERT_NE(cert, "") << ::testing::PrintToString(left);
    EXPECT_THAT(left, SizeIs(c.caFails ? 3 : 2)) << "the fill, the certificate and, when it was begun, the CA file";
    std::string failed = c.caFails ? ca : cert;
    std::string kind = c.caFails ? "CA certificate" : "certificate";
    EXPECT_EQ(r.err, "while preparing " + c.step + " step: failed to write " + kind + " file: write " + sb_->Tmp() +
                         "/" + failed + ": no space left on device\n");
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(Inspect(kept + "/" + cert).content, keyedAbc(c.certAbcs).substr(0, c.certKept));
    if (c.caFails) {
      EXPECT_EQ(Inspect(kept + "/" + ca).content, abc(c.caAbcs).substr(0, c.caKept));
    }
  }
}

TEST_F(FaultsTest, NoInodeLeftInTmpdirStopsTheCertificateCreate) {
  struct Case {
    int inodes;  // the tmpfs root takes one
    std::string err;
    size_t files;
  } cases[] = {
      {1, "failed to create certificate file: open TMP/repo\\*{7}[0-9]{9}\\.cert", 0},
      {2, "failed to create CA certificate file: open TMP/repo\\*{7}[0-9]{9}\\.ca\\.cert", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inodes);
    sb_.emplace();
    Options o = With({Env("MODE", "lint"), Env("CHART", "c"), Env("ADD_REPOS", "r=https://r"),
                      Env("REPO_CERTIFICATE", base::EncodeBase64(keyedAbc(1))), Env("REPO_CA_CERTIFICATE", "YWJj")});
    o.setup = fmt::format("mount -t tmpfs -o size=1m,nr_inodes={} tmpfs $TMP", c.inodes);
    std::string kept = KeepAfterRun(o, sb_->Tmp());
    Outcome r = Run(o);
    std::string err = c.err;
    err.replace(err.find("TMP"), 3, sb_->Tmp());
    EXPECT_THAT(r.err, MatchesRegex("while preparing \\*run\\.AddRepo step: " + err + ": no space left on device\n"));
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(r.calls.empty());
    std::vector<std::string> left = ListDir(kept);
    ASSERT_THAT(left, SizeIs(c.files));
    if (c.files == 1) {
      EXPECT_EQ(Inspect(kept + "/" + left[0]).content, keyedAbc(1));
    }
  }
}

TEST_F(FaultsTest, FullKubeFolderStopsTheKubeconfig) {
  const std::string tpl = "server={{ .APIServer }}\ntoken={{ .Token }}\nns={{ .Namespace }}\n";
  const std::string token(2 * kPage, 't');
  const std::string rendered = "server=https://k8s.example:6443\ntoken=" + token + "\nns=prod\n";
  struct Case {
    const char* what;
    std::string mount;  // tmpfs options; the template takes a page, the fill one more
    bool fill;
    std::string err;
    std::optional<size_t> kept;  // the kubeconfig's length afterwards, nullopt: absent
  } cases[] = {
      {"no room", fmt::format("size={}", 2 * kPage), true,
       "while executing *run.InitKube step: write /root/.kube/config: no space left on device\n", 0},
      {"room for one page", fmt::format("size={}", 3 * kPage), true,
       "while executing *run.InitKube step: write /root/.kube/config: no space left on device\n", kPage},
      {"no inode left", "size=1m,nr_inodes=2", false,
       "while preparing *run.InitKube step: could not open kubeconfig file for writing: open /root/.kube/config: "
       "no space left on device\n",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sb_.emplace();
    Options o = With({Env("MODE", "uninstall"), Env("RELEASE", "rel"), Env("KUBE_API_SERVER", "https://k8s.example:6443"),
                      Env("KUBE_TOKEN", token), Env("NAMESPACE", "prod")});
    o.rootFiles = {{"template", tpl}};
    o.setup = "mkdir -p $ROOT/.kube && mount -t tmpfs -o " + c.mount + " tmpfs $ROOT/.kube && " +
              "cp $ROOT/template $ROOT/.kube/config.tpl";
    if (c.fill) o.setup += fmt::format(" && head -c {} /dev/zero > $ROOT/.kube/fill", kPage);
    std::string kept = KeepAfterRun(o, "/root/.kube");
    Outcome r = Run(o);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(r.calls.empty());
    FileSnapshot config = Inspect(kept + "/config");
    EXPECT_EQ(config.exists, c.kept.has_value());
    if (c.kept) {
      EXPECT_EQ(config.content, rendered.substr(0, *c.kept));
    }
    EXPECT_EQ(Inspect(kept + "/config.tpl").content, tpl);
  }
}

// ---- Closed standard descriptors ------------------------------------------

// A plugin started with a standard descriptor closed must not let the first
// file it opens take that number: its traces, or helm's output, would land
// in the kubeconfig. The descriptor is /dev/null instead, for helm too.
TEST_F(FaultsTest, AClosedStandardDescriptorIsTheNullDevice) {
  const std::string rendered = "server=https://k8s.example:6443 token=t0ken ns= sa=helm tls=false ca=\n";
  for (int fd : {0, 1, 2}) {
    SCOPED_TRACE(fmt::format("fd {} closed", fd));
    sb_.emplace();
    // Without debug, so that helm writes to the plugin's own descriptors:
    // with it, helm's output passes through the redaction of the token.
    Options o = With(Cluster({Env("MODE", "uninstall"), Env("RELEASE", "r")}));
    o.helm = {{.when = "uninstall", .out = "to stdout\n", .err = "to stderr\n"}};
    o.capture = {"/root/.kube/config"};
    std::string plugin = sb_->Work() + "/.verdaline";
    std::error_code ec;
    std::filesystem::copy_file(VERDALINE_BIN, plugin, std::filesystem::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec) << ec.message();
    o.program = "/bin/sh";
    o.args = {"-c", fmt::format("exec \"$0\" {}<&-", fd), plugin};
    Outcome r = Run(o);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    ASSERT_THAT(r.calls, SizeIs(1));
    EXPECT_EQ(r.calls[0].captured.at("/root/.kube/config").content, rendered);
    EXPECT_EQ(sb_->RootFile(".kube/config").content, rendered);
    const HelmCall& helm = r.calls[0];
    EXPECT_TRUE(helm.stdinIsDevNull);
    EXPECT_EQ(helm.stdoutKind, fd == 1 ? "devnull" : "file");
    EXPECT_EQ(helm.stderrKind, fd == 2 ? "devnull" : "file");
    EXPECT_EQ(r.out, fd == 1 ? "" : "to stdout\n");
    EXPECT_EQ(r.err.empty(), fd == 2) << r.err;
  }
}

// ---- Templates --------------------------------------------------------------

TEST_F(FaultsTest, TemplatesThatCannotBeReadOrRendered) {
  struct Case {
    std::string setup;  // run in the namespace; the template path is $ROOT/.kube/config.tpl
    std::string err;
    bool prepared;  // Prepare passed, so the kubeconfig exists
  } cases[] = {
      {"mkdir $ROOT/.kube/config.tpl",
       "while preparing *run.InitKube step: could not load kubeconfig template: read /root/.kube/config.tpl: "
       "is a directory\n",
       false},
      {"ln -s $ROOT/.kube/gone $ROOT/.kube/config.tpl",
       "while preparing *run.InitKube step: could not load kubeconfig template: open /root/.kube/config.tpl: "
       "no such file or directory\n",
       false},
      {"ln -s config.tpl $ROOT/.kube/config.tpl",
       "while preparing *run.InitKube step: could not load kubeconfig template: open /root/.kube/config.tpl: "
       "too many levels of symbolic links\n",
       false},
      {"printf 'a: b\\n{{ foo .Token }}\\n' > $ROOT/.kube/config.tpl",
       "while preparing *run.InitKube step: could not load kubeconfig template: template: config.tpl:2: "
       "function \"foo\" not defined\n",
       false},
      {"printf '{{ if .SkipTLSVerify }}\\ninsecure: true\\n' > $ROOT/.kube/config.tpl",
       "while preparing *run.InitKube step: could not load kubeconfig template: template: config.tpl:3: "
       "unexpected EOF\n",
       false},
      {"printf 'server: x\\n  token: {{ .Token.Value }}\\n' > $ROOT/.kube/config.tpl",
       "while executing *run.InitKube step: template: config.tpl:2:18: executing \"config.tpl\" at "
       "<.Token.Value>: can't evaluate field Value in type string\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setup);
    sb_.emplace();
    Options o = With(Cluster({Env("MODE", "uninstall"), Env("RELEASE", "rel")}));
    o.rootFiles = {{".kube/config", "old content"}};
    o.setup = c.setup;
    Outcome r = Run(o);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(sb_->RootFile(".kube/config").content, c.prepared ? "server: x\n  token: " : "old content");
  }
}

// ---- Helm failing, dying or missing ----------------------------------------

TEST_F(FaultsTest, HelmExitingNonZeroStopsEveryMode) {
  using Argv = std::vector<std::string>;
  struct Case {
    std::vector<std::string> env;
    HelmRule rule;
    std::string err;
    std::vector<Argv> calls;  // the calls made, the failing one last
  } cases[] = {
      {Cluster({Env("MODE", "upgrade"), Env("CHART", "c"), Env("RELEASE", "r"), Env("ADD_REPOS", "a=u,b=v"),
                Env("DEPENDENCIES_ACTION", "build")}),
       {.when = "repo add b", .exitCode = 1},
       "while executing *run.AddRepo step: exit status 1\n",
       {{"repo", "add", "a", "u"}, {"repo", "add", "b", "v"}}},
      {Cluster({Env("MODE", "upgrade"), Env("CHART", "c"), Env("RELEASE", "r"), Env("DEPENDENCIES_ACTION", "build")}),
       {.when = "dependency build", .exitCode = 2, .err = "Error: no Chart.yaml\n"},
       "Error: no Chart.yaml\nwhile executing *run.DepAction step: exit status 2\n",
       {{"dependency", "build", "c"}}},
      {Cluster({Env("MODE", "upgrade"), Env("CHART", "c"), Env("RELEASE", "r"), Env("UPDATE_DEPENDENCIES", "true")}),
       {.when = "dependency update", .exitCode = 127},
       "while executing *run.DepUpdate step: exit status 127\n",
       {{"dependency", "update", "c"}}},
      {Cluster({Env("MODE", "upgrade"), Env("CHART", "c"), Env("RELEASE", "r")}),
       {.when = "upgrade", .exitCode = 137},
       "while executing *run.Upgrade step: exit status 137\n",
       // A failed upgrade asks for the release's objects; with none, it says nothing more.
       {{"upgrade", "--install", "r", "c"}, {"get", "manifest", "r"}, {"get", "hooks", "r"}}},
      {Cluster({Env("MODE", "uninstall"), Env("CHART", "c"), Env("RELEASE", "r"), Env("UPDATE_DEPENDENCIES", "true")}),
       {.when = "dependency update", .exitCode = 4},
       "while executing *run.DepUpdate step: exit status 4\n",
       {{"dependency", "update", "c"}}},
      {Cluster({Env("MODE", "delete"), Env("RELEASE", "r")}),
       {.when = "uninstall", .exitCode = 1, .out = "release: not found\n"},
       "while executing *run.Uninstall step: exit status 1\n",
       {{"uninstall", "r"}}},
      {{Env("MODE", "lint"), Env("CHART", "c"), Env("UPDATE_DEPENDENCIES", "true")},
       {.when = "dependency", .exitCode = 3},
       "while executing *run.DepUpdate step: exit status 3\n",
       {{"dependency", "update", "c"}}},
      {{Env("MODE", "lint"), Env("CHART", "c")},
       {.when = "lint", .exitCode = 1, .err = "Error: 1 chart(s) linted, 1 chart(s) failed\n"},
       "Error: 1 chart(s) linted, 1 chart(s) failed\nwhile executing *run.Lint step: exit status 1\n",
       {{"lint", "c"}}},
      {{Env("MODE", "help"), Env("NAMESPACE", "ns")},
       {.when = "help", .exitCode = 255},
       "while executing *run.Help step: while running '/usr/bin/helm --namespace ns help': exit status 255\n",
       {{"--namespace", "ns", "help"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    Options o = With(c.env);
    o.helm = {c.rule};
    Outcome r = Run(o);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(Args(r), c.calls);
    EXPECT_EQ(r.out, c.rule.out);
  }
}

TEST_F(FaultsTest, HelmKilledDuringTheUpgrade) {
  struct Case {
    int signal;
    bool coreDump;
    std::string how;
  } cases[] = {
      {SIGKILL, false, "signal: killed"},
      {SIGKILL, true, "signal: killed"},  // SIGKILL never dumps core
      {SIGSEGV, false, "signal: segmentation fault"},
      {SIGTERM, false, "signal: terminated"},
      {SIGPIPE, false, "signal: broken pipe"},
      {SIGUSR1, false, "signal: user defined signal 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    Options o = With(Cluster({Env("MODE", "upgrade"), Env("CHART", "c"), Env("RELEASE", "r")}));
    o.helm = {{.when = "upgrade", .signal = c.signal, .coreDump = c.coreDump}};
    Outcome r = Run(o);
    EXPECT_EQ(r.err, "while executing *run.Upgrade step: " + c.how + "\n");
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.termSignal, 0) << "the plugin itself must not die by helm's signal";
    EXPECT_THAT(r.calls, SizeIs(1));
    EXPECT_EQ(sb_->RootFile(".kube/config").content,
              "server=https://k8s.example:6443 token=t0ken ns= sa=helm tls=false ca=\n");
  }
}

// The kernel writes a core file where core_pattern says; with a plain name
// (no pipe, no folder) that is helm's working directory, the sandbox's, so
// the test can tell whether a core was really dumped.
TEST_F(FaultsTest, CoreDumpIsNamedOnlyWhenOneWasWritten) {
  std::ifstream patternFile("/proc/sys/kernel/core_pattern");
  std::string pattern;
  std::getline(patternFile, pattern);
  if (pattern.empty() || pattern[0] == '|' || pattern.find('/') != std::string::npos)
    GTEST_SKIP() << "core_pattern '" << pattern << "' does not write cores to the working directory";
  for (int sig : {SIGSEGV, SIGABRT}) {
    sb_.emplace();
    Options o = With(Cluster({Env("MODE", "upgrade"), Env("CHART", "c"), Env("RELEASE", "r")}));
    o.helm = {{.when = "upgrade", .signal = sig, .coreDump = true}};
    Outcome r = Run(o);
    bool dumped = !ListDir(sb_->Work()).empty();
    RecordProperty(sig == SIGSEGV ? "segv_core" : "abrt_core", dumped ? "written" : "none");
    std::string how = sig == SIGSEGV ? "signal: segmentation fault" : "signal: aborted";
    EXPECT_EQ(r.err, "while executing *run.Upgrade step: " + how + (dumped ? " (core dumped)" : "") + "\n")
        << (dumped ? "a core file was written" : "no core file was written");
    EXPECT_EQ(r.exitStatus, 1);
  }
}

// Go, whose messages these are, keeps the capitals of CPU and I/O and names
// real-time signals by number.
TEST_F(FaultsTest, SignalNamesReadAsGoWritesThem) {
  struct Case {
    int signal;
    std::string how;
  } cases[] = {
      {SIGXCPU, "signal: CPU time limit exceeded"},
      {SIGIO, "signal: I/O possible"},
      {SIGRTMIN, fmt::format("signal: signal {}", SIGRTMIN)},
  };
  for (const auto& c : cases) {
    Options o = With({Env("MODE", "lint"), Env("CHART", "c")});
    o.helm = {{.when = "lint", .signal = c.signal}};
    Outcome r = Run(o);
    EXPECT_EQ(r.err, "while executing *run.Lint step: " + c.how + "\n");
    EXPECT_EQ(r.exitStatus, 1);
  }
}

TEST_F(FaultsTest, MissingHelmInLintMode) {
  struct Case {
    std::vector<std::string> env;
    std::string step;
  } cases[] = {
      {{}, "*run.Lint"},
      {{Env("ADD_REPOS", "a=https://a")}, "*run.AddRepo"},
      {{Env("UPDATE_DEPENDENCIES", "true")}, "*run.DepUpdate"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> env = c.env;
    env.push_back(Env("MODE", "lint"));
    env.push_back(Env("CHART", "./chart"));
    Options o = With(env);
    o.helmPresent = false;
    Outcome r = Run(o);
    EXPECT_EQ(r.err, "while executing " + c.step + " step: fork/exec /usr/bin/helm: no such file or directory\n");
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(r.calls.empty());
  }
}

// ---- Cancellation -------------------------------------------------------------

// A cancelled build stops: the signal reaches a running helm, and whatever
// helm does then, dying by it or catching it and exiting, even with status
// 0, no further step starts and the run ends with exit status 1 and a line
// naming the signal. With no helm running, the signal ends the run at once.
TEST_F(FaultsTest, CancellationStopsTheRunWhateverHelmDoes) {
  const std::vector<std::string> upgrade =
      Cluster({Env("MODE", "upgrade"), Env("CHART", "c"), Env("RELEASE", "r"), Env("ADD_REPOS", "a=https://a")});
  std::vector<std::string> atomic = upgrade;  // asks helm its version while it prepares
  atomic.push_back(Env("ATOMIC_UPGRADE", "true"));
  struct Case {
    const char* what;
    int signal;
    std::vector<std::string> env;
    std::optional<HelmRule> waits;  // the helm call that waits; nullopt: the plugin waits on a FIFO template
    std::string err;
    size_t calls;  // the waiting call is the last
    bool preparing = false;  // the waiting call is made while the steps are prepared
  } cases[] = {
      {"helm dies by it, help mode", SIGTERM, {Env("MODE", "help")}, HelmRule{.when = "help", .waitForSignal = true},
       "while executing *run.Help step: while running '/usr/bin/helm help': signal: terminated\n", 1},
      {"helm dies by it, a step follows", SIGINT, upgrade, HelmRule{.when = "repo add", .waitForSignal = true},
       "while executing *run.AddRepo step: signal: interrupt\n", 1},
      {"helm dies by it in the last step", SIGHUP, upgrade, HelmRule{.when = "upgrade", .waitForSignal = true},
       "while executing *run.Upgrade step: signal: hangup\n", 2},
      {"helm catches it and exits 0, a step follows", SIGTERM, upgrade,
       HelmRule{.when = "repo add", .waitForSignal = true, .catchSignal = true},
       "while executing *run.AddRepo step: stopped by signal: terminated\n", 1},
      {"helm catches it and exits 0, a step follows", SIGINT, upgrade,
       HelmRule{.when = "repo add", .waitForSignal = true, .catchSignal = true},
       "while executing *run.AddRepo step: stopped by signal: interrupt\n", 1},
      {"helm catches it and exits 0 in the last step", SIGTERM, upgrade,
       HelmRule{.when = "upgrade", .waitForSignal = true, .catchSignal = true},
       "while executing *run.Upgrade step: stopped by signal: terminated\n", 2},
      {"helm catches it and exits 3", SIGHUP, upgrade,
       HelmRule{.when = "repo add", .exitCode = 3, .waitForSignal = true, .catchSignal = true},
       "while executing *run.AddRepo step: stopped by signal: hangup\n", 1},
      {"helm catches it and exits 0, help mode", SIGTERM, {Env("MODE", "help")},
       HelmRule{.when = "help", .waitForSignal = true, .catchSignal = true},
       "while executing *run.Help step: while running '/usr/bin/helm help': stopped by signal: terminated\n", 1},
      {"helm version catches it and exits 0, while preparing", SIGTERM, atomic,
       HelmRule{.when = "version", .waitForSignal = true, .catchSignal = true},
       "while preparing *run.Upgrade step: asking helm its version: stopped by signal: terminated\n", 1, true},
      {"helm version catches it and exits 3, while preparing", SIGHUP, atomic,
       HelmRule{.when = "version", .exitCode = 3, .waitForSignal = true, .catchSignal = true},
       "while preparing *run.Upgrade step: asking helm its version: stopped by signal: hangup\n", 1, true},
      {"no helm runs", SIGTERM, upgrade, std::nullopt, "stopped by signal: terminated\n", 0},
      {"no helm runs", SIGINT, upgrade, std::nullopt, "stopped by signal: interrupt\n", 0},
      {"no helm runs", SIGHUP, upgrade, std::nullopt, "stopped by signal: hangup\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}, signal {}", c.what, c.signal));
    sb_.emplace();
    Options o = With(c.env);
    if (c.waits) {
      o.helm = {*c.waits};
    } else {
      o.rootFiles = {{".kube/.keep", ""}};
      o.setup = "mkfifo $ROOT/.kube/config.tpl";
    }
    Sandbox::Running p = sb_->Start(o);
    std::optional<base::File> writer;
    if (c.waits) {
      ASSERT_TRUE(p.WaitForHelmReady(std::chrono::seconds(20)));
    } else {
      writer = p.WaitForReader(sb_->Root() + "/.kube/config.tpl", std::chrono::seconds(20));
      ASSERT_TRUE(writer.has_value());
    }
    p.Signal(c.signal);
    Outcome r = p.Wait();
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_THAT(r.calls, SizeIs(c.calls)) << "no later step ran";
    if (c.waits) {
      EXPECT_THAT(r.helmLog, ElementsAre("ready", "signal " + std::to_string(c.signal)));
    }
    if (!c.waits) {
      EXPECT_FALSE(sb_->RootFile(".kube/config").exists);
    }
    if (c.preparing) {  // the kubeconfig is opened while preparing, but the token never written
      EXPECT_THAT(sb_->RootFile(".kube/config").content, ::testing::Not(::testing::HasSubstr("t0ken"))) << "written after the signal";
    }
  }
}

}  // namespace
}  // namespace verdaline::sandbox
