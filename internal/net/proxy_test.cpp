#include "internal/net/proxy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace verdaline::net {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

Getenv envOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(NoProxyMatchesTest, ReadsTheListAsCurlDoes) {
  struct Case {
    std::string host, list;
    bool want;
  } cases[] = {
      {"example.com", "example.com", true},
      {"www.example.com", "example.com", true},
      {"a.b.example.com", "example.com", true},
      {"nonexample.com", "example.com", false},
      {"example.com", "www.example.com", false},
      {"www.example.com", ".example.com", true},
      {"example.com", ".example.com", true},
      {"example.com.", "example.com", true},
      {"www.example.com", "example.com.", true},
      {"WWW.Example.COM", "example.com", true},
      {"www.example.com", "EXAMPLE.com", true},
      {"metadata.google.internal", "localhost,127.0.0.1,.internal", true},
      {"metadata.google.internal", " localhost , google.internal ", true},
      {"metadata.google.internal", "localhost,,internal,", true},
      {"sts.amazonaws.com", "localhost,127.0.0.1,.internal", false},
      {"anything.example", "*", true},
      {"10.1.2.3", "*", true},
      {"anything.example", "*,other", false},
      {"anything.example", "", false},
      // The request's port plays no part, and an entry with a port exempts nothing.
      {"example.com", "example.com:443", false},
      {"10.0.0.1", "10.0.0.1:80", false},
      // Addresses: equal, or inside a network.
      {"10.1.2.3", "10.1.2.3", true},
      {"10.1.2.3", "10.1.2.4", false},
      {"10.1.2.3", "10.0.0.0/8", true},
      {"11.1.2.3", "10.0.0.0/8", false},
      {"169.254.169.254", "169.254.0.0/16", true},
      {"10.1.2.3", "10.1.2.3/32", true},
      {"10.1.2.3", "10.0.0.0/33", false},
      {"10.1.2.3", "10.0.0.0/x", false},
      {"fd00:ec2::23", "fd00:ec2::23", true},
      {"fd00:ec2::23", "[fd00:ec2::23]", true},
      {"fd00:ec2::23", "fd00::/8", true},
      {"fe80::1", "fd00::/8", false},
      {"::1", "::1", true},
      // An address is not a name, nor a name an address.
      {"10.1.2.3", "2.3", false},
      {"10.1.2.3", "localhost", false},
      {"localhost", "127.0.0.1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(NoProxyMatches(c.host, c.list), c.want) << c.host << " in " << c.list;
}

TEST(ProxiesFromEnvironmentTest, LowerCaseWinsAndEmptyIsUnset) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string https, httpsName, http, httpName, noProxy;
  } cases[] = {
      {{}, "", "", "", "", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"HTTP_PROXY", "http://q:2"}, {"NO_PROXY", "a"}},
       "http://p:1",
       "HTTPS_PROXY",
       "http://q:2",
       "HTTP_PROXY",
       "a"},
      {{{"HTTPS_PROXY", "http://upper:1"}, {"https_proxy", "http://lower:1"}, {"NO_PROXY", "A"}, {"no_proxy", "a"}},
       "http://lower:1",
       "https_proxy",
       "",
       "",
       "a"},
      {{{"HTTPS_PROXY", "http://upper:1"}, {"https_proxy", ""}, {"no_proxy", ""}, {"NO_PROXY", "A"}},
       "http://upper:1",
       "HTTPS_PROXY",
       "",
       "",
       "A"},
      {{{"http_proxy", "http://h:3"}}, "", "", "http://h:3", "http_proxy", ""},
  };
  for (const Case& c : cases) {
    ProxySettings s = ProxiesFromEnvironment(envOf(c.env));
    EXPECT_EQ(s.https.value, c.https);
    EXPECT_EQ(s.https.name, c.httpsName);
    EXPECT_EQ(s.http.value, c.http);
    EXPECT_EQ(s.http.name, c.httpName);
    EXPECT_EQ(s.noProxy, c.noProxy);
  }
}

TEST(ProxyForTest, ChoosesByTheURLsSchemeUnlessNoProxyExemptsTheHost) {
  ProxySettings s = ProxiesFromEnvironment(envOf({{"HTTPS_PROXY", "http://user:pw@tls-proxy:3128"},
                                                  {"HTTP_PROXY", "plain-proxy:8080"},
                                                  {"NO_PROXY", "metadata.google.internal,169.254.0.0/16"}}));
  struct Case {
    std::string url, want;  // the proxy's host:port, or "" for none
  } cases[] = {
      {"https://oauth2.googleapis.com/token", "tls-proxy:3128"},
      {"http://example.internal/", "plain-proxy:8080"},
      {"http://metadata.google.internal/computeMetadata/v1/", ""},
      {"http://169.254.170.23/v1/credentials", ""},
      {"https://sts.amazonaws.com/", "tls-proxy:3128"},
  };
  for (const Case& c : cases) {
    base::Result<std::optional<URL>> p = ProxyFor(*ParseURL(c.url), s);
    ASSERT_TRUE(p.ok()) << c.url << ": " << p.status().message();
    EXPECT_EQ(p->has_value() ? (*p)->hostPort() : "", c.want) << c.url;
  }
  base::Result<std::optional<URL>> p = ProxyFor(*ParseURL("https://a.example/"), s);
  EXPECT_EQ((*p)->userinfo, "user:pw");
}

TEST(ProxyForTest, WithoutAPortAProxyListensOnPort80) {
  ProxySettings s = ProxiesFromEnvironment(envOf({{"https_proxy", "proxy.corp"}}));
  base::Result<std::optional<URL>> p = ProxyFor(*ParseURL("https://a.example/"), s);
  ASSERT_TRUE(p.ok()) << p.status().message();
  EXPECT_EQ((*p)->hostPort(), "proxy.corp:80");
}

TEST(ProxyForTest, AnUnusableProxyNamesItsVariableAndNeverItsValue) {
  struct Case {
    std::string value, why;
  } cases[] = {
      {"https://user:s3cret@proxy.corp:443", "only an http:// proxy is supported"},
      {"socks5://user:s3cret@proxy.corp:1080", "neither http nor https"},
      {"http://user:s3cret@proxy.corp:99999", "port is not a number"},
      {"http://user:s3cret@", "has no host"},
  };
  for (const Case& c : cases) {
    ProxySettings s = ProxiesFromEnvironment(envOf({{"HTTPS_PROXY", c.value}}));
    base::Result<std::optional<URL>> p = ProxyFor(*ParseURL("https://a.example/"), s);
    ASSERT_FALSE(p.ok()) << c.value;
    EXPECT_THAT(p.status().message(), HasSubstr("HTTPS_PROXY: ")) << c.value;
    EXPECT_THAT(p.status().message(), HasSubstr(c.why)) << c.value;
    EXPECT_THAT(p.status().message(), Not(HasSubstr("s3cret"))) << c.value;
  }
}

}  // namespace
}  // namespace verdaline::net
