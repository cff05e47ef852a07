#include "internal/aws/sts.h"

#include <fmt/format.h>

#include "internal/aws/xmlfields.h"
#include "internal/base/rfc3339.h"
#include "internal/net/form.h"
#include "internal/net/url.h"

namespace verdaline::aws {

namespace {

constexpr std::string_view kFormType = "application/x-www-form-urlencoded; charset=utf-8";

std::string nonEmpty(const net::Getenv& getenv, std::string_view name) { return getenv(name).value_or(""); }

std::vector<net::FormField> roleFields(std::string_view action, const Role& role) {
  return {{"Action", std::string(action)}, {"Version", "2011-06-15"}, {"RoleArn", role.arn},
          {"RoleSessionName", role.sessionName}};
}

net::Request formPost(std::string_view endpoint, const std::vector<net::FormField>& fields) {
  net::Request r = net::PostForm(std::string(endpoint), fields);
  r.contentType = kFormType;
  return r;
}

}  // namespace

std::string STSEndpoint(const net::Getenv& getenv, std::string_view region) {
  for (const char* name : {"AWS_ENDPOINT_URL_STS", "AWS_ENDPOINT_URL"}) {
    if (std::string url = nonEmpty(getenv, name); !url.empty()) return url;
  }
  return fmt::format("https://sts.{}.amazonaws.com", region);
}

base::Result<net::Request> AssumeRoleRequest(std::string_view endpoint, std::string_view region, const Role& role,
                                             const Credentials& keys, std::time_t now) {
  base::Result<net::URL> url = net::ParseURL(endpoint);
  if (!url.ok()) return base::Status::Wrap("the STS endpoint: ", url.status());
  if (url->target.find('?') != std::string::npos) {
    return base::Status::Error("the STS endpoint has a query, which STS takes none of");
  }
  net::Request r = formPost(endpoint, roleFields("AssumeRole", role));
  HeaderSignRequest s;
  s.host = url->authority();
  s.path = url->target;
  s.headers = {{"Content-Type", r.contentType}};
  s.body = r.body;
  s.region = region;
  s.service = "sts";
  s.amzDate = AmzDate(now);
  for (auto& [name, value] : SignatureHeaders(s, keys)) r.headers.push_back({name, value});
  return r;
}

net::Request WebIdentityRequest(std::string_view endpoint, const Role& role, std::string_view token) {
  std::vector<net::FormField> fields = roleFields("AssumeRoleWithWebIdentity", role);
  fields.emplace_back("WebIdentityToken", std::string(token));
  return formPost(endpoint, fields);
}

base::Result<Expiring> ReadSTSAnswer(const net::Response& answer) {
  static constexpr std::string_view wanted[] = {"Credentials/AccessKeyId", "Credentials/SecretAccessKey",
                                                "Credentials/SessionToken", "Credentials/Expiration",
                                                "Error/Code", "Error/Message"};
  base::Result<std::map<std::string, std::string>> fields = ReadXMLFields(answer.body, wanted);
  if (answer.status != 200) {
    if (!fields.ok() || !fields->contains("Error/Code")) {
      return base::Status::Error(fmt::format("STS answered {} with no error it names", answer.status));
    }
    std::string message = (*fields)["Error/Message"];
    return base::Status::Error(fmt::format("{}{}{}", (*fields)["Error/Code"], message.empty() ? "" : ": ", message));
  }
  if (!fields.ok()) return fields.status();
  Expiring c;
  c.keys = {(*fields)["Credentials/AccessKeyId"], (*fields)["Credentials/SecretAccessKey"],
            (*fields)["Credentials/SessionToken"]};
  std::optional<std::chrono::sys_seconds> expiry = base::ParseRFC3339((*fields)["Credentials/Expiration"]);
  if (c.keys.accessKeyId.empty() || c.keys.secretAccessKey.empty() || c.keys.sessionToken.empty() || !expiry) {
    return base::Status::Error("STS answered 200 without the credentials and their expiration");
  }
  c.expiry = static_cast<std::time_t>(expiry->time_since_epoch().count());
  return c;
}

}  // namespace verdaline::aws
