// Access tokens for AKS from Microsoft Entra ID: the client-credentials
// grant of a service principal, with its client secret or with the
// federated token that AKS workload identity injects, for the AKS server
// application.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/status.h"
#include "internal/cloud/token.h"

namespace verdaline::cloud {

/// The scope of the AKS server application.
inline constexpr std::string_view kAKSScope = "6dae42f8-4368-4678-94ff-3960e28e3630/.default";

/// The authority when AZURE_AUTHORITY_HOST is not set.
inline constexpr std::string_view kEntraAuthority = "https://login.microsoftonline.com";

/// The token request of the identity in `getenv`'s AZURE_TENANT_ID,
/// AZURE_CLIENT_ID and AZURE_CLIENT_SECRET, or, with no secret, the text of
/// the file AZURE_FEDERATED_TOKEN_FILE names, read now. Fails, naming the
/// variable, when one is missing or the file cannot be read.
base::Result<TokenRequest> EntraTokenRequest(const Getenv& getenv);

}  // namespace verdaline::cloud
