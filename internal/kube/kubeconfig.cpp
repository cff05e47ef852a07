#include "internal/kube/kubeconfig.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "internal/base/base64.h"
#include "internal/base/file.h"
#include "internal/base/quote.h"

namespace verdaline::kube {

using base::Result;
using base::Status;

namespace {

std::string text(const YAML::Node& node, const char* key) {
  const YAML::Node v = node[key];
  return v && v.IsScalar() ? v.Scalar() : std::string();
}

// The entry of the list `key` (clusters, contexts, users) named `name`: its
// field `field` (cluster, context, user).
std::optional<YAML::Node> named(const YAML::Node& root, const char* key, const std::string& name, const char* field) {
  const YAML::Node list = root[key];
  if (!list || !list.IsSequence()) return std::nullopt;
  for (const YAML::Node& entry : list) {
    if (entry.IsMap() && text(entry, "name") == name) {
      YAML::Node value = entry[field];
      return value && value.IsMap() ? value : YAML::Node(YAML::NodeType::Map);
    }
  }
  return std::nullopt;
}

std::string relativeTo(std::string_view dir, const std::string& path) {
  if (path.empty() || path.front() == '/' || dir.empty()) return path;
  return std::string(dir) + "/" + path;
}

Result<std::string> decoded(const YAML::Node& node, const char* key) {
  std::string data = text(node, key);
  if (data.empty()) return std::string();
  Result<std::string> bytes = base::DecodeBase64(data);
  if (!bytes.ok()) return Status::Error(fmt::format("the kubeconfig's {} is no Base64", key));
  return bytes;
}

Status readCluster(const YAML::Node& cluster, std::string_view dir, Access& a) {
  a.server = text(cluster, "server");
  if (a.server.empty()) return Status::Error("the kubeconfig's cluster has no server");
  a.insecure = text(cluster, "insecure-skip-tls-verify") == "true";
  a.caFile = relativeTo(dir, text(cluster, "certificate-authority"));
  Result<std::string> ca = decoded(cluster, "certificate-authority-data");
  if (!ca.ok()) return ca.status();
  a.caPEM = std::move(*ca);
  return Status();
}

ExecPlugin readExec(const YAML::Node& exec, std::string_view dir) {
  ExecPlugin e;
  e.apiVersion = text(exec, "apiVersion");
  e.command = text(exec, "command");
  if (e.command.find('/') != std::string::npos) e.command = relativeTo(dir, e.command);
  if (const YAML::Node args = exec["args"]; args && args.IsSequence()) {
    for (const YAML::Node& arg : args) e.args.push_back(arg.IsScalar() ? arg.Scalar() : "");
  }
  if (const YAML::Node env = exec["env"]; env && env.IsSequence()) {
    for (const YAML::Node& v : env) {
      if (v.IsMap()) e.env.emplace_back(text(v, "name"), text(v, "value"));
    }
  }
  return e;
}

Status readUser(const YAML::Node& user, std::string_view dir, Access& a) {
  a.token = text(user, "token");
  a.tokenFile = relativeTo(dir, text(user, "tokenFile"));
  a.certificateFile = relativeTo(dir, text(user, "client-certificate"));
  a.keyFile = relativeTo(dir, text(user, "client-key"));
  a.username = text(user, "username");
  a.password = text(user, "password");
  Result<std::string> cert = decoded(user, "client-certificate-data");
  if (!cert.ok()) return cert.status();
  Result<std::string> key = decoded(user, "client-key-data");
  if (!key.ok()) return key.status();
  a.certificatePEM = std::move(*cert);
  a.keyPEM = std::move(*key);
  if (const YAML::Node exec = user["exec"]; exec && exec.IsMap()) a.exec = readExec(exec, dir);
  if (const YAML::Node provider = user["auth-provider"]; provider && provider.IsMap())
    a.unsupported = "auth-provider " + base::Quote(text(provider, "name"));
  return Status();
}

Result<Access> readAccess(const YAML::Node& root, std::string_view wanted, std::string_view dir) {
  if (!root.IsMap()) return Status::Error("the kubeconfig is no YAML mapping");
  std::string name = wanted.empty() ? text(root, "current-context") : std::string(wanted);
  if (name.empty()) return Status::Error("the kubeconfig names no current context");
  std::optional<YAML::Node> context = named(root, "contexts", name, "context");
  if (!context) return Status::Error(fmt::format("the kubeconfig has no context {}", base::Quote(name)));
  Access a;
  a.namespace_ = text(*context, "namespace");
  const std::string clusterName = text(*context, "cluster");
  std::optional<YAML::Node> cluster = named(root, "clusters", clusterName, "cluster");
  if (!cluster) return Status::Error(fmt::format("the kubeconfig has no cluster {}", base::Quote(clusterName)));
  if (Status s = readCluster(*cluster, dir, a); !s.ok()) return s;
  // A context without a user, or with one the file lacks, is anonymous, as in client-go.
  if (std::optional<YAML::Node> user = named(root, "users", text(*context, "user"), "user")) {
    if (Status s = readUser(*user, dir, a); !s.ok()) return s;
  }
  return a;
}

// Fills `data` from the file `path` unless the kubeconfig gave the data.
Status load(std::string& data, const std::string& path, std::string_view what) {
  if (!data.empty() || path.empty()) return Status();
  Result<std::string> read = base::ReadFile(path);
  if (!read.ok()) return Status::Error(fmt::format("cannot read the kubeconfig's {}: {}", what, read.status().message()));
  data = std::move(*read);
  return Status();
}

}  // namespace

Result<Access> ReadAccess(std::string_view text, std::string_view context, std::string_view dir) {
  try {
    return readAccess(YAML::Load(std::string(text)), context, dir);
  } catch (const YAML::Exception& e) {
    return Status::Error(fmt::format("the kubeconfig is no YAML: line {}: {}", e.mark.line + 1, e.msg));
  }
}

Status LoadFiles(Access& a) {
  if (Status s = load(a.caPEM, a.caFile, "certificate-authority"); !s.ok()) return s;
  if (Status s = load(a.certificatePEM, a.certificateFile, "client-certificate"); !s.ok()) return s;
  if (Status s = load(a.keyPEM, a.keyFile, "client-key"); !s.ok()) return s;
  if (Status s = load(a.token, a.tokenFile, "tokenFile"); !s.ok()) return s;
  // A token file ends in a line break more often than not.
  while (!a.token.empty() && (a.token.back() == '\n' || a.token.back() == '\r')) a.token.pop_back();
  return Status();
}

}  // namespace verdaline::kube
