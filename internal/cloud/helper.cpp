#include "internal/cloud/helper.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "internal/base/file.h"
#include "internal/base/redact.h"
#include "internal/cloud/entra.h"
#include "internal/cloud/google.h"
#include "internal/cloud/tokencache.h"
#include "internal/net/client.h"

namespace verdaline::cloud {

namespace {

// What the helper asks, who it is (for the cache's key) and what no message
// may show.
struct Login {
  std::string identity{};
  std::vector<std::string> secrets{};
  std::function<base::Result<TokenRequest>()> request{};
};

std::string utc(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(buf, n);
}

base::Result<std::string> keyText(const Getenv& getenv) {
  if (std::optional<std::string> key = getenv(kGKECredentialsVariable); key && !key->empty()) return *key;
  std::string path = getenv("GOOGLE_APPLICATION_CREDENTIALS").value_or("");
  if (path.empty()) return base::Status::Error("no key: set gke_credentials or GOOGLE_APPLICATION_CREDENTIALS");
  base::Result<std::string> text = base::ReadFile(path);
  if (!text.ok()) return base::Status::Wrap("GOOGLE_APPLICATION_CREDENTIALS: ", text.status());
  return text;
}

base::Result<Login> gkeLogin(std::span<const std::string_view> args, const Getenv& getenv, std::time_t now) {
  if (args.size() == 1 && args[0] == kGKEMetadata) {
    TokenRequest r = MetadataTokenRequest(getenv);
    return Login{fmt::format("gke-metadata\n{}", r.url), {}, [r] { return base::Result<TokenRequest>(r); }};
  }
  if (args.size() != 1 || args[0] != kGKEKey) {
    return base::Status::Error(fmt::format("usage: verdaline {} {}|{}", kGKEArgument, kGKEKey, kGKEMetadata));
  }
  base::Result<std::string> text = keyText(getenv);
  if (!text.ok()) return text.status();
  base::Result<ServiceAccountKey> key = ParseServiceAccountKey(*text);
  if (!key.ok()) return key.status();
  std::string identity = fmt::format("gke-key\n{}\n{}\n{}", key->clientEmail, key->tokenURI, key->privateKey);
  return Login{identity, {key->privateKey, *text}, [k = *key, now] { return KeyTokenRequest(k, now); }};
}

// The federated token file is read when the request is made, not before:
// the cache's key is the file's name, as the token in it is rotated.
base::Result<Login> aksLogin(std::span<const std::string_view> args, const Getenv& getenv) {
  if (!args.empty()) return base::Status::Error(fmt::format("usage: verdaline {}", kAKSArgument));
  std::string identity = "aks";
  for (const char* name : {"AZURE_AUTHORITY_HOST", "AZURE_TENANT_ID", "AZURE_CLIENT_ID", "AZURE_CLIENT_SECRET",
                           "AZURE_FEDERATED_TOKEN_FILE"}) {
    identity += fmt::format("\n{}", getenv(name).value_or(""));
  }
  std::vector<std::string> secrets;
  if (std::string secret = getenv("AZURE_CLIENT_SECRET").value_or(""); !secret.empty()) secrets.push_back(secret);
  return Login{identity, secrets, [getenv] { return EntraTokenRequest(getenv); }};
}

base::Result<AccessToken> fetchToken(const Login& login, const Fetcher& fetch, std::time_t now,
                                     std::vector<std::string>& secrets) {
  base::Result<TokenRequest> request = login.request();
  if (!request.ok()) return request.status();
  for (const Pair& field : request->form) {
    if (field.first == "client_assertion" || field.first == "assertion") secrets.push_back(field.second);
  }
  base::Result<Answer> answer = fetch(*request);
  if (!answer.ok()) return answer.status();
  base::Result<AccessToken> token = ReadTokenAnswer(*answer, now);
  if (!token.ok()) return base::Status::Wrap(Endpoint(*request) + ": ", token.status());
  return token;
}

// A token taken from the cache, else asked for and put in the cache. A
// cache that cannot be written costs only a later request.
base::Result<AccessToken> token(const Login& login, const Getenv& getenv, const Fetcher& fetch, std::time_t now,
                                std::vector<std::string>& secrets) {
  std::string dir = getenv(kCacheVariable).value_or("");
  std::string file = dir.empty() ? std::string() : CacheFile(dir, login.identity);
  if (!file.empty()) {
    if (std::optional<AccessToken> cached = ReadCached(file, now)) return *cached;
  }
  base::Result<AccessToken> fresh = fetchToken(login, fetch, now, secrets);
  if (fresh.ok() && !file.empty()) (void)WriteCached(file, *fresh);
  return fresh;
}

}  // namespace

Fetcher NetFetcher(const Getenv& getenv) {
  return [options = net::OptionsFromEnvironment(getenv)](const TokenRequest& r) -> base::Result<Answer> {
    net::Request request = r.post ? net::PostForm(r.url, r.form) : net::Get(r.url);
    for (const Pair& h : r.headers) request.headers.push_back({h.first, h.second});
    base::Result<net::Response> response = net::Fetch(request, options);
    if (!response.ok()) return response.status();
    return Answer{response->status, std::move(response->body)};
  };
}

std::string ExecCredential(const AccessToken& token) {
  nlohmann::json doc = {{"kind", "ExecCredential"},
                        {"apiVersion", "client.authentication.k8s.io/v1beta1"},
                        {"spec", nlohmann::json::object()},
                        {"status", {{"expirationTimestamp", utc(token.expiry)}, {"token", token.token}}}};
  return doc.dump() + "\n";
}

int RunCredentialHelper(std::string_view argv0, std::span<const std::string_view> args, const Getenv& getenv,
                        std::time_t now, const Fetcher& fetch, base::OutputStream& out, base::OutputStream& err) {
  std::vector<std::string> secrets;
  auto fail = [&](const base::Status& s) {
    (void)err.Write(fmt::format("{}: {}\n", argv0, base::Redact(s.message(), secrets)));
    return 1;
  };
  base::Result<Login> login = argv0 == kGKEArgument ? gkeLogin(args, getenv, now) : aksLogin(args, getenv);
  if (!login.ok()) return fail(login.status());
  secrets.insert(secrets.end(), login->secrets.begin(), login->secrets.end());
  base::Result<AccessToken> t = token(*login, getenv, fetch, now, secrets);
  if (!t.ok()) return fail(t.status());
  if (base::Status s = out.Write(ExecCredential(*t)); !s.ok()) return fail(s);
  return 0;
}

}  // namespace verdaline::cloud
