// The plugin as a Kubernetes exec credential plugin for GKE and AKS: run
// with kGKEArgument or kAKSArgument, it gets an access token for the
// identity its environment gives (helm's, which the plugin set), or takes
// the one the run's cache holds, and prints one ExecCredential. A failure is
// one line that names the endpoint and the provider's reason, and no secret.
#pragma once

#include <ctime>
#include <span>
#include <string>
#include <string_view>

#include "internal/base/stream.h"
#include "internal/cloud/token.h"

namespace verdaline::cloud {

/// The first argument that makes the binary GKE's credential helper; the
/// second is kGKEKey or kGKEMetadata.
inline constexpr std::string_view kGKEArgument = "gke-token";
/// The first argument that makes the binary AKS's credential helper.
inline constexpr std::string_view kAKSArgument = "aks-token";
/// gke-token's source: a service-account key.
inline constexpr std::string_view kGKEKey = "key";
/// gke-token's source: the metadata server.
inline constexpr std::string_view kGKEMetadata = "metadata";

/// The variable in helm's environment that holds gke_credentials' key;
/// without it the key is the file GOOGLE_APPLICATION_CREDENTIALS names.
inline constexpr std::string_view kGKECredentialsVariable = "VERDALINE_GKE_CREDENTIALS";

/// Sends each request with the plugin's HTTPS client, with the CA bundle
/// and the proxies of `getenv` (SSL_CERT_FILE, HTTPS_PROXY, NO_PROXY).
Fetcher NetFetcher(const Getenv& getenv);

/// The ExecCredential (client.authentication.k8s.io/v1beta1) holding `token`.
std::string ExecCredential(const AccessToken& token);

/// The helper: `argv0` is kGKEArgument or kAKSArgument and `args` the
/// arguments after it. Prints the ExecCredential on `out` and returns 0, or
/// prints why not on `err` and returns 1.
int RunCredentialHelper(std::string_view argv0, std::span<const std::string_view> args, const Getenv& getenv,
                        std::time_t now, const Fetcher& fetch, base::OutputStream& out, base::OutputStream& err);

}  // namespace verdaline::cloud
