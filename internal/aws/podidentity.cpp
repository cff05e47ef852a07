#include "internal/aws/podidentity.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "internal/base/rfc3339.h"
#include "internal/net/url.h"

namespace verdaline::aws {

namespace {

// The agents of EKS Pod Identity and ECS listen on these without TLS.
bool plainHTTPAllowed(const net::URL& url) {
  const std::string& h = url.host;
  return h == "localhost" || h.starts_with("127.") || h == "::1" || h == "169.254.170.2" || h == "169.254.170.23" ||
         h == "fd00:ec2::23";
}

std::string text(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

base::Result<net::Request> PodIdentityRequest(std::string_view uri, std::string_view token) {
  base::Result<net::URL> url = net::ParseURL(uri);
  if (!url.ok()) return base::Status::Wrap("AWS_CONTAINER_CREDENTIALS_FULL_URI: ", url.status());
  if (!url->https() && !plainHTTPAllowed(*url)) {
    return base::Status::Error(
        "AWS_CONTAINER_CREDENTIALS_FULL_URI must be https://, or http:// to a loopback or AWS agent address");
  }
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.remove_suffix(1);
  if (token.empty()) return base::Status::Error("the container authorization token is empty");
  if (token.find_first_of("\r\n") != std::string_view::npos) {
    return base::Status::Error("the container authorization token holds a line break");
  }
  net::Request r = net::Get(std::string(uri));
  r.headers.push_back({"Authorization", std::string(token)});
  return r;
}

base::Result<Expiring> ReadPodIdentityAnswer(const net::Response& answer) {
  nlohmann::json doc = nlohmann::json::parse(answer.body, nullptr, false);
  if (!doc.is_object()) doc = nlohmann::json::object();
  if (answer.status != 200) {
    std::string code = text(doc, "code"), message = text(doc, "message");
    if (code.empty() && message.empty()) return base::Status::Error(fmt::format("answered {}", answer.status));
    return base::Status::Error(fmt::format("answered {}: {}{}{}", answer.status, code,
                                           code.empty() || message.empty() ? "" : ": ", message));
  }
  Expiring c;
  c.keys = {text(doc, "AccessKeyId"), text(doc, "SecretAccessKey"), text(doc, "Token")};
  std::optional<std::chrono::sys_seconds> expiry = base::ParseRFC3339(text(doc, "Expiration"));
  if (c.keys.accessKeyId.empty() || c.keys.secretAccessKey.empty() || !expiry) {
    return base::Status::Error("answered 200 without AccessKeyId, SecretAccessKey and Expiration");
  }
  c.expiry = static_cast<std::time_t>(expiry->time_since_epoch().count());
  return c;
}

}  // namespace verdaline::aws
