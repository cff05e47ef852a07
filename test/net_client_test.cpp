// The plugin's HTTPS client (internal/net) against the loopback servers of
// test/servers/serve.py over TLS with the test CA: what reaches the server,
// the checks of the server's certificate and host name, the CONNECT proxy
// and NO_PROXY, and a redirect that is not followed.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "internal/net/client.h"
#include "test/real_helm.h"

namespace verdaline::net {
namespace {

using realhelm::Certificates;
using realhelm::Server;
using realhelm::ServerEvent;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Options that trust the CA file `ca` of the test certificates.
Options trusting(std::string_view ca) {
  Options o;
  o.caBundle = Certificates::Get().Path(ca);
  return o;
}

Getenv envOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
}

// The header `name` of the echo server's account of a request, or "".
std::string echoedHeader(const nlohmann::json& echo, std::string_view name) {
  for (const auto& h : echo["headers"]) {
    if (h[0].get<std::string>() == name) return h[1].get<std::string>();
  }
  return "";
}

std::vector<ServerEvent> requests(const Server& s) {
  std::vector<ServerEvent> out;
  for (const ServerEvent& e : s.Events()) {
    if (e.event == "request") out.push_back(e);
  }
  return out;
}

TEST(HTTPSClientTest, SendsGetAndPostOverTLS) {
  Server echo({.kind = "echo"});
  ASSERT_TRUE(echo.Ok());
  Request get = Get(echo.Url() + "/computeMetadata/v1/token?scopes=a");
  get.headers = {{"Metadata-Flavor", "Google"}};
  struct Case {
    std::string name;
    Request request;
    std::string method, path, contentType, body, flavor{};  // flavor: the Metadata-Flavor header
  } cases[] = {
      {"get", get, "GET", "/computeMetadata/v1/token?scopes=a", "", "", "Google"},
      {"form", PostForm(echo.Url() + "/token", {{"grant_type", "client_credentials"}, {"scope", "x/.default"}}), "POST",
       "/token", "application/x-www-form-urlencoded", "grant_type=client_credentials&scope=x%2F.default"},
      {"json", PostJSON(echo.Url() + "/v1/token", R"({"audience":"sts"})"), "POST", "/v1/token", "application/json",
       R"({"audience":"sts"})"},
  };
  for (const Case& c : cases) {
    base::Result<Response> r = Fetch(c.request, trusting("ca.crt"));
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.status().message();
    EXPECT_EQ(r->status, 200) << c.name;
    EXPECT_EQ(r->Find("Content-Type"), "application/json") << c.name;
    nlohmann::json got = nlohmann::json::parse(r->body);
    EXPECT_EQ(got["method"], c.method) << c.name;
    EXPECT_EQ(got["path"], c.path) << c.name;
    EXPECT_EQ(got["body"], c.body) << c.name;
    EXPECT_EQ(echoedHeader(got, "Content-Type"), c.contentType) << c.name;
    EXPECT_EQ(echoedHeader(got, "Host"), "127.0.0.1:" + std::to_string(echo.Port())) << c.name;
    EXPECT_EQ(echoedHeader(got, "Metadata-Flavor"), c.flavor) << c.name;
  }
}

TEST(HTTPSClientTest, RefusesAServerTheCABundleDoesNotVouchFor) {
  Server echo({.kind = "echo"});
  ASSERT_TRUE(echo.Ok());
  base::Result<Response> r = Fetch(Get(echo.Url() + "/token"), trusting("other-ca.crt"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "GET " + echo.Url() +
                                      "/token: TLS handshake with 127.0.0.1:" + std::to_string(echo.Port()) +
                                      ": the server's certificate is refused: unable to get local issuer certificate");
  EXPECT_TRUE(requests(echo).empty());
}

TEST(HTTPSClientTest, RefusesACertificateForAnotherName) {
  struct Case {
    std::string certificate, host, why;
  } cases[] = {
      {"names", "127.0.0.1", "IP address mismatch"},  // a certificate for files.test and dns.test
      {"server", "localhost", "hostname mismatch"},   // a certificate for 127.0.0.1 alone
  };
  for (const Case& c : cases) {
    Server echo({.kind = "echo", .certificate = c.certificate});
    ASSERT_TRUE(echo.Ok());
    const std::string url = "https://" + c.host + ":" + std::to_string(echo.Port()) + "/";
    base::Result<Response> r = Fetch(Get(url), trusting("ca.crt"));
    ASSERT_FALSE(r.ok()) << c.host;
    EXPECT_THAT(r.status().message(), HasSubstr(": TLS handshake with " + c.host + ":" + std::to_string(echo.Port()) +
                                                ": the server's certificate is refused: " + c.why));
    EXPECT_TRUE(requests(echo).empty()) << c.host;
  }
}

TEST(HTTPSClientTest, TrustsTheCABundleThatSSLCertFileNames) {
  Server echo({.kind = "echo"});
  ASSERT_TRUE(echo.Ok());
  base::Result<Response> r = Fetch(
      Get(echo.Url() + "/"), OptionsFromEnvironment(envOf({{"SSL_CERT_FILE", Certificates::Get().Path("ca.crt")}})));
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(r->status, 200);
  // Without it, the system's bundle, which knows nothing of the test CA.
  if (access(std::string(kSystemCABundle).c_str(), R_OK) != 0) GTEST_SKIP() << "no " << kSystemCABundle << " here";
  base::Result<Response> without = Fetch(Get(echo.Url() + "/"), OptionsFromEnvironment(envOf({})));
  ASSERT_FALSE(without.ok());
  EXPECT_THAT(without.status().message(), HasSubstr("the server's certificate is refused"));
}

// What a kubeconfig gives the client: the CAs as data, a client
// certificate, or no check of the server's certificate at all.
TEST(HTTPSClientTest, TakesTheCAsAndTheClientCertificateOfAKubeconfig) {
  const Certificates& certs = Certificates::Get();
  Server mutual({.kind = "echo", .clientCertificate = true});
  Server other({.kind = "echo", .certificate = "names"});
  ASSERT_TRUE(mutual.Ok() && other.Ok());
  Options data;
  data.caBundle = "/nonexistent/bundle.pem";  // caPEM stands in its place
  data.caPEM = certs.Pem("ca.crt");
  Options withClient = data;
  withClient.client = {certs.Pem("client.crt"), certs.Pem("client.key")};
  Options wrongKey = data;
  wrongKey.client = {certs.Pem("client.crt"), certs.Pem("server.key")};
  Options noKey = data;
  noKey.client = {certs.Pem("client.crt"), "not a key"};
  Options skip;
  skip.caBundle = certs.Path("other-ca.crt");
  skip.skipVerify = true;
  struct Case {
    std::string name;
    const Server& server;
    Options options;
    std::string failure;  // empty: a 200 answer
  } cases[] = {
      {"client certificate", mutual, withClient, ""},
      {"no client certificate", mutual, data, "certificate required"},
      {"a key of another certificate", mutual, wrongKey, "the client certificate's key is not the key of the certificate"},
      {"no key", mutual, noKey, "the client certificate's key is no PEM private key"},
      {"certificate authority data", other, data, "the server's certificate is refused: IP address mismatch"},
      {"insecure-skip-tls-verify", other, skip, ""},
  };
  for (const Case& c : cases) {
    base::Result<Response> r = Fetch(Get(c.server.Url() + "/"), c.options);
    if (c.failure.empty()) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.status().message();
      EXPECT_EQ(r->status, 200) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_THAT(r.status().message(), HasSubstr(c.failure)) << c.name;
      EXPECT_THAT(r.status().message(), Not(HasSubstr("PRIVATE KEY"))) << c.name;
    }
  }
}

TEST(HTTPSClientTest, TunnelsThroughTheProxyUnlessNoProxyNamesTheHost) {
  Server echo({.kind = "echo"});
  Server proxy({.kind = "connect-proxy", .tls = false, .args = {"--username", "ci", "--password", "p@ss word"}});
  ASSERT_TRUE(echo.Ok() && proxy.Ok());
  const std::string proxyAt = "127.0.0.1:" + std::to_string(proxy.Port());
  const std::string target = "127.0.0.1:" + std::to_string(echo.Port());
  struct Case {
    std::map<std::string, std::string> env;
    bool proxied;
  } cases[] = {
      {{{"HTTPS_PROXY", "http://ci:p%40ss%20word@" + proxyAt}}, true},
      {{{"https_proxy", "ci:p%40ss%20word@" + proxyAt}, {"no_proxy", "localhost,.internal"}}, true},
      {{{"HTTPS_PROXY", "http://ci:p%40ss%20word@" + proxyAt}, {"NO_PROXY", "localhost,127.0.0.1"}}, false},
      {{{"HTTPS_PROXY", "http://ci:p%40ss%20word@" + proxyAt}, {"NO_PROXY", "*"}}, false},
      // HTTP_PROXY is for http:// URLs only.
      {{{"HTTP_PROXY", "http://ci:p%40ss%20word@" + proxyAt}}, false},
  };
  size_t tunnels = 0;
  for (const Case& c : cases) {
    Options o = OptionsFromEnvironment(envOf(c.env));
    o.caBundle = Certificates::Get().Path("ca.crt");
    base::Result<Response> r = Fetch(Get(echo.Url() + "/token"), o);
    ASSERT_TRUE(r.ok()) << r.status().message();
    EXPECT_EQ(nlohmann::json::parse(r->body)["path"], "/token");
    std::vector<ServerEvent> atProxy = requests(proxy);
    tunnels += c.proxied ? 1 : 0;
    ASSERT_EQ(atProxy.size(), tunnels) << "a request went " << (c.proxied ? "around" : "through") << " the proxy";
    if (!c.proxied) continue;
    EXPECT_EQ(atProxy.back().Field("method"), "CONNECT");
    EXPECT_EQ(atProxy.back().Field("path"), target);
    EXPECT_EQ(atProxy.back().Field("authorization"), "Basic Y2k6cEBzcyB3b3Jk");  // "ci:p@ss word"
    EXPECT_EQ(atProxy.back().Field("status"), "200");
  }
  EXPECT_EQ(requests(echo).size(), std::size(cases));
}

TEST(HTTPSClientTest, AProxyThatRefusesTheTunnelNamesItselfAndItsAnswer) {
  Server echo({.kind = "echo"});
  Server proxy({.kind = "connect-proxy", .tls = false, .args = {"--username", "ci", "--password", "right"}});
  ASSERT_TRUE(echo.Ok() && proxy.Ok());
  Options o = OptionsFromEnvironment(
      envOf({{"HTTPS_PROXY", "http://ci:wrong-s3cret@127.0.0.1:" + std::to_string(proxy.Port())}}));
  o.caBundle = Certificates::Get().Path("ca.crt");
  base::Result<Response> r = Fetch(Get(echo.Url() + "/token"), o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(),
            "GET " + echo.Url() +
                "/token: the tunnel through the proxy (HTTPS_PROXY) 127.0.0.1:" + std::to_string(proxy.Port()) +
                " to 127.0.0.1:" + std::to_string(echo.Port()) + ": the proxy answered 407");
  EXPECT_THAT(r.status().message(), Not(HasSubstr("s3cret")));
  EXPECT_TRUE(requests(echo).empty());
}

TEST(HTTPSClientTest, DoesNotFollowARedirect) {
  Server echo({.kind = "echo"});
  ASSERT_TRUE(echo.Ok());
  base::Result<Response> r =
      Fetch(PostForm(echo.Url() + "/redirect?code=s3cret", {{"client_secret", "s3cret"}}), trusting("ca.crt"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(
      r.status().message(),
      "POST " + echo.Url() + "/redirect: the answer is a redirect (302) to elsewhere.test, which is not followed");
  EXPECT_EQ(requests(echo).size(), 1u);
}

}  // namespace
}  // namespace verdaline::net
