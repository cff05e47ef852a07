#include "internal/cloud/entra.h"

#include <fmt/format.h>

#include "internal/base/file.h"

namespace verdaline::cloud {

namespace {

std::string value(const Getenv& getenv, std::string_view name) { return getenv(name).value_or(""); }

// The file is rotated while the pod runs, so it is read for each request.
base::Result<std::string> federatedToken(const std::string& path) {
  base::Result<std::string> text = base::ReadFile(path);
  if (!text.ok()) return base::Status::Wrap("AZURE_FEDERATED_TOKEN_FILE: ", text.status());
  std::string token = std::move(text).value();
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r' || token.back() == ' ')) token.pop_back();
  if (token.empty()) return base::Status::Error(fmt::format("AZURE_FEDERATED_TOKEN_FILE: {} is empty", path));
  return token;
}

}  // namespace

base::Result<TokenRequest> EntraTokenRequest(const Getenv& getenv) {
  std::string tenant = value(getenv, "AZURE_TENANT_ID"), client = value(getenv, "AZURE_CLIENT_ID");
  if (tenant.empty()) return base::Status::Error("no tenant: set azure_tenant_id or AZURE_TENANT_ID");
  if (client.empty()) return base::Status::Error("no client: set azure_client_id or AZURE_CLIENT_ID");
  std::string authority = value(getenv, "AZURE_AUTHORITY_HOST");
  if (authority.empty()) authority = kEntraAuthority;
  while (!authority.empty() && authority.back() == '/') authority.pop_back();
  TokenRequest r{true, fmt::format("{}/{}/oauth2/v2.0/token", authority, tenant), {}, {}};
  r.form = {{"grant_type", "client_credentials"}, {"client_id", client}, {"scope", std::string(kAKSScope)}};
  if (std::string secret = value(getenv, "AZURE_CLIENT_SECRET"); !secret.empty()) {
    r.form.emplace_back("client_secret", std::move(secret));
    return r;
  }
  std::string file = value(getenv, "AZURE_FEDERATED_TOKEN_FILE");
  if (file.empty()) {
    return base::Status::Error("no client secret: set azure_client_secret, AZURE_CLIENT_SECRET or AZURE_FEDERATED_TOKEN_FILE");
  }
  base::Result<std::string> assertion = federatedToken(file);
  if (!assertion.ok()) return assertion.status();
  r.form.emplace_back("client_assertion_type", "urn:ietf:params:oauth:client-assertion-type:jwt-bearer");
  r.form.emplace_back("client_assertion", std::move(assertion).value());
  return r;
}

}  // namespace verdaline::cloud
