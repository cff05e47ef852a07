// The variables that a repository's .env file may not set: helm's and the
// Kubernetes client's own variables that choose the cluster, the identity
// helm acts as, where it keeps the credentials it is handed, where releases
// are stored, and which plugins it runs. Each of them would override the
// kubeconfig the pipeline's settings make (HELM_KUBETOKEN replaces its
// token, HELM_KUBEAPISERVER its server) or move the pipeline's credentials
// somewhere the repository picks, so only the pipeline itself may give them.
#pragma once

#include <string_view>

namespace verdaline::env::dotenv {

/// What the variable `name` chooses ("the cluster", ...) when only the
/// pipeline may set it; empty for every other name.
std::string_view PipelineOnly(std::string_view name);

}  // namespace verdaline::env::dotenv
