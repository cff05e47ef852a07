// Access tokens for GKE: from a Google service account's key (a JWT signed
// with its private key, exchanged at the key's token_uri, RFC 7523), or from
// the metadata server of the node the step runs on (workload identity).
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "internal/base/status.h"
#include "internal/cloud/token.h"

namespace verdaline::cloud {

/// The scope of the token GKE takes.
inline constexpr std::string_view kGoogleScope = "https://www.googleapis.com/auth/cloud-platform";

/// The fields of a service-account key the login uses.
struct ServiceAccountKey {
  std::string clientEmail{};
  std::string privateKey{};  ///< PEM
  std::string tokenURI{};    ///< where the JWT is exchanged
};

/// Reads a key's JSON, or the Base64 of it. Fails, never quoting the text,
/// when it is neither or lacks client_email, private_key or token_uri.
base::Result<ServiceAccountKey> ParseServiceAccountKey(std::string_view text);

/// The claims of the key's assertion at `now`: iss, scope, aud, iat and exp
/// an hour later.
std::string AssertionClaims(const ServiceAccountKey& key, std::time_t now);

/// The POST of the signed assertion to the key's token_uri.
base::Result<TokenRequest> KeyTokenRequest(const ServiceAccountKey& key, std::time_t now);

/// The metadata server's token request: GCE_METADATA_HOST (host and port)
/// of `getenv`, else metadata.google.internal.
TokenRequest MetadataTokenRequest(const Getenv& getenv);

}  // namespace verdaline::cloud
