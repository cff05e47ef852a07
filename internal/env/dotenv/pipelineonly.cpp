#include "internal/env/dotenv/pipelineonly.h"

#include <array>
#include <utility>

namespace verdaline::env::dotenv {

namespace {

constexpr std::string_view kCluster = "the cluster";
constexpr std::string_view kIdentity = "the identity helm acts as";
constexpr std::string_view kCredentials = "where helm keeps the credentials it is given";
constexpr std::string_view kStorage = "where and how long releases are stored";
constexpr std::string_view kPlugins = "the plugins helm runs";

constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kNames{{
    {"HELM_KUBEAPISERVER", kCluster},
    {"HELM_KUBECAFILE", kCluster},
    {"HELM_KUBECONTEXT", kCluster},
    {"HELM_KUBEINSECURE_SKIP_TLS_VERIFY", kCluster},
    {"HELM_KUBETLS_SERVER_NAME", kCluster},
    {"HELM_NAMESPACE", kCluster},
    {"KUBECONFIG", kCluster},
    {"KUBERNETES_SERVICE_HOST", kCluster},
    {"KUBERNETES_SERVICE_PORT", kCluster},
    {"HELM_REGISTRY_CONFIG", kCredentials},
    {"HELM_REPOSITORY_CONFIG", kCredentials},
    {"HELM_CONFIG_HOME", kCredentials},
    {"XDG_CONFIG_HOME", kCredentials},
    {"HELM_DRIVER", kStorage},
    {"HELM_DRIVER_SQL_CONNECTION_STRING", kStorage},
    {"HELM_MAX_HISTORY", kStorage},
    {"HELM_PLUGINS", kPlugins},
    {"HELM_DATA_HOME", kPlugins},
    {"XDG_DATA_HOME", kPlugins},
}};

}  // namespace

std::string_view PipelineOnly(std::string_view name) {
  for (const auto& [known, chooses] : kNames) {
    if (name == known) return chooses;
  }
  // helm's other HELM_KUBE* variables (HELM_KUBETOKEN, HELM_KUBEASUSER,
  // HELM_KUBEASGROUPS, and any a later helm adds) set the identity.
  if (name.starts_with("HELM_KUBE")) return kIdentity;
  return {};
}

}  // namespace verdaline::env::dotenv
