#include "internal/kube/api.h"

#include <fmt/format.h>

#include "internal/base/base64.h"
#include "internal/kube/fields.h"
#include "internal/net/form.h"

namespace verdaline::kube {

using base::Result;
using base::Status;

std::string Reply::Message() const {
  if (std::string message = Text(body, {"message"}); !message.empty()) return message;
  return fmt::format("HTTP {}", status);
}

std::string Target(std::string path, const std::vector<std::pair<std::string, std::string>>& fields) {
  if (fields.empty()) return path;
  return path + "?" + net::FormEncode(fields);
}

namespace {

// The header that says who the client is, or none for a client certificate
// or an anonymous user.
std::vector<net::Header> authorization(const Access& a, const Credential& c) {
  const std::string& token = c.token.empty() ? a.token : c.token;
  if (!token.empty()) return {{"Authorization", "Bearer " + token}};
  if (!a.username.empty()) return {{"Authorization", "Basic " + base::EncodeBase64(a.username + ":" + a.password)}};
  return {};
}

}  // namespace

Result<Getter> Connect(const Access& a, const Credential& c, net::Options options) {
  if (!a.unsupported.empty())
    return Status::Error(fmt::format("the kubeconfig's user logs in with {}, which the plugin does not", a.unsupported));
  if (!a.caPEM.empty()) options.caPEM = a.caPEM;
  options.skipVerify = a.insecure;
  if (!c.certificatePEM.empty()) {
    options.client = {c.certificatePEM, c.keyPEM};
  } else if (!a.certificatePEM.empty()) {
    options.client = {a.certificatePEM, a.keyPEM};
  }
  std::string server = a.server;
  while (!server.empty() && server.back() == '/') server.pop_back();
  // Credentials go only over TLS, as client-go sends them.
  const bool tls = server.starts_with("https://");
  std::vector<net::Header> headers = tls ? authorization(a, c) : std::vector<net::Header>{};
  headers.push_back({"Accept", "application/json"});
  return Getter([server, options, headers](const std::string& target) -> Result<Reply> {
    net::Request request = net::Get(server + target);
    request.headers = headers;
    Result<net::Response> r = net::Fetch(request, options);
    if (!r.ok()) return r.status();
    Reply reply{r->status, nlohmann::json::parse(r->body, nullptr, false)};
    if (reply.body.is_discarded()) reply.body = nullptr;
    if (reply.status == 200 && !reply.body.is_object())
      return Status::Error(fmt::format("GET {}: the answer is no JSON object", target.substr(0, target.find('?'))));
    return reply;
  });
}

}  // namespace verdaline::kube
