#include "internal/aws/login.h"

#include <fmt/format.h>

#include "internal/aws/cache.h"
#include "internal/aws/podidentity.h"
#include "internal/base/file.h"

namespace verdaline::aws {

namespace {

std::string get(const net::Getenv& getenv, std::string_view name) { return getenv(name).value_or(""); }

// The token file's text without the line end a file usually has.
base::Result<std::string> readToken(const std::string& path, std::string_view what) {
  base::Result<std::string> text = base::ReadFile(path);
  if (!text.ok()) return base::Status::Wrap(fmt::format("the {} cannot be read: ", what), text.status());
  std::string token = std::move(text).value();
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  if (token.empty()) return base::Status::Error(fmt::format("the {} {} is empty", what, path));
  return token;
}

// The endpoint named in a failure: no query, which could hold anything.
std::string shown(std::string_view url) { return std::string(url.substr(0, url.find('?'))); }

base::Result<Expiring> sendSTS(std::string_view action, const Login& login, const base::Result<net::Request>& request,
                               const Fetcher& fetch) {
  auto failed = [&](const base::Status& s) {
    return base::Status::Error(fmt::format("{} at {}: {}", action, shown(login.endpoint), s.message()));
  };
  if (!request.ok()) return failed(request.status());
  base::Result<net::Response> answer = fetch(*request);
  if (!answer.ok()) return failed(answer.status());
  base::Result<Expiring> c = ReadSTSAnswer(*answer);
  if (!c.ok()) return failed(c.status());
  return c;
}

base::Result<Expiring> assumeRole(const Login& login, const Credentials& with, const Fetcher& fetch,
                                  std::time_t now) {
  return sendSTS("AssumeRole", login, AssumeRoleRequest(login.endpoint, login.region, login.role, with, now), fetch);
}

base::Result<Expiring> webIdentity(const Login& login, const Fetcher& fetch) {
  base::Result<std::string> token = readToken(login.tokenFile, "web identity token file");
  if (!token.ok()) return token.status();
  return sendSTS("AssumeRoleWithWebIdentity", login, WebIdentityRequest(login.endpoint, login.role, *token), fetch);
}

base::Result<Expiring> podIdentity(const Login& login, const Fetcher& fetch, std::time_t now) {
  auto failed = [&](const base::Status& s) {
    return base::Status::Error(fmt::format("EKS Pod Identity at {}: {}", shown(login.podURI), s.message()));
  };
  std::string token = login.podToken;
  if (!login.podTokenFile.empty()) {
    base::Result<std::string> read = readToken(login.podTokenFile, "container authorization token file");
    if (!read.ok()) return failed(read.status());
    token = std::move(read).value();
  }
  base::Result<net::Request> request = PodIdentityRequest(login.podURI, token);
  if (!request.ok()) return failed(request.status());
  base::Result<net::Response> answer = fetch(*request);
  if (!answer.ok()) return failed(answer.status());
  base::Result<Expiring> c = ReadPodIdentityAnswer(*answer);
  if (!c.ok()) return failed(c.status());
  if (login.role.arn.empty()) return c;
  return assumeRole(login, c->keys, fetch, now);
}

base::Result<Expiring> fetchCredentials(const Login& login, const Fetcher& fetch, std::time_t now) {
  switch (login.kind) {
    case LoginKind::assumeRole:
      return assumeRole(login, login.keys, fetch, now);
    case LoginKind::webIdentity:
      return webIdentity(login, fetch);
    case LoginKind::podIdentity:
      return podIdentity(login, fetch, now);
    case LoginKind::accessKeys:
      break;
  }
  return Expiring{login.keys, 0};
}

// Everything that makes the identity, so that no other one shares its file.
std::string cacheName(const Login& l) {
  return CacheName({std::to_string(static_cast<int>(l.kind)), l.endpoint, l.region, l.role.arn, l.role.sessionName,
                    l.keys.accessKeyId, l.keys.secretAccessKey, l.keys.sessionToken, l.tokenFile, l.podURI,
                    l.podTokenFile, l.podToken});
}

}  // namespace

base::Result<Login> ChooseLogin(const net::Getenv& getenv, std::string_view region) {
  Login l;
  l.region = region;
  l.endpoint = STSEndpoint(getenv, region);
  l.keys = {get(getenv, "AWS_ACCESS_KEY_ID"), get(getenv, "AWS_SECRET_ACCESS_KEY"), get(getenv, "AWS_SESSION_TOKEN")};
  l.role.arn = get(getenv, "AWS_ROLE_ARN");
  if (std::string name = get(getenv, "AWS_ROLE_SESSION_NAME"); !name.empty()) l.role.sessionName = name;
  l.tokenFile = get(getenv, "AWS_WEB_IDENTITY_TOKEN_FILE");
  l.podURI = get(getenv, "AWS_CONTAINER_CREDENTIALS_FULL_URI");
  l.podTokenFile = get(getenv, "AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE");
  l.podToken = get(getenv, "AWS_CONTAINER_AUTHORIZATION_TOKEN");
  if (!l.keys.accessKeyId.empty() || !l.keys.secretAccessKey.empty()) {
    if (l.keys.accessKeyId.empty()) return base::Status::Error("AWS_ACCESS_KEY_ID is not set, but AWS_SECRET_ACCESS_KEY is");
    if (l.keys.secretAccessKey.empty()) return base::Status::Error("AWS_SECRET_ACCESS_KEY is not set, but AWS_ACCESS_KEY_ID is");
    l.kind = l.role.arn.empty() ? LoginKind::accessKeys : LoginKind::assumeRole;
  } else if (!l.tokenFile.empty()) {
    if (l.role.arn.empty()) return base::Status::Error("AWS_WEB_IDENTITY_TOKEN_FILE needs a role: set aws_role_arn or AWS_ROLE_ARN");
    l.kind = LoginKind::webIdentity;
  } else if (!l.podURI.empty()) {
    if (l.podTokenFile.empty() && l.podToken.empty()) {
      return base::Status::Error("AWS_CONTAINER_CREDENTIALS_FULL_URI needs AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE");
    }
    l.kind = LoginKind::podIdentity;
  } else {
    return base::Status::Error(
        "no AWS credentials: set aws_access_key_id and aws_secret_access_key, or run with IRSA "
        "(AWS_WEB_IDENTITY_TOKEN_FILE and AWS_ROLE_ARN) or EKS Pod Identity (AWS_CONTAINER_CREDENTIALS_FULL_URI)");
  }
  return l;
}

base::Result<Expiring> ObtainCredentials(const Login& login, const Fetcher& fetch, std::time_t now,
                                         const std::string& cacheDir) {
  if (login.kind == LoginKind::accessKeys) return Expiring{login.keys, 0};
  std::string name = cacheName(login);
  if (!cacheDir.empty()) {
    if (std::optional<Expiring> kept = LoadCached(cacheDir, name, now)) return *kept;
  }
  base::Result<Expiring> c = fetchCredentials(login, fetch, now);
  if (c.ok() && !cacheDir.empty()) StoreCached(cacheDir, name, *c);
  return c;
}

}  // namespace verdaline::aws
