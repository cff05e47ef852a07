// The plugin's reads of the Kubernetes API (internal/kube/api.h) against the
// loopback echo server of test/servers/serve.py: who the reads say they
// are, over TLS with the kubeconfig's CA or a client certificate, and that
// no credential goes over plain HTTP.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/kube/api.h"
#include "test/real_helm.h"

namespace verdaline::kube {
namespace {

using realhelm::Certificates;
using realhelm::Server;
using ::testing::HasSubstr;

// The header `name` of the echo server's account of a request, or "".
std::string echoed(const Reply& r, std::string_view name) {
  for (const auto& h : r.body["headers"]) {
    if (h[0].get<std::string>() == name) return h[1].get<std::string>();
  }
  return "";
}

TEST(KubeAPITest, ReadsAsTheKubeconfigsUser) {
  const Certificates& certs = Certificates::Get();
  Server tls({.kind = "echo"});
  Server plain({.kind = "echo", .tls = false});
  Server mutual({.kind = "echo", .clientCertificate = true});
  ASSERT_TRUE(tls.Ok() && plain.Ok() && mutual.Ok());
  auto access = [&](const Server& s) {
    Access a;
    a.server = s.Url() + "/";
    a.caPEM = certs.Pem("ca.crt");
    return a;
  };
  Access token = access(tls);
  token.token = "t0ken";
  Access overHTTP = access(plain);
  overHTTP.token = "t0ken";
  Access basic = access(tls);
  basic.username = "u";
  basic.password = "p";
  Access cert = access(mutual);
  cert.certificatePEM = certs.Pem("client.crt");
  cert.keyPEM = certs.Pem("client.key");
  struct Case {
    std::string name;
    Access access;
    Credential credential;
    std::string authorization;
  } cases[] = {
      {"token", token, {}, "Bearer t0ken"},
      {"exec token", token, {"from-exec", "", ""}, "Bearer from-exec"},
      {"basic", basic, {}, "Basic dTpw"},
      {"no credential over plain HTTP", overHTTP, {}, ""},
      {"client certificate", cert, {}, ""},
  };
  for (const Case& c : cases) {
    base::Result<Getter> get = Connect(c.access, c.credential, net::Options{});
    ASSERT_TRUE(get.ok()) << c.name << ": " << get.status().message();
    base::Result<Reply> r = (*get)("/api/v1/namespaces/prod/pods?limit=1");
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.status().message();
    EXPECT_EQ(r->status, 200) << c.name;
    EXPECT_EQ(r->body["path"], "/api/v1/namespaces/prod/pods?limit=1") << c.name;
    EXPECT_EQ(echoed(*r, "Authorization"), c.authorization) << c.name;
    EXPECT_EQ(echoed(*r, "Accept"), "application/json") << c.name;
  }
  Access provider = token;
  provider.unsupported = "auth-provider \"gcp\"";
  base::Result<Getter> refused = Connect(provider, {}, net::Options{});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().message(), "the kubeconfig's user logs in with auth-provider \"gcp\", which the plugin does not");
}

}  // namespace
}  // namespace verdaline::kube
