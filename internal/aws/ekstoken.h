// The plugin as a Kubernetes exec credential plugin for Amazon EKS: run with
// kTokenArgument, a cluster name and a region, it prints one ExecCredential
// whose bearer token is a presigned STS GetCallerIdentity request naming the
// cluster, which EKS checks with STS to learn who is calling. The token is a
// signature over AWS credentials: the access keys of the environment
// (AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN) as they are,
// or the temporary credentials of a role or of EKS Pod Identity (login.h).
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/aws/credentials.h"
#include "internal/aws/sigv4.h"
#include "internal/base/stream.h"

namespace verdaline::aws {

/// The first argument that makes the binary the credential helper.
inline constexpr std::string_view kTokenArgument = "eks-token";

/// How long a token is good for, in seconds, as the presigned URL says.
inline constexpr long kTokenExpires = 60;

/// How long after its signing time the client may use a token, in seconds:
/// less than the 15 minutes EKS accepts a token for.
inline constexpr long kTokenLifetime = 14L * 60;

/// "k8s-aws-v1." and the unpadded Base64url of the presigned
/// GetCallerIdentity URL for `cluster` in `region`, signed at `now`.
std::string Token(std::string_view cluster, std::string_view region, const Credentials& c, std::time_t now);

/// The ExecCredential (client.authentication.k8s.io/v1beta1) holding `token`, valid until `expiry`.
std::string ExecCredential(std::string_view token, std::time_t expiry);

/// The value of an environment variable, or nullopt.
using Getenv = std::function<std::optional<std::string>(std::string_view)>;

/// The helper: `args` are the arguments after kTokenArgument (cluster,
/// region). Gets the credentials that `getenv` describes, through `fetch`
/// when they come from a service, and prints the ExecCredential on `out`,
/// valid until they or the token expire, and returns 0; or prints why not
/// on `err`, as one line, and returns 1.
int RunCredentialHelper(std::span<const std::string_view> args, const Getenv& getenv, std::time_t now,
                        const Fetcher& fetch, base::OutputStream& out, base::OutputStream& err);

}  // namespace verdaline::aws
