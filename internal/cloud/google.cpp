#include "internal/cloud/google.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "internal/base/base64.h"
#include "internal/cloud/jwt.h"

namespace verdaline::cloud {

namespace {

using nlohmann::json;

// Every key's JSON has a brace, which Base64 never has.
base::Result<json> keyDocument(std::string_view text) {
  std::string bytes(text);
  if (text.find('{') == std::string_view::npos) {
    base::Result<std::string> decoded = base::DecodeBase64(text);
    if (!decoded.ok()) return base::Status::Error("is neither JSON nor Base64");
    bytes = std::move(decoded).value();
  }
  json doc = json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return base::Status::Error("is no JSON object");
  return doc;
}

}  // namespace

base::Result<ServiceAccountKey> ParseServiceAccountKey(std::string_view text) {
  base::Result<json> doc = keyDocument(text);
  if (!doc.ok()) return base::Status::Wrap("the service-account key ", doc.status());
  ServiceAccountKey key;
  for (auto [name, field] : {std::pair{"client_email", &key.clientEmail}, std::pair{"private_key", &key.privateKey},
                             std::pair{"token_uri", &key.tokenURI}}) {
    auto it = doc->find(name);
    if (it == doc->end() || !it->is_string() || it->get<std::string>().empty()) {
      return base::Status::Error(fmt::format("the service-account key has no {}", name));
    }
    *field = it->get<std::string>();
  }
  if (auto type = doc->find("type"); type != doc->end() && *type != "service_account") {
    return base::Status::Error("the key is no service-account key (its type is not service_account)");
  }
  return key;
}

std::string AssertionClaims(const ServiceAccountKey& key, std::time_t now) {
  json claims = {{"iss", key.clientEmail},
                 {"scope", kGoogleScope},
                 {"aud", key.tokenURI},
                 {"iat", static_cast<long long>(now)},
                 {"exp", static_cast<long long>(now) + 3600}};
  return claims.dump();
}

base::Result<TokenRequest> KeyTokenRequest(const ServiceAccountKey& key, std::time_t now) {
  base::Result<std::string> jwt = SignRS256(AssertionClaims(key, now), key.privateKey);
  if (!jwt.ok()) return base::Status::Wrap("the service-account key: ", jwt.status());
  return TokenRequest{true,
                      key.tokenURI,
                      {},
                      {{"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"}, {"assertion", *jwt}}};
}

TokenRequest MetadataTokenRequest(const Getenv& getenv) {
  std::string host = getenv("GCE_METADATA_HOST").value_or("");
  if (host.empty()) host = "metadata.google.internal";
  return TokenRequest{false,
                      fmt::format("http://{}/computeMetadata/v1/instance/service-accounts/default/token", host),
                      {{"Metadata-Flavor", "Google"}},
                      {}};
}

}  // namespace verdaline::cloud
