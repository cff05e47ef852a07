#include "internal/aws/login.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "internal/aws/cache.h"
#include "internal/base/scoped_temp_dir.h"

namespace verdaline::aws {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::time_t kLoginNoon = 1797768000;  // 2026-12-20T12:00:00Z

const char* const kIssued =
    "<AssumeRoleResponse><AssumeRoleResult><Credentials><AccessKeyId>ASIAISSUED</AccessKeyId>"
    "<SecretAccessKey>issued/secret</SecretAccessKey><SessionToken>issued+session</SessionToken>"
    "<Expiration>2026-12-20T13:00:00Z</Expiration></Credentials></AssumeRoleResult></AssumeRoleResponse>";

net::Getenv envOf(const std::map<std::string, std::string>& vars) {
  return [vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// A stand-in for the network: each request is kept, and answered with `answer`.
struct Recorder {
  net::Response answer{200, {}, kIssued};
  std::vector<net::Request> sent{};
  Fetcher fetch() {
    return [this](const net::Request& r) -> base::Result<net::Response> {
      sent.push_back(r);
      return answer;
    };
  }
};

std::string header(const net::Request& r, std::string_view name) {
  for (const net::Header& h : r.headers) {
    if (h.name == name) return h.value;
  }
  return "";
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(LoginTest, ChoosesTheWayTheEnvironmentDescribes) {
  const std::map<std::string, std::string> keys = {{"AWS_ACCESS_KEY_ID", "AKID"}, {"AWS_SECRET_ACCESS_KEY", "s"}};
  auto with = [&keys](std::map<std::string, std::string> more) {
    more.insert(keys.begin(), keys.end());
    return more;
  };
  struct Case {
    const char* what;
    std::map<std::string, std::string> vars;
    LoginKind kind;
    std::string endpoint;
  } cases[] = {
      {"access keys", keys, LoginKind::accessKeys, "https://sts.eu-west-1.amazonaws.com"},
      {"access keys and a role", with({{"AWS_ROLE_ARN", "arn:r"}}), LoginKind::assumeRole,
       "https://sts.eu-west-1.amazonaws.com"},
      {"keys win over a web identity",
       with({{"AWS_ROLE_ARN", "arn:r"}, {"AWS_WEB_IDENTITY_TOKEN_FILE", "/t"}}), LoginKind::assumeRole, ""},
      {"a web identity", {{"AWS_ROLE_ARN", "arn:r"}, {"AWS_WEB_IDENTITY_TOKEN_FILE", "/t"}}, LoginKind::webIdentity,
       ""},
      {"a web identity wins over Pod Identity",
       {{"AWS_ROLE_ARN", "arn:r"}, {"AWS_WEB_IDENTITY_TOKEN_FILE", "/t"}, {"AWS_CONTAINER_CREDENTIALS_FULL_URI", "u"}},
       LoginKind::webIdentity, ""},
      {"Pod Identity", {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "u"}, {"AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", "/p"}},
       LoginKind::podIdentity, ""},
      {"the STS endpoint of its own", with({{"AWS_ENDPOINT_URL_STS", "https://sts.local"}, {"AWS_ENDPOINT_URL", "x"}}),
       LoginKind::accessKeys, "https://sts.local"},
      {"the endpoint of every service", with({{"AWS_ENDPOINT_URL", "https://aws.local:4566"}}), LoginKind::accessKeys,
       "https://aws.local:4566"},
  };
  for (const Case& c : cases) {
    base::Result<Login> l = ChooseLogin(envOf(c.vars), "eu-west-1");
    ASSERT_TRUE(l.ok()) << c.what << ": " << l.status().message();
    EXPECT_EQ(l->kind, c.kind) << c.what;
    if (!c.endpoint.empty()) {
      EXPECT_EQ(l->endpoint, c.endpoint) << c.what;
    }
    EXPECT_EQ(l->role.sessionName, "verdaline") << c.what;
  }
  base::Result<Login> named = ChooseLogin(envOf(with({{"AWS_ROLE_ARN", "arn:r"}, {"AWS_ROLE_SESSION_NAME", "ci-42"}})),
                                          "eu-west-1");
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(named->role.sessionName, "ci-42");
}

TEST(LoginTest, ChoosingFailsForAWayThatLacksAPart) {
  struct Case {
    std::map<std::string, std::string> vars;
    const char* why;
  } cases[] = {
      {{}, "no AWS credentials: set aws_access_key_id and aws_secret_access_key, or run with IRSA"},
      {{{"AWS_WEB_IDENTITY_TOKEN_FILE", "/t"}}, "AWS_WEB_IDENTITY_TOKEN_FILE needs a role: set aws_role_arn or AWS_ROLE_ARN"},
      {{{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "u"}},
       "AWS_CONTAINER_CREDENTIALS_FULL_URI needs AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE"},
      {{{"AWS_ROLE_ARN", "arn:r"}}, "no AWS credentials"},
  };
  for (const Case& c : cases) {
    base::Result<Login> l = ChooseLogin(envOf(c.vars), "eu-west-1");
    ASSERT_FALSE(l.ok()) << c.why;
    EXPECT_THAT(l.status().message(), StartsWith(c.why));
  }
}

TEST(LoginTest, AssumeRoleIsASignedPostOfTheRole) {
  Recorder sts;
  base::Result<Login> l = ChooseLogin(envOf({{"AWS_ACCESS_KEY_ID", "AKIDSOURCE"},
                                             {"AWS_SECRET_ACCESS_KEY", "source/secret"},
                                             {"AWS_ROLE_ARN", "arn:aws:iam::123456789012:role/deploy"},
                                             {"AWS_ENDPOINT_URL_STS", "https://127.0.0.1:8443"}}),
                                      "eu-west-1");
  ASSERT_TRUE(l.ok());
  base::Result<Expiring> c = ObtainCredentials(*l, sts.fetch(), kLoginNoon, "");
  ASSERT_TRUE(c.ok()) << c.status().message();
  EXPECT_EQ(c->keys.accessKeyId, "ASIAISSUED");
  EXPECT_EQ(c->keys.secretAccessKey, "issued/secret");
  EXPECT_EQ(c->keys.sessionToken, "issued+session");
  EXPECT_EQ(c->expiry, kLoginNoon + 3600);
  ASSERT_EQ(sts.sent.size(), 1u);
  const net::Request& r = sts.sent[0];
  EXPECT_EQ(r.method, net::Method::post);
  EXPECT_EQ(r.url, "https://127.0.0.1:8443");
  EXPECT_EQ(r.contentType, "application/x-www-form-urlencoded; charset=utf-8");
  EXPECT_EQ(r.body,
            "Action=AssumeRole&Version=2011-06-15&RoleArn=arn%3Aaws%3Aiam%3A%3A123456789012%3Arole%2Fdeploy&"
            "RoleSessionName=verdaline");
  EXPECT_EQ(header(r, "X-Amz-Date"), "20261220T120000Z");
  EXPECT_THAT(header(r, "Authorization"),
              StartsWith("AWS4-HMAC-SHA256 Credential=AKIDSOURCE/20261220/eu-west-1/sts/aws4_request, "
                         "SignedHeaders=content-type;host;x-amz-date, Signature="));
  for (const net::Header& h : r.headers) EXPECT_THAT(h.value, Not(HasSubstr("source/secret")));
}

TEST(LoginTest, WebIdentityReadsTheTokenFileAfreshForEachRequest) {
  base::ScopedTempDir dir;
  const std::string file = (dir.Path() / "token").string();
  Recorder sts;
  base::Result<Login> l = ChooseLogin(
      envOf({{"AWS_ROLE_ARN", "arn:r"}, {"AWS_WEB_IDENTITY_TOKEN_FILE", file}, {"AWS_ROLE_SESSION_NAME", "ci"}}),
      "eu-west-1");
  ASSERT_TRUE(l.ok());
  for (const char* token : {"eyJ.first.token\n", "eyJ.second.token"}) {
    writeFile(file, token);
    ASSERT_TRUE(ObtainCredentials(*l, sts.fetch(), kLoginNoon, "").ok());
  }
  ASSERT_EQ(sts.sent.size(), 2u);
  EXPECT_EQ(sts.sent[0].url, "https://sts.eu-west-1.amazonaws.com");
  EXPECT_EQ(sts.sent[0].body,
            "Action=AssumeRoleWithWebIdentity&Version=2011-06-15&RoleArn=arn%3Ar&RoleSessionName=ci&"
            "WebIdentityToken=eyJ.first.token");
  EXPECT_THAT(sts.sent[1].body, HasSubstr("&WebIdentityToken=eyJ.second.token"));
  EXPECT_EQ(header(sts.sent[0], "Authorization"), "");
}

TEST(LoginTest, PodIdentitySendsItsTokenAndMayAssumeARoleWithWhatItGives) {
  base::ScopedTempDir dir;
  const std::string file = (dir.Path() / "pod-token").string();
  writeFile(file, "pod-identity-token\n");
  std::map<std::string, std::string> vars = {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "https://127.0.0.1:9/v1/credentials"},
                                             {"AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", file}};
  Recorder agent;
  agent.answer.body = R"({"AccessKeyId":"ASIAPOD","SecretAccessKey":"pod/secret","Token":"pod+token",)"
                      R"("AccountId":"123456789012","Expiration":"2026-12-20T18:00:00Z"})";
  base::Result<Login> l = ChooseLogin(envOf(vars), "eu-west-1");
  ASSERT_TRUE(l.ok());
  base::Result<Expiring> c = ObtainCredentials(*l, agent.fetch(), kLoginNoon, "");
  ASSERT_TRUE(c.ok()) << c.status().message();
  EXPECT_EQ(c->keys.accessKeyId, "ASIAPOD");
  EXPECT_EQ(c->keys.sessionToken, "pod+token");
  EXPECT_EQ(c->expiry, kLoginNoon + 6 * 3600);
  ASSERT_EQ(agent.sent.size(), 1u);
  EXPECT_EQ(agent.sent[0].method, net::Method::get);
  EXPECT_EQ(agent.sent[0].url, "https://127.0.0.1:9/v1/credentials");
  EXPECT_EQ(header(agent.sent[0], "Authorization"), "pod-identity-token");

  // With a role, the agent's credentials sign an AssumeRole.
  vars["AWS_ROLE_ARN"] = "arn:r";
  std::vector<std::string> urls;
  Fetcher both = [&](const net::Request& r) -> base::Result<net::Response> {
    urls.push_back(r.url);
    if (r.method == net::Method::get) return agent.answer;
    EXPECT_THAT(header(r, "Authorization"), HasSubstr("Credential=ASIAPOD/"));
    EXPECT_EQ(header(r, "X-Amz-Security-Token"), "pod+token");
    return net::Response{200, {}, kIssued};
  };
  l = ChooseLogin(envOf(vars), "eu-west-1");
  ASSERT_TRUE(l.ok());
  c = ObtainCredentials(*l, both, kLoginNoon, "");
  ASSERT_TRUE(c.ok()) << c.status().message();
  EXPECT_EQ(c->keys.accessKeyId, "ASIAISSUED");
  EXPECT_EQ(urls, (std::vector<std::string>{"https://127.0.0.1:9/v1/credentials", "https://sts.eu-west-1.amazonaws.com"}));
}

TEST(LoginTest, AFailureNamesTheEndpointAndTheServicesError) {
  base::ScopedTempDir dir;
  const std::string token = (dir.Path() / "token").string();
  writeFile(token, "t");
  const std::map<std::string, std::string> role = {{"AWS_ACCESS_KEY_ID", "AKID"},
                                                   {"AWS_SECRET_ACCESS_KEY", "source/secret"},
                                                   {"AWS_ROLE_ARN", "arn:r"}};
  const std::map<std::string, std::string> pod = {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "https://127.0.0.1:9/v1/c?x=1"},
                                                  {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "t"}};
  struct Case {
    const char* what;
    std::map<std::string, std::string> vars;
    base::Result<net::Response> answer;
    std::string want;
  } cases[] = {
      {"an STS error", role,
       net::Response{403, {}, "<ErrorResponse><Error><Type>Sender</Type><Code>AccessDenied</Code><Message>User: x is "
                              "not authorized to perform: sts:AssumeRole</Message></Error></ErrorResponse>"},
       "AssumeRole at https://sts.eu-west-1.amazonaws.com: AccessDenied: User: x is not authorized to perform: "
       "sts:AssumeRole"},
      {"a status and no error", role, net::Response{503, {}, "<html>busy</html>"},
       "AssumeRole at https://sts.eu-west-1.amazonaws.com: STS answered 503 with no error it names"},
      {"no credentials in a 200", role, net::Response{200, {}, "<AssumeRoleResponse/>"},
       "AssumeRole at https://sts.eu-west-1.amazonaws.com: STS answered 200 without the credentials and their "
       "expiration"},
      {"no network", role, base::Status::Error("POST https://sts.eu-west-1.amazonaws.com/: connection refused"),
       "AssumeRole at https://sts.eu-west-1.amazonaws.com: POST https://sts.eu-west-1.amazonaws.com/: connection "
       "refused"},
      {"a web identity refused",
       {{"AWS_ROLE_ARN", "arn:r"}, {"AWS_WEB_IDENTITY_TOKEN_FILE", token}},
       net::Response{400, {}, "<ErrorResponse><Error><Code>InvalidIdentityToken</Code><Message>bad</Message></Error>"
                              "</ErrorResponse>"},
       "AssumeRoleWithWebIdentity at https://sts.eu-west-1.amazonaws.com: InvalidIdentityToken: bad"},
      {"a missing token file", {{"AWS_ROLE_ARN", "arn:r"}, {"AWS_WEB_IDENTITY_TOKEN_FILE", token + ".gone"}},
       net::Response{}, "the web identity token file cannot be read: "},
      {"Pod Identity refused", pod, net::Response{401, {}, R"({"code":"AccessDeniedException","message":"no"})"},
       "EKS Pod Identity at https://127.0.0.1:9/v1/c: answered 401: AccessDeniedException: no"},
      {"Pod Identity over plain http elsewhere",
       {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://agent.example/v1"}, {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "t"}},
       net::Response{}, "EKS Pod Identity at http://agent.example/v1: AWS_CONTAINER_CREDENTIALS_FULL_URI must be https://"},
  };
  for (const Case& c : cases) {
    base::Result<Login> l = ChooseLogin(envOf(c.vars), "eu-west-1");
    ASSERT_TRUE(l.ok()) << c.what;
    Fetcher fetch = [&c](const net::Request&) { return c.answer; };
    base::Result<Expiring> got = ObtainCredentials(*l, fetch, kLoginNoon, "");
    ASSERT_FALSE(got.ok()) << c.what;
    EXPECT_THAT(got.status().message(), StartsWith(c.want)) << c.what;
    EXPECT_THAT(got.status().message(), Not(HasSubstr("source/secret"))) << c.what;
  }
}

// One request per identity however often the helper runs; another identity
// has its own file.
TEST(LoginTest, TheCacheKeepsEachIdentitysCredentialsForTheRun) {
  base::ScopedTempDir dir;
  const std::string cache = dir.Path().string();
  Recorder sts;
  auto login = [](const char* role) {
    return ChooseLogin(envOf({{"AWS_ACCESS_KEY_ID", "AKID"}, {"AWS_SECRET_ACCESS_KEY", "s"}, {"AWS_ROLE_ARN", role}}),
                       "eu-west-1");
  };
  base::Result<Login> a = login("arn:a"), b = login("arn:b");
  ASSERT_TRUE(a.ok() && b.ok());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ObtainCredentials(*a, sts.fetch(), kLoginNoon + i * 60, cache).ok());
  EXPECT_EQ(sts.sent.size(), 1u);
  base::Result<Expiring> kept = ObtainCredentials(*a, sts.fetch(), kLoginNoon, cache);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->keys.sessionToken, "issued+session");
  EXPECT_EQ(kept->expiry, kLoginNoon + 3600);
  ASSERT_TRUE(ObtainCredentials(*b, sts.fetch(), kLoginNoon, cache).ok());
  EXPECT_EQ(sts.sent.size(), 2u);
  // Close to their expiry, the credentials are fetched again.
  ASSERT_TRUE(ObtainCredentials(*a, sts.fetch(), kLoginNoon + 3600 - kRefreshMargin + 1, cache).ok());
  EXPECT_EQ(sts.sent.size(), 3u);

  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    struct stat st;
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
    EXPECT_THAT(entry.path().filename().string(), StartsWith("aws-"));
    ++files;
  }
  EXPECT_EQ(files, 2);
  // A failure is not kept.
  sts.answer = net::Response{403, {}, "<ErrorResponse><Error><Code>AccessDenied</Code></Error></ErrorResponse>"};
  base::Result<Login> c = login("arn:c");
  ASSERT_TRUE(c.ok());
  EXPECT_FALSE(ObtainCredentials(*c, sts.fetch(), kLoginNoon, cache).ok());
  EXPECT_FALSE(ObtainCredentials(*c, sts.fetch(), kLoginNoon, cache).ok());
  EXPECT_EQ(sts.sent.size(), 5u);
}

TEST(LoginTest, ACacheFileAnotherCouldHaveWrittenIsNotRead) {
  base::ScopedTempDir dir;
  const std::string cache = dir.Path().string();
  const std::string name = CacheName({"x"});
  StoreCached(cache, name, {{"ASIA", "secret", "token"}, kLoginNoon + 3600});
  ASSERT_TRUE(LoadCached(cache, name, kLoginNoon).has_value());
  ASSERT_EQ(::chmod((dir.Path() / name).c_str(), 0644), 0);
  EXPECT_FALSE(LoadCached(cache, name, kLoginNoon).has_value());
  EXPECT_NE(CacheName({"ab", "c"}), CacheName({"a", "bc"}));
}

}  // namespace
}  // namespace verdaline::aws
