// The demo behind tools/demo.sh. It runs the built plugin twice in the test
// sandbox (test/sandbox.h), where /root is a scratch folder and /usr/bin/helm
// records its calls before it runs the real helm (test/real_helm.h): first an
// upgrade of the example chart examples/hello with a chart repository, a
// dependency build, a namespace it creates, values and cluster settings,
// which deploys the chart into the test cluster on 127.0.0.1
// (test/cluster.h); then a strict lint of the same chart. The chart's
// dependency examples/common comes from a chart repository on 127.0.0.1. It
// shows the settings, each helm command line received, the plugin's output
// and exit status, the kubeconfig it rendered (read back by kubectl where
// /usr/bin/kubectl exists), and what the cluster then holds: the release's
// revision and status and the objects in its namespace. The token never
// appears on screen.
//
// Every run is also checked against what the plugin is meant to do, so the
// demo exits 1 on a regression rather than showing it.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/base64.h"
#include "internal/base/quote.h"
#include "internal/base/stream.h"
#include "internal/run/cmd.h"
#include "test/cluster.h"
#include "test/real_helm.h"
#include "test/sandbox.h"

#ifndef VERDALINE_SOURCE_DIR
#error "VERDALINE_SOURCE_DIR must name the source tree"
#endif

namespace verdaline::sandbox {
namespace {

using Argv = std::vector<std::string>;

constexpr std::string_view kNamespace = "demo";
constexpr std::string_view kRelease = "hello-demo";
/// The test cluster's token.
constexpr std::string_view kToken = realhelm::Cluster::kToken;
constexpr std::string_view kValues = "replicaCount=2,greeting=hello from verdaline";
/// The context name of the default template assets/kubeconfig.tpl.
constexpr std::string_view kContext = "helm";
constexpr std::string_view kKubectl = "/usr/bin/kubectl";

/// One run of the plugin: its settings, and what it should make helm do.
struct Scene {
  std::string title;             ///< shown as the section heading
  std::vector<std::string> env;  ///< the plugin's settings, NAME=value
  std::string realHelm;          ///< the real helm the stand-in runs
  std::vector<Argv> calls;       ///< the helm argument lists expected, in order
  std::string out;               ///< part of the plugin's standard output expected
};

/// What did not go as expected; the demo fails if anything did.
struct Problems {
  int count = 0;
  void Expect(bool ok, std::string_view what) {
    if (ok) return;
    ++count;
    fmt::print("  UNEXPECTED: {}\n", what);
  }
};

/// `text` with the token replaced, for the screen.
std::string redact(std::string text) {
  for (size_t at; (at = text.find(kToken)) != std::string::npos;) text.replace(at, kToken.size(), "<redacted>");
  return text;
}

/// The lines of `text`, without their newlines.
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    lines.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

/// `line` cut short when it is longer than a screen's width: a certificate in Base64.
std::string shortened(const std::string& line) {
  constexpr size_t kWidth = 100, kKept = 60;
  if (line.size() <= kWidth) return line;
  return fmt::format("{}... ({} characters)", line.substr(0, kKept), line.size());
}

/// `text` with `indent` before each line but blank ones, or "(nothing)".
std::string indented(std::string_view text, std::string_view indent = "    ") {
  if (text.empty()) return fmt::format("{}(nothing)\n", indent);
  std::string all;
  for (const std::string& line : lines(text))
    all += line.empty() ? "\n" : fmt::format("{}{}\n", indent, shortened(line));
  if (text.back() != '\n') all += fmt::format("{}(no newline at the end)\n", indent);
  return all;
}

/// A helm command line with every argument quoted, so blanks show.
std::string commandLine(const Argv& args) {
  std::string line = "helm";
  for (const std::string& a : args) line += " " + base::Quote(a);
  return line;
}

Scene upgradeScene(const Sandbox& sb, const std::string& repo, const realhelm::Cluster& cluster,
                   const realhelm::HelmClient& helm) {
  Scene s;
  s.title = "upgrade: install or upgrade release hello-demo from ./hello into the test cluster (real Helm " +
            helm.version + ")";
  s.env = {Env("PLUGIN_MODE", "upgrade"),
           Env("PLUGIN_CHART", "./hello"),
           Env("PLUGIN_RELEASE", std::string(kRelease)),
           Env("PLUGIN_NAMESPACE", std::string(kNamespace)),
           Env("PLUGIN_CREATE_NAMESPACE", "true"),
           Env("PLUGIN_WAIT_FOR_UPGRADE", "true"),
           Env("PLUGIN_ADD_REPOS", "common=" + repo),
           Env("PLUGIN_DEPENDENCIES_ACTION", "build"),
           Env("PLUGIN_VALUES", std::string(kValues)),
           Env("HOME", "/root"),
           Env("TMPDIR", sb.Tmp())};
  s.env = cluster.Settings(s.env);
  s.realHelm = helm.path;
  const std::string ns(kNamespace);
  s.calls = {{"--namespace", ns, "repo", "add", "common", repo},
             {"--namespace", ns, "dependency", "build", "./hello"},
             {"--namespace", ns, "upgrade", "--install", "--wait", "--set", std::string(kValues), "--create-namespace",
              std::string(kRelease), "./hello"}};
  s.out = "STATUS: deployed\nREVISION: 1\n";
  return s;
}

Scene lintScene(const Sandbox& sb, const std::string& repo, const realhelm::HelmClient& helm) {
  Scene s;
  s.title = "lint: check ./hello strictly, with the same values and its dependency (real Helm " + helm.version + ")";
  s.env = {Env("PLUGIN_MODE", "lint"),
           Env("PLUGIN_CHART", "./hello"),
           Env("PLUGIN_VALUES", std::string(kValues)),
           Env("PLUGIN_LINT_STRICTLY", "true"),
           Env("PLUGIN_ADD_REPOS", "common=" + repo),
           Env("PLUGIN_UPDATE_DEPENDENCIES", "true"),
           Env("HOME", "/root"),
           Env("TMPDIR", sb.Tmp())};
  s.realHelm = helm.path;
  s.calls = {{"repo", "add", "common", repo},
             {"dependency", "update", "./hello"},
             {"lint", "--set", std::string(kValues), "--strict", "./hello"}};
  s.out = "1 chart(s) linted, 0 chart(s) failed\n";
  return s;
}

void showCalls(const Scene& scene, const Outcome& o, Problems& p) {
  fmt::print("  helm calls received ({}):\n", o.calls.size());
  if (o.calls.empty()) fmt::print("    (none)\n");
  std::vector<Argv> got;
  for (const HelmCall& c : o.calls) {
    fmt::print("    {}\n", redact(commandLine(c.args)));
    got.push_back(c.args);
  }
  p.Expect(got == scene.calls, "these are not the helm calls expected:");
  if (got != scene.calls)
    for (const Argv& a : scene.calls) fmt::print("    expected: {}\n", redact(commandLine(a)));
}

void showOutcome(const Scene& scene, const Outcome& o, Problems& p) {
  fmt::print("  the plugin's standard output (helm's replies pass through it):\n{}", indented(redact(o.out)));
  p.Expect(o.out.find(scene.out) != std::string::npos, "helm's output does not say: " + scene.out);
  fmt::print("  the plugin's standard error:\n{}", indented(redact(o.err)));
  p.Expect(o.err.empty(), "the plugin wrote to its standard error");
  if (o.termSignal != 0)
    fmt::print("  exit status: none, killed by signal {}\n", o.termSignal);
  else
    fmt::print("  exit status: {}\n", o.exitStatus);
  p.Expect(o.exitStatus == 0, "the run did not exit with status 0");
}

Outcome play(Sandbox& sb, const Scene& scene, Problems& p) {
  fmt::print("\n== {}\n  settings given (the plugin's whole environment):\n", scene.title);
  for (const std::string& e : scene.env) fmt::print("    {}\n", shortened(redact(e)));
  Options opts;
  opts.env = scene.env;
  opts.realHelm = scene.realHelm;
  opts.capture = {"/root/.kube/config"};
  Outcome o = sb.Run(opts);
  p.Expect(o.setupError.empty(), "the sandbox could not run the plugin: " + o.setupError);
  showCalls(scene, o, p);
  showOutcome(scene, o, p);
  return o;
}

/// The rendered kubeconfig as kubectl reads it: server, namespace and current
/// context, one a line.
base::Result<std::string> kubectlReadBack(const Sandbox& sb, const std::string& file) {
  // With --minify only the current context, its cluster and its user are left.
  const std::string fields =
      "jsonpath={.clusters[0].cluster.server}{\"\\n\"}{.contexts[0].context.namespace}{\"\\n\"}"
      "{.current-context}{\"\\n\"}";
  std::unique_ptr<run::cmd> c =
      run::NewExecCmd(std::string(kKubectl), {"config", "view", "--kubeconfig", file, "--minify", "-o", fields});
  // Its own HOME, so kubectl keeps no cache or settings in the real /root.
  c->Env(std::vector<std::string>{"HOME=" + sb.Tmp(), "PATH=/usr/bin:/bin"});
  base::StringOutput err;
  c->Stderr(&err);
  run::Captured got = c->Output();
  if (!got.status.ok()) return base::Status::Error(got.status.message() + ": " + err.str());
  return got.bytes;
}

void checkWithKubectl(const Sandbox& sb, const std::string& file, const std::string& apiServer, Problems& p) {
  if (access(std::string(kKubectl).c_str(), X_OK) != 0) {
    fmt::print("  kubectl check: skipped, {} is not installed\n", kKubectl);
    return;
  }
  base::Result<std::string> read = kubectlReadBack(sb, file);
  p.Expect(read.ok(), "kubectl could not read the kubeconfig: " + read.status().message());
  if (!read.ok()) return;
  std::string want = fmt::format("{}\n{}\n{}\n", apiServer, kNamespace, kContext);
  std::vector<std::string> got = lines(*read);
  got.resize(3);
  fmt::print("  kubectl config view reads back: server {}, namespace {}, current context {}\n", base::Quote(got[0]),
             base::Quote(got[1]), base::Quote(got[2]));
  p.Expect(*read == want, fmt::format("kubectl should read back server {}, namespace {} and current context {}",
                                      base::Quote(apiServer), base::Quote(kNamespace), base::Quote(kContext)));
}

void showKubeconfig(const Sandbox& sb, const Outcome& upgrade, const std::string& apiServer, Problems& p) {
  FileSnapshot now = sb.RootFile(".kube/config");
  fmt::print("\n== the kubeconfig the upgrade rendered at /root/.kube/config (token redacted here only)\n");
  p.Expect(now.exists, "the plugin wrote no /root/.kube/config");
  if (!now.exists) return;
  fmt::print("  mode {:04o}\n{}", now.mode, indented(redact(now.content)));
  p.Expect(now.mode == 0600, "the kubeconfig is not private to its owner (mode 0600)");
  p.Expect(now.content.find(fmt::format("token: \"{}\"", kToken)) != std::string::npos,
           "the file does not hold the token");
  bool beforeHelm = !upgrade.calls.empty() && upgrade.calls[0].captured.count("/root/.kube/config") &&
                    upgrade.calls[0].captured.at("/root/.kube/config").content == now.content;
  p.Expect(beforeHelm, "the kubeconfig was not in place when the first helm call ran");
  checkWithKubectl(sb, sb.Root() + "/.kube/config", apiServer, p);
}

/// The kinds the demo lists from the cluster, as its store names them.
constexpr std::string_view kKinds[] = {"deployments.apps", "replicasets.apps", "services", "configmaps", "secrets",
                                       "pods"};

/// What the cluster holds after the upgrade: the release's revisions, and
/// every object in its namespace.
void showDeployed(const realhelm::Cluster& cluster, Problems& p) {
  const std::string ns(kNamespace);
  fmt::print("\n== what the test cluster holds now\n");
  p.Expect(cluster.Object("namespaces", "", ns).has_value(), "the namespace " + ns + " was not created");
  std::vector<realhelm::ServerEvent> releases = cluster.Releases(ns, kRelease);
  for (const realhelm::ServerEvent& r : releases)
    fmt::print("  release {} revision {}: {}, chart {}, \"{}\"\n", r.Field("name"), r.Field("version"), r.Field("status"),
               r.Field("chart"), r.Field("description"));
  p.Expect(realhelm::ReleaseStates(releases) == std::vector<std::string>{"1:deployed"},
           "the release is not at revision 1, deployed");
  fmt::print("  objects in namespace {}:\n", ns);
  for (std::string_view kind : kKinds) {
    for (const realhelm::ServerEvent& o : cluster.Objects(kind, ns)) {
      std::string status;
      if (kind == "deployments.apps" || kind == "replicasets.apps")
        status = fmt::format(", {} of {} ready", o.Field("status.readyReplicas"), o.Field("spec.replicas"));
      if (kind == "secrets") status = ", type " + o.Field("type");
      fmt::print("    {}/{}{}\n", kind, o.Field("name"), status);
    }
  }
  std::optional<realhelm::ServerEvent> web = cluster.Object("deployments.apps", ns, std::string(kRelease) + "-hello");
  p.Expect(web.has_value(), "there is no Deployment hello-demo-hello");
  if (!web) return;
  p.Expect(web->Field("status.readyReplicas") == "2", "the Deployment does not have the 2 ready replicas asked for");
  p.Expect(web->Field("spec.template.spec.containers.0.env.0.value") == "hello from verdaline",
           "the Deployment's GREETING is not the value given");
}

/// Puts the chart and the default template where the plugin will find them.
bool stage(const Sandbox& sb) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::copy(fs::path(VERDALINE_SOURCE_DIR) / "examples/hello", fs::path(sb.Work()) / "hello",
           fs::copy_options::recursive, ec);
  if (!ec) fs::create_directories(fs::path(sb.Root()) / ".kube", ec);
  if (!ec)
    fs::copy_file(fs::path(VERDALINE_SOURCE_DIR) / "assets/kubeconfig.tpl",
                  fs::path(sb.Root()) / ".kube/config.tpl", ec);
  if (ec) fmt::print("cannot stage the demo: {}\n", ec.message());
  return !ec;
}

int main() {
  fmt::print("The upgrade deploys into a test cluster on 127.0.0.1 with a real helm (a loopback Kubernetes API with\n"
             "simulated controllers: nothing is scheduled and no container runs); the lint runs with the same helm.\n"
             "Each helm call is recorded on its way to the real helm.\n");
  if (auto why = Sandbox::Unavailable()) {
    fmt::print("the demo cannot run here: {}\n", *why);
    return 1;
  }
  base::Result<realhelm::HelmClient> helm = realhelm::FindHelm(4);
  if (!helm.ok()) {
    fmt::print("the demo cannot run here: {}\n", helm.status().message());
    return 1;
  }
  Problems p;
  {
    // examples/common, packaged, is what examples/hello depends on.
    const std::string charts = realhelm::NewScratchFolder("charts");
    base::Status packaged = realhelm::MakeChartRepo(*helm, {realhelm::SourcePath("examples/common")}, charts);
    p.Expect(packaged.ok(), "cannot package examples/common: " + packaged.message());
    realhelm::Server repo({.kind = "chart-repo", .tls = false, .root = charts});
    realhelm::Cluster cluster;
    if (!packaged.ok() || !repo.Ok() || !cluster.Ok()) return 1;
    Sandbox sb;
    if (!stage(sb)) return 1;
    fmt::print("the plugin runs in {} with examples/hello copied there as ./hello; /root is {}\n"
               "with the default template assets/kubeconfig.tpl at /root/.kube/config.tpl; the chart repository\n"
               "at {} serves examples/common, the dependency of ./hello; the test cluster is at {}\n",
               sb.Work(), sb.Root(), repo.Url(), cluster.Url());
    Outcome upgrade = play(sb, upgradeScene(sb, repo.Url(), cluster, *helm), p);
    showKubeconfig(sb, upgrade, cluster.Url(), p);
    showDeployed(cluster, p);
    play(sb, lintScene(sb, repo.Url(), *helm), p);
  }
  // The sandbox reports its own faults (a failed mount, a scratch folder it
  // could not remove) as test failures.
  p.Expect(!::testing::Test::HasFailure(), "the sandbox reported a fault (above)");
  if (p.count != 0) {
    fmt::print("\ndemo FAILED: {} thing(s) did not go as expected, marked UNEXPECTED above\n", p.count);
    return 1;
  }
  fmt::print("\ndemo passed: both runs made exactly the helm calls expected and exited 0, the chart is deployed in the\n"
             "test cluster and it linted\n");
  return 0;
}

}  // namespace
}  // namespace verdaline::sandbox

int main() { return verdaline::sandbox::main(); }
