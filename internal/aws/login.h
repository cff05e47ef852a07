// Where the credential helper gets the AWS credentials it signs the EKS
// token with, as the environment helm passes on says: the access keys
// themselves; a role assumed with them (sts:AssumeRole); a role assumed with
// the web identity token of IRSA (sts:AssumeRoleWithWebIdentity); or the
// EKS Pod Identity agent, whose credentials may assume a role in turn. The
// temporary credentials are kept in the run's cache (cache.h), so a run
// asks for them once per identity.
#pragma once

#include <ctime>
#include <string>

#include "internal/aws/credentials.h"
#include "internal/aws/sts.h"

namespace verdaline::aws {

/// The ways to the credentials.
enum class LoginKind { accessKeys, assumeRole, webIdentity, podIdentity };

/// One way, with what it needs.
struct Login {
  LoginKind kind = LoginKind::accessKeys;
  Credentials keys{};        ///< accessKeys and assumeRole: AWS_ACCESS_KEY_ID, ...
  Role role{};               ///< AWS_ROLE_ARN and AWS_ROLE_SESSION_NAME; empty arn: none
  std::string tokenFile{};   ///< webIdentity: AWS_WEB_IDENTITY_TOKEN_FILE
  std::string podURI{};      ///< podIdentity: AWS_CONTAINER_CREDENTIALS_FULL_URI
  std::string podTokenFile{};  ///< podIdentity: AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE
  std::string podToken{};    ///< podIdentity without a file: AWS_CONTAINER_AUTHORIZATION_TOKEN
  std::string endpoint{};    ///< STS's, for the role requests (STSEndpoint)
  std::string region{};
};

/// The way `getenv` describes for `region`: access keys first, then a web
/// identity token file, then a container credentials endpoint; fails when
/// there is none or one lacks a part.
base::Result<Login> ChooseLogin(const net::Getenv& getenv, std::string_view region);

/// The credentials of `login` at `now`, through `fetch` unless `cacheDir`
/// (empty: no cache) holds them. Access keys are returned as they are, with
/// no expiry (0). A failure is one line naming the endpoint and the
/// service's own error.
base::Result<Expiring> ObtainCredentials(const Login& login, const Fetcher& fetch, std::time_t now,
                                         const std::string& cacheDir);

}  // namespace verdaline::aws
