#include "internal/net/url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace verdaline::net {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(ParseURLTest, TakesTheURLsOfTokenServicesApart) {
  struct Case {
    std::string in, scheme, userinfo, host;
    uint16_t port;
    std::string target, authority, hostPort, display;
  } cases[] = {
      {"https://oauth2.googleapis.com/token", "https", "", "oauth2.googleapis.com", 443, "/token",
       "oauth2.googleapis.com", "oauth2.googleapis.com:443", "https://oauth2.googleapis.com/token"},
      {"HTTP://Metadata.Google.Internal", "http", "", "metadata.google.internal", 80, "/", "metadata.google.internal",
       "metadata.google.internal:80", "http://metadata.google.internal/"},
      {"https://sts.eu-west-1.amazonaws.com?Action=AssumeRole&Version=2011-06-15", "https", "",
       "sts.eu-west-1.amazonaws.com", 443, "/?Action=AssumeRole&Version=2011-06-15", "sts.eu-west-1.amazonaws.com",
       "sts.eu-west-1.amazonaws.com:443", "https://sts.eu-west-1.amazonaws.com/"},
      {"http://169.254.170.23/v1/credentials#frag", "http", "", "169.254.170.23", 80, "/v1/credentials",
       "169.254.170.23", "169.254.170.23:80", "http://169.254.170.23/v1/credentials"},
      {"https://127.0.0.1:8443/a/b?secret=1", "https", "", "127.0.0.1", 8443, "/a/b?secret=1", "127.0.0.1:8443",
       "127.0.0.1:8443", "https://127.0.0.1:8443/a/b"},
      {"http://[FD00:EC2::23]:8080/x", "http", "", "fd00:ec2::23", 8080, "/x", "[fd00:ec2::23]:8080",
       "[fd00:ec2::23]:8080", "http://[fd00:ec2::23]:8080/x"},
      {"https://[::1]/", "https", "", "::1", 443, "/", "[::1]", "[::1]:443", "https://[::1]/"},
      {"http://user:p%40ss@proxy.corp:3128", "http", "user:p%40ss", "proxy.corp", 3128, "/", "proxy.corp:3128",
       "proxy.corp:3128", "http://proxy.corp:3128/"},
      {"https://login.microsoftonline.com:443/tenant/oauth2/v2.0/token", "https", "", "login.microsoftonline.com", 443,
       "/tenant/oauth2/v2.0/token", "login.microsoftonline.com", "login.microsoftonline.com:443",
       "https://login.microsoftonline.com/tenant/oauth2/v2.0/token"},
  };
  for (const Case& c : cases) {
    base::Result<URL> u = ParseURL(c.in);
    ASSERT_TRUE(u.ok()) << c.in << ": " << u.status().message();
    EXPECT_EQ(u->scheme, c.scheme) << c.in;
    EXPECT_EQ(u->userinfo, c.userinfo) << c.in;
    EXPECT_EQ(u->host, c.host) << c.in;
    EXPECT_EQ(u->port, c.port) << c.in;
    EXPECT_EQ(u->target, c.target) << c.in;
    EXPECT_EQ(u->authority(), c.authority) << c.in;
    EXPECT_EQ(u->hostPort(), c.hostPort) << c.in;
    EXPECT_EQ(u->display(), c.display) << c.in;
  }
}

TEST(ParseURLTest, TellsAnAddressFromAName) {
  for (const char* in : {"http://10.0.0.1/", "http://[::1]/", "http://[fd00:ec2::254]/"})
    EXPECT_TRUE(ParseURL(in)->hostIsAddress()) << in;
  for (const char* in : {"http://metadata.google.internal/", "http://10.0.0.1.example/", "http://localhost/"})
    EXPECT_FALSE(ParseURL(in)->hostIsAddress()) << in;
}

TEST(ParseURLTest, RefusesWhatIsNoHTTPURLWithoutQuotingIt) {
  struct Case {
    std::string in, why;
  } cases[] = {
      {"oauth2.googleapis.com/token", "has no scheme"},
      {"ftp://host.example/file", "neither http nor https"},
      {"https:///token", "has no host"},
      {"https://user:s3cret@/token", "has no host"},
      {"https://host.example:0/", "port is not a number"},
      {"https://host.example:65536/", "port is not a number"},
      {"https://host.example:+80/", "port is not a number"},
      {"https://host.example:80a/", "port is not a number"},
      {"https://[::1/", "no closing"},
      {"https://[not-v6]/", "no IPv6 address"},
      {"https://[::1]x/", "text after its IPv6 address"},
      {"https://ho%73t.example/", "host name has a character"},
      {"https://host.example/a b", "a space"},
      {"https://host.example/\r\nX-Injected: 1", "a control character"},
      {"https://h\xc3\xb6st.example/", "non-ASCII"},
  };
  for (const Case& c : cases) {
    base::Result<URL> u = ParseURL(c.in);
    ASSERT_FALSE(u.ok()) << c.in;
    EXPECT_THAT(u.status().message(), HasSubstr(c.why)) << c.in;
    EXPECT_THAT(u.status().message(), Not(HasSubstr("s3cret"))) << c.in;
  }
}

TEST(PercentDecodeTest, DecodesEscapesAndKeepsBrokenOnes) {
  EXPECT_EQ(PercentDecode("p%40ss%3Aw%2fd"), "p@ss:w/d");
  EXPECT_EQ(PercentDecode("100%"), "100%");
  EXPECT_EQ(PercentDecode("%4"), "%4");
  EXPECT_EQ(PercentDecode("%zz%41"), "%zzA");
  EXPECT_EQ(PercentDecode("a+b"), "a+b");
}

}  // namespace
}  // namespace verdaline::net
