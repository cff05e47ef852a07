// The exec credential protocol of client-go: what a kubeconfig's exec plugin
// is told (KUBERNETES_EXEC_INFO) and what it answers on its standard output,
// an ExecCredential whose status holds a bearer token or a client
// certificate and key.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/status.h"

namespace verdaline::kube {

/// The environment variable that tells an exec plugin what is asked.
inline constexpr std::string_view kExecInfoVariable = "KUBERNETES_EXEC_INFO";

/// What an exec plugin answered: a token, or a client certificate and its key.
struct Credential {
  std::string token{};
  std::string certificatePEM{};
  std::string keyPEM{};
};

/// The ExecCredential of `apiVersion` (client.authentication.k8s.io/v1 or
/// v1beta1) that asks for a credential without a terminal.
std::string ExecInfo(std::string_view apiVersion);

/// The credential in an exec plugin's answer `json`. Fails on an answer that
/// is no ExecCredential, or whose status gives neither a token nor both a
/// certificate and a key; a failure never shows the answer.
base::Result<Credential> ParseExecCredential(std::string_view json);

}  // namespace verdaline::kube
