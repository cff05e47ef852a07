// The plugin's reads of the Kubernetes API: GETs of paths of the API server
// that a kubeconfig names, as the identity it names, through the plugin's
// HTTPS client, each answer a JSON document. A reader of the API is a
// Getter, so that what reads through it can be tried against canned answers.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/status.h"
#include "internal/kube/execcredential.h"
#include "internal/kube/kubeconfig.h"
#include "internal/net/client.h"

namespace verdaline::kube {

/// An answer of the API server.
struct Reply {
  int status = 0;         ///< 200, 403, 404, ...
  nlohmann::json body{};  ///< the body as JSON; null where it is none

  /// The message of the Status object a failure answers, else "HTTP STATUS".
  std::string Message() const;
};

/// Gets a path of the API, with its query ("/api/v1/namespaces/prod/pods?limit=50").
using Getter = std::function<base::Result<Reply>(const std::string& target)>;

/// `path` with the query `fields`, each name and value encoded.
std::string Target(std::string path, const std::vector<std::pair<std::string, std::string>>& fields);

/// A Getter for the server of `access`, whose files LoadFiles has read, as
/// the user it names or as `credential` where an exec plugin gave one;
/// `options` gives the time limits and the proxies. A token or a password
/// is sent only to an https:// server. Fails where the user logs in another
/// way (Access::unsupported).
base::Result<Getter> Connect(const Access& access, const Credential& credential, net::Options options);

}  // namespace verdaline::kube
