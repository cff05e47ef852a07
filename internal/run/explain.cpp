#include "internal/run/explain.h"

#include <fmt/format.h>
#include <unistd.h>

#include "internal/base/file.h"
#include "internal/diff/manifest.h"
#include "internal/helmcli/helmenv.h"
#include "internal/kube/explain.h"
#include "internal/run/ask.h"
#include "internal/run/cmd.h"
#include "internal/sys/lookpath.h"
#include "internal/sys/signals.h"

extern char** environ;

namespace verdaline::run {

using base::Result;
using base::Status;

namespace {

// The helm.sh/hook annotation of a parsed hook document.
std::string hookOf(const diff::Resource& r) {
  const YAML::Node hook = r.doc["metadata"]["annotations"]["helm.sh/hook"];
  return hook && hook.IsScalar() ? hook.Scalar() : "";
}

bool isTest(const std::string& hook) { return hook.find("test") != std::string::npos; }

// The objects of `manifest` that can be ready; the namespace is empty where
// the manifest names none.
Status addWorkloads(std::vector<kube::Workload>& out, std::string_view manifest, FailedStep step, bool hooks) {
  Result<std::vector<diff::Resource>> resources = hooks ? diff::ParseManifest(manifest) : diff::ReadManifest(manifest);
  if (!resources.ok()) return resources.status();
  for (const diff::Resource& r : *resources) {
    std::optional<kube::Kind> kind = kube::KindOf(r.key.apiVersion, r.key.kind);
    if (!kind) continue;
    if (hooks && isTest(hookOf(r)) != (step == FailedStep::test)) continue;
    out.push_back({*kind, r.key.namespace_, r.key.name, hooks});
  }
  return Status();
}

// What `helm get WHAT RELEASE` prints; nullopt where helm gives nothing, as
// for a release without a revision (a failed first install that was rolled
// back) or a cluster helm cannot reach, of which helm has said all there is.
Result<std::optional<std::string>> helmGet(const config& c, const std::string& what, const std::string& release) {
  Result<Answer> a = AskHelm(c, {"get", what, release}, "helm get " + what);
  if (!a.ok()) return a.status();
  if (a->Failed()) {
    if (c.debug) c.Trace(fmt::format("helm get {}: {}\n", what, a->Complaint()));
    return std::optional<std::string>();
  }
  return std::optional<std::string>(std::move(a->out));
}

// The release's objects that can be ready.
Result<std::vector<kube::Workload>> workloads(const config& c, const std::string& release, FailedStep step) {
  std::vector<kube::Workload> objects;
  if (step == FailedStep::upgrade) {
    Result<std::optional<std::string>> manifest = helmGet(c, "manifest", release);
    if (!manifest.ok()) return manifest.status();
    if (!*manifest) return objects;
    if (Status st = addWorkloads(objects, **manifest, step, false); !st.ok()) return st;
  }
  Result<std::optional<std::string>> hooks = helmGet(c, "hooks", release);
  if (!hooks.ok()) return hooks.status();
  if (*hooks) {
    if (Status st = addWorkloads(objects, **hooks, step, true); !st.ok()) return st;
  }
  return objects;
}

std::vector<std::string> processEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

// Runs the exec plugin as client-go does, with the plugin's environment
// (which helm's children share), the plugin's own variables and the request.
Result<kube::Credential> runExec(const kube::ExecPlugin& exec) {
  std::string program = sys::LookPath(exec.command, helmcli::HelmVariable("PATH").value_or(""));
  if (program.empty())
    return Status::Error(fmt::format("the kubeconfig's exec plugin {} is not in PATH", exec.command));
  std::vector<std::string> env = processEnvironment();
  for (const auto& [name, value] : exec.env) env.push_back(fmt::format("{}={}", name, value));
  env.push_back(fmt::format("{}={}", kube::kExecInfoVariable, kube::ExecInfo(exec.apiVersion)));
  std::unique_ptr<cmd> runner = command(program, exec.args);
  runner->Env(std::move(env));
  Result<Answer> a = Ask(*runner, "the kubeconfig's exec plugin");
  if (!a.ok()) return a.status();
  if (a->Failed())
    return Status::Error(fmt::format("the kubeconfig's exec plugin: {}: {}", a->status.message(), a->Complaint()));
  return kube::ParseExecCredential(a->out);
}

// The kubeconfig helm used, as it names the cluster and the identity.
Result<kube::Access> kubeconfigAccess(const config& c) {
  const std::string file = helmcli::KubeconfigInUse();
  if (file.empty()) return Status::Error("the run wrote no kubeconfig");
  Result<std::string> text = base::ReadFile(file);
  if (!text.ok()) return Status::Error("cannot read the kubeconfig: " + text.status().message());
  Result<kube::Access> access = kube::ReadAccess(*text, c.kubeContext, file.substr(0, file.rfind('/')));
  if (!access.ok()) return access.status();
  if (Status s = kube::LoadFiles(*access); !s.ok()) return s;
  return access;
}

// The API reader for `access`, with the credential its exec plugin gives.
Result<kube::Getter> connect(const kube::Access& access) {
  kube::Credential credential;
  if (access.exec) {
    Result<kube::Credential> got = runExec(*access.exec);
    if (!got.ok()) return got.status();
    credential = std::move(*got);
  }
  net::Options options = net::OptionsFromEnvironment(helmcli::HelmVariable);
  options.limits.connect = std::chrono::seconds(5);
  options.limits.read = std::chrono::seconds(10);
  options.limits.maxBodyBytes = 8UL << 20;
  return kube::Connect(access, credential, std::move(options));
}

// The account's first line. After an atomic upgrade, helm's rollback may
// have undone what was not ready: workloads ready then say nothing of the cause.
std::string heading(const std::string& release, const kube::Account& a, size_t objects, bool atomic) {
  if (a.notReady > 0)
    return fmt::format("release {}: {} of its {} workloads {} not ready:", release, a.notReady, objects,
                       a.notReady == 1 ? "is" : "are");
  if (a.lines.empty() && atomic)
    return fmt::format("release {}: all {} of its workloads are ready as the rollback of the failed upgrade left them",
                       release, a.read);
  if (a.lines.empty())
    return fmt::format("release {}: all {} of its workloads are ready; the failure has another cause", release, a.read);
  return fmt::format("release {}: cannot tell which of its workloads are not ready:", release);
}

Status explain(const config& c, const env::Config& s, FailedStep step) {
  Result<std::vector<kube::Workload>> objects = workloads(c, s.Release, step);
  if (!objects.ok()) return objects.status();
  if (objects->empty()) return Status();
  Result<kube::Access> access = kubeconfigAccess(c);
  if (!access.ok()) return access.status();
  // Where the manifest names no namespace, helm put the object in the release's.
  const std::string ns = !c.namespace_.empty() ? c.namespace_ : !access->namespace_.empty() ? access->namespace_ : "default";
  for (kube::Workload& w : *objects) {
    if (w.namespace_.empty()) w.namespace_ = ns;
  }
  Result<kube::Getter> get = connect(*access);
  if (!get.ok()) return get.status();
  // A run being cancelled asks the cluster nothing more.
  kube::Getter getter = [&get](const std::string& target) -> Result<kube::Reply> {
    if (sys::CancellationSignal() != 0) return Status::Error("the run is being cancelled");
    return (*get)(target);
  };
  kube::Account account = kube::Explain(*objects, getter);
  c.Trace(heading(s.Release, account, objects->size(), step == FailedStep::upgrade && s.AtomicUpgrade) + "\n");
  for (const std::string& line : account.lines) c.Trace(line + "\n");
  return Status();
}

}  // namespace

void ExplainFailure(const config& c, const env::Config& s, FailedStep step) {
  if (s.ExplainFailure == "false" || sys::CancellationSignal() != 0 || c.err == nullptr) return;
  if (Status st = explain(c, s, step); !st.ok())
    c.Trace(fmt::format("release {}: cannot tell which of its objects are not ready: {}\n", s.Release, st.message()));
}

}  // namespace verdaline::run
