// Credentials from the EKS Pod Identity agent (or any container credentials
// endpoint): a GET of AWS_CONTAINER_CREDENTIALS_FULL_URI with the token of
// AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE, read afresh for each request, as
// its Authorization header; the answer is JSON.
#pragma once

#include <string_view>

#include "internal/aws/credentials.h"

namespace verdaline::aws {

/// The GET of `uri` with `token` as its Authorization. Fails for a token
/// that cannot be a header value, and for plain http:// to a host that is
/// neither loopback nor the link-local address of an AWS agent.
base::Result<net::Request> PodIdentityRequest(std::string_view uri, std::string_view token);

/// The credentials of the endpoint's JSON (AccessKeyId, SecretAccessKey,
/// Token, Expiration), or the failure: its code and message, else the status.
base::Result<Expiring> ReadPodIdentityAnswer(const net::Response& answer);

}  // namespace verdaline::aws
