#include "internal/kube/execcredential.h"

#include <nlohmann/json.hpp>

namespace verdaline::kube {

using base::Result;
using base::Status;

std::string ExecInfo(std::string_view apiVersion) {
  nlohmann::json info = {{"kind", "ExecCredential"},
                         {"apiVersion", std::string(apiVersion)},
                         {"spec", {{"interactive", false}}}};
  return info.dump();
}

namespace {

std::string field(const nlohmann::json& status, const char* key) {
  auto it = status.find(key);
  return it != status.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Result<Credential> ParseExecCredential(std::string_view json) {
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  if (!doc.is_object() || doc.value("kind", nlohmann::json()) != "ExecCredential")
    return Status::Error("the exec plugin's answer is no ExecCredential");
  auto status = doc.find("status");
  if (status == doc.end() || !status->is_object()) return Status::Error("the exec plugin's ExecCredential has no status");
  Credential c{field(*status, "token"), field(*status, "clientCertificateData"), field(*status, "clientKeyData")};
  if (c.token.empty() && (c.certificatePEM.empty() || c.keyPEM.empty()))
    return Status::Error("the exec plugin's ExecCredential gives neither a token nor a client certificate and key");
  return c;
}

}  // namespace verdaline::kube
