#include "internal/aws/ekstoken.h"

#include <fmt/format.h>

#include "internal/aws/cache.h"
#include "internal/aws/login.h"
#include "internal/base/base64.h"
#include "internal/base/quote.h"

namespace verdaline::aws {

namespace {

// "YYYYMMDDTHHMMSSZ" (Signature Version 4) or RFC 3339 "YYYY-MM-DDTHH:MM:SSZ".
std::string utc(std::time_t t, const char* format) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

}  // namespace

std::string Token(std::string_view cluster, std::string_view region, const Credentials& c, std::time_t now) {
  PresignRequest r;
  r.host = fmt::format("sts.{}.amazonaws.com", region);
  r.query = {{"Action", "GetCallerIdentity"}, {"Version", "2011-06-15"}};
  r.headers = {{"x-k8s-aws-id", std::string(cluster)}};
  r.region = region;
  r.service = "sts";
  r.amzDate = utc(now, "%Y%m%dT%H%M%SZ");
  r.expires = kTokenExpires;
  return "k8s-aws-v1." + base::EncodeBase64URL(PresignURL(r, c));
}

// The token is Base64url and the time digits, so neither needs JSON escapes.
std::string ExecCredential(std::string_view token, std::time_t expiry) {
  return fmt::format(
      R"({{"kind":"ExecCredential","apiVersion":"client.authentication.k8s.io/v1beta1","spec":{{}},)"
      R"("status":{{"expirationTimestamp":"{}","token":"{}"}}}})"
      "\n",
      utc(expiry, "%Y-%m-%dT%H:%M:%SZ"), token);
}

int RunCredentialHelper(std::span<const std::string_view> args, const Getenv& getenv, std::time_t now,
                        const Fetcher& fetch, base::OutputStream& out, base::OutputStream& err) {
  // A service's own words may hold anything: they are shown on one line.
  auto fail = [&err](std::string_view message) {
    (void)err.Write(fmt::format("{}: {}\n", kTokenArgument, base::EscapeUnprintable(message)));
    return 1;
  };
  if (args.size() != 2 || args[0].empty() || args[1].empty()) {
    return fail(fmt::format("usage: verdaline {} CLUSTER REGION", kTokenArgument));
  }
  base::Result<Login> login = ChooseLogin(getenv, args[1]);
  if (!login.ok()) return fail(login.status().message());
  base::Result<Expiring> c = ObtainCredentials(*login, fetch, now, getenv(kCacheVariable).value_or(""));
  if (!c.ok()) return fail(c.status().message());
  std::time_t expiry = now + kTokenLifetime;
  if (c->expiry != 0 && c->expiry < expiry) expiry = c->expiry;
  std::string credential = ExecCredential(Token(args[0], args[1], c->keys, now), expiry);
  if (base::Status s = out.Write(credential); !s.ok()) return fail(s.message());
  return 0;
}

}  // namespace verdaline::aws
