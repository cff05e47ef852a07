// Who the kubeconfig says helm is, and where it says the cluster is: the
// server, the CA, the TLS choice and the user of one context, read as
// client-go reads them, so that the plugin's own requests to the API go
// where helm's went, as the same identity. The files a kubeconfig names are
// read by LoadFiles; an exec plugin is run by the caller (execcredential.h
// says what it is given and what it answers).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/status.h"

namespace verdaline::kube {

/// A user's exec credential plugin.
struct ExecPlugin {
  std::string apiVersion{};  ///< of the ExecCredential it reads and answers
  std::string command{};     ///< as the kubeconfig gives it: a name looked up in PATH, or a path
  std::vector<std::string> args{};
  std::vector<std::pair<std::string, std::string>> env{};  ///< set for it, over the process environment
};

/// How to reach the cluster of a context, and as whom.
struct Access {
  std::string server{};         ///< the API server's URL
  std::string namespace_{};     ///< the context's namespace; empty where it names none
  std::string caPEM{};          ///< certificate-authority-data, decoded
  std::string caFile{};         ///< certificate-authority, a path
  bool insecure = false;        ///< insecure-skip-tls-verify
  std::string token{};          ///< the user's bearer token
  std::string tokenFile{};      ///< a file that holds it
  std::string certificatePEM{}; ///< client-certificate-data, decoded
  std::string certificateFile{};
  std::string keyPEM{};         ///< client-key-data, decoded
  std::string keyFile{};
  std::string username{}, password{};  ///< basic authentication
  std::optional<ExecPlugin> exec{};
  /// How the user logs in where the plugin cannot log in so ("auth-provider
  /// gcp"); empty where it can.
  std::string unsupported{};
};

/// The access of the context `context` of the kubeconfig `text` (empty: its
/// current context). Relative paths, and an exec command that holds a "/",
/// are taken relative to `dir`, the kubeconfig file's folder, as client-go
/// takes them. Fails on a text that is no kubeconfig, a context or a
/// cluster that is missing, and data that is no Base64.
base::Result<Access> ReadAccess(std::string_view text, std::string_view context, std::string_view dir);

/// Reads the files `access` names into its data: the CA, the client
/// certificate and key, and the token file. Data given in the kubeconfig
/// itself wins over a file, as in client-go.
base::Status LoadFiles(Access& access);

}  // namespace verdaline::kube
