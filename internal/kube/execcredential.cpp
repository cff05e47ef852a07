#include "internal/kube/execcredential.h"

#include <nlohmann/json.hpp>

#include "internal/kube/fields.h"

namespace verdaline::kube {

using base::Result;
using base::Status;

std::string ExecInfo(std::string_view apiVersion) {
  nlohmann::json info = {{"kind", "ExecCredential"},
                         {"apiVersion", std::string(apiVersion)},
                         {"spec", {{"interactive", false}}}};
  return info.dump();
}

Result<Credential> ParseExecCredential(std::string_view json) {
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  if (Text(doc, {"kind"}) != "ExecCredential") return Status::Error("the exec plugin's answer is no ExecCredential");
  const nlohmann::json& status = At(doc, {"status"});
  if (!status.is_object()) return Status::Error("the exec plugin's ExecCredential has no status");
  Credential c{Text(status, {"token"}), Text(status, {"clientCertificateData"}), Text(status, {"clientKeyData"})};
  if (c.token.empty() && (c.certificatePEM.empty() || c.keyPEM.empty()))
    return Status::Error("the exec plugin's ExecCredential gives neither a token nor a client certificate and key");
  return c;
}

}  // namespace verdaline::kube
