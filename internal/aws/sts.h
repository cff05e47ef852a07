// The two STS actions that give the credential helper a role's temporary
// credentials: AssumeRole, signed with the access keys it has, and
// AssumeRoleWithWebIdentity, unsigned, with the token a platform put in a
// file (IRSA's AWS_WEB_IDENTITY_TOKEN_FILE). Both are POSTs of a form to
// the STS endpoint of the environment (STSEndpoint), and STS answers XML.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "internal/aws/credentials.h"

namespace verdaline::aws {

/// The name a role's session gets unless one is given.
inline constexpr std::string_view kDefaultSessionName = "verdaline";

/// Where the role requests go: AWS_ENDPOINT_URL_STS, else AWS_ENDPOINT_URL,
/// else "https://sts.REGION.amazonaws.com".
std::string STSEndpoint(const net::Getenv& getenv, std::string_view region);

/// A role and the session to open in it.
struct Role {
  std::string arn;
  std::string sessionName{kDefaultSessionName};
};

/// sts:AssumeRole of `role` at `endpoint`, signed with `keys` for `region` at `now`.
base::Result<net::Request> AssumeRoleRequest(std::string_view endpoint, std::string_view region, const Role& role,
                                             const Credentials& keys, std::time_t now);

/// sts:AssumeRoleWithWebIdentity of `role` at `endpoint` with the web identity token `token`.
net::Request WebIdentityRequest(std::string_view endpoint, const Role& role, std::string_view token);

/// The credentials of STS's answer to either action, or the failure: STS's
/// <Error> Code and Message, else the status.
base::Result<Expiring> ReadSTSAnswer(const net::Response& answer);

}  // namespace verdaline::aws
