#include "internal/aws/ekstoken.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "internal/base/base64.h"

namespace verdaline::aws {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::time_t kNoon = 1797768000;  // 2026-12-20T12:00:00Z

std::string utc(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  return std::string(buf, std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm));
}

// The presigned URL a token carries.
std::string decodeToken(const std::string& token) {
  std::string body = token.substr(std::string("k8s-aws-v1.").size());
  for (char& c : body) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (body.size() % 4 != 0) body += '=';
  base::Result<std::string> url = base::DecodeBase64(body);
  return url.ok() ? *url : "(not Base64url: " + token + ")";
}

TEST(EksTokenTest, TokenIsTheUnpaddedBase64urlOfThePresignedCall) {
  for (const char* session : {"", "FwoG/session+token=="}) {
    std::string token = Token("prod", "eu-west-1", {"AKIDEXAMPLE", "secret", session}, kNoon);
    EXPECT_THAT(token, StartsWith("k8s-aws-v1."));
    EXPECT_EQ(token.find_first_of("=+/"), std::string::npos) << token;
    std::string url = decodeToken(token);
    EXPECT_THAT(url, StartsWith("https://sts.eu-west-1.amazonaws.com/?Action=GetCallerIdentity&"
                                "Version=2011-06-15&X-Amz-Algorithm=AWS4-HMAC-SHA256&"
                                "X-Amz-Credential=AKIDEXAMPLE%2F20261220%2Feu-west-1%2Fsts%2Faws4_request&"
                                "X-Amz-Date=20261220T120000Z&X-Amz-Expires=60&"));
    EXPECT_THAT(url, HasSubstr("&X-Amz-SignedHeaders=host%3Bx-k8s-aws-id&X-Amz-Signature="));
    if (*session) {
      EXPECT_THAT(url, HasSubstr("&X-Amz-Security-Token=FwoG%2Fsession%2Btoken%3D%3D&"));
    } else {
      EXPECT_THAT(url, Not(HasSubstr("X-Amz-Security-Token")));
    }
  }
}

TEST(EksTokenTest, ExecCredentialHoldsTheTokenAndItsExpiry) {
  EXPECT_EQ(ExecCredential("k8s-aws-v1.abc", kNoon + kTokenLifetime),
            R"({"kind":"ExecCredential","apiVersion":"client.authentication.k8s.io/v1beta1","spec":{},)"
            R"("status":{"expirationTimestamp":"2026-12-20T12:14:00Z","token":"k8s-aws-v1.abc"}})"
            "\n");
}

struct HelperRun {
  int status;
  std::string out, err;
};

HelperRun runHelper(const std::vector<std::string_view>& args, const std::map<std::string, std::string>& vars) {
  base::StringOutput out, err;
  Getenv getenv = [&vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  Fetcher fetch = [](const net::Request& r) -> base::Result<net::Response> {
    ADD_FAILURE() << "access keys need no request, but one went to " << r.url;
    return base::Status::Error("no network here");
  };
  int status = RunCredentialHelper(args, getenv, kNoon, fetch, out, err);
  return {status, out.str(), err.str()};
}

TEST(EksTokenTest, HelperPrintsTheCredentialForTheEnvironmentsKeys) {
  HelperRun run = runHelper({"prod", "eu-west-1"}, {{"AWS_ACCESS_KEY_ID", "AKIDEXAMPLE"},
                                                   {"AWS_SECRET_ACCESS_KEY", "secret"},
                                                   {"AWS_SESSION_TOKEN", "session"}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, ExecCredential(Token("prod", "eu-west-1", {"AKIDEXAMPLE", "secret", "session"}, kNoon),
                                    kNoon + kTokenLifetime));
}

TEST(EksTokenTest, HelperFailsWithoutCredentialsOrArguments) {
  const std::map<std::string, std::string> keys = {{"AWS_ACCESS_KEY_ID", "AKID"}, {"AWS_SECRET_ACCESS_KEY", "s"}};
  struct Case {
    const char* what;
    std::vector<std::string_view> args;
    std::map<std::string, std::string> vars;
    const char* err;
  } cases[] = {
      {"no key id", {"c", "r"}, {{"AWS_SECRET_ACCESS_KEY", "s"}},
       "eks-token: AWS_ACCESS_KEY_ID is not set, but AWS_SECRET_ACCESS_KEY is\n"},
      {"empty secret", {"c", "r"}, {{"AWS_ACCESS_KEY_ID", "AKID"}, {"AWS_SECRET_ACCESS_KEY", ""}},
       "eks-token: AWS_SECRET_ACCESS_KEY is not set, but AWS_ACCESS_KEY_ID is\n"},
      {"nothing", {"c", "r"}, {},
       "eks-token: no AWS credentials: set aws_access_key_id and aws_secret_access_key, or run with IRSA "
       "(AWS_WEB_IDENTITY_TOKEN_FILE and AWS_ROLE_ARN) or EKS Pod Identity (AWS_CONTAINER_CREDENTIALS_FULL_URI)\n"},
      {"no region", {"c"}, keys, "eks-token: usage: verdaline eks-token CLUSTER REGION\n"},
      {"empty cluster", {"", "r"}, keys, "eks-token: usage: verdaline eks-token CLUSTER REGION\n"},
      {"an extra argument", {"c", "r", "x"}, keys, "eks-token: usage: verdaline eks-token CLUSTER REGION\n"},
  };
  for (const Case& c : cases) {
    HelperRun run = runHelper(c.args, c.vars);
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_EQ(run.err, c.err) << c.what;
  }
}

// The credential expires with the role's credentials when they expire
// before the token does, and the token is signed with them.
TEST(EksTokenTest, HelperSignsWithTheRolesCredentialsUntilTheyExpire) {
  for (long lifetime : {10L * 60, 60L * 60}) {
    std::string expiration = utc(kNoon + lifetime);
    Fetcher sts = [&expiration](const net::Request&) -> base::Result<net::Response> {
      return net::Response{200, {},
                           "<AssumeRoleResponse><AssumeRoleResult><Credentials><AccessKeyId>ASIATEMP</AccessKeyId>"
                           "<SecretAccessKey>temp</SecretAccessKey><SessionToken>session</SessionToken><Expiration>" +
                               expiration + "</Expiration></Credentials></AssumeRoleResult></AssumeRoleResponse>"};
    };
    Getenv getenv = [](std::string_view name) -> std::optional<std::string> {
      if (name == "AWS_ACCESS_KEY_ID") return "AKIDSOURCE";
      if (name == "AWS_SECRET_ACCESS_KEY") return "source";
      if (name == "AWS_ROLE_ARN") return "arn:aws:iam::123456789012:role/deploy";
      return std::nullopt;
    };
    std::vector<std::string_view> args = {"prod", "eu-west-1"};
    base::StringOutput out, err;
    EXPECT_EQ(RunCredentialHelper(args, getenv, kNoon, sts, out, err), 0) << err.str();
    EXPECT_EQ(out.str(), ExecCredential(Token("prod", "eu-west-1", {"ASIATEMP", "temp", "session"}, kNoon),
                                        kNoon + std::min(lifetime, kTokenLifetime)));
  }
}

TEST(EksTokenTest, HelperFailsWithOneLineOfTheServicesError) {
  Fetcher sts = [](const net::Request&) -> base::Result<net::Response> {
    return net::Response{403, {},
                         "<ErrorResponse><Error><Code>AccessDenied</Code><Message>not\nallowed</Message></Error>"
                         "</ErrorResponse>"};
  };
  Getenv getenv = [](std::string_view name) -> std::optional<std::string> {
    if (name == "AWS_ACCESS_KEY_ID") return "AKIDSOURCE";
    if (name == "AWS_SECRET_ACCESS_KEY") return "source/secret";
    if (name == "AWS_ROLE_ARN") return "arn:r";
    return std::nullopt;
  };
  std::vector<std::string_view> args = {"prod", "eu-west-1"};
  base::StringOutput out, err;
  EXPECT_EQ(RunCredentialHelper(args, getenv, kNoon, sts, out, err), 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "eks-token: AssumeRole at https://sts.eu-west-1.amazonaws.com: AccessDenied: not\\nallowed\n");
}

}  // namespace
}  // namespace verdaline::aws
