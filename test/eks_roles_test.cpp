// Upgrades into an EKS cluster whose tokens must be signed with a role's
// temporary credentials: the test cluster takes only tokens signed with the
// credentials the STS stand-in (servers/sts.py) issues, which the plugin
// never gets but from the stand-in, over TLS with the test CA. Each way to
// them runs with the real helm of each major: access keys that assume the
// role, IRSA's web identity token, and EKS Pod Identity.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "test/cluster.h"
#include "test/real_helm.h"

namespace verdaline::realhelm {
namespace {

using sandbox::Env;
using sandbox::Options;
using sandbox::Outcome;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;

constexpr const char* kRole = "arn:aws:iam::000000000000:role/verdaline-deploy";
constexpr const char* kWebIdentityToken = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJzeXN0ZW0ifQ.web-identity-signature";
constexpr const char* kPodToken = "pod-identity-authorization-token/secret";

class EksRolesTest : public ProdClusterTest {
 protected:
  EksRolesTest() : ProdClusterTest(Cluster::Auth::kEKSIssued) {}

  void SetUp() override {
    ProdClusterTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    sts_.emplace(ServerOptions{
        .script = "sts.py",
        .args = {"--region", Cluster::kAWSRegion, "--source-key", Cluster::kAWSAccessKeyID, "--source-secret",
                 Cluster::kAWSSecretAccessKey, "--role", kRole, "--web-identity-token", kWebIdentityToken,
                 "--pod-token", kPodToken, "--issue-key", Cluster::kIssuedAccessKeyID, "--issue-secret",
                 Cluster::kIssuedSecretAccessKey, "--issue-session-token", Cluster::kIssuedSessionToken}});
    ASSERT_TRUE(sts_->Ok());
    const std::string dir = NewScratchFolder("tokens");
    webTokenFile_ = dir + "/web-identity-token";
    podTokenFile_ = dir + "/pod-token";
    std::ofstream(webTokenFile_) << kWebIdentityToken;
    std::ofstream(podTokenFile_) << kPodToken << "\n";
  }

  /// An upgrade of a one-ConfigMap chart into "prod" as release `release`,
  /// with a pending-release check, so that helm runs twice, and the settings
  /// of one way to the role's credentials: `way`.
  Options Upgrade(const std::string& release, std::vector<std::string> way) const {
    std::vector<std::string> env = cluster_->EKSSettings(
        {Env("PLUGIN_MODE", "upgrade"), Env("PLUGIN_CHART", "./c"), Env("PLUGIN_RELEASE", release),
         Env("PLUGIN_NAMESPACE", "prod"), Env("PLUGIN_PENDING_RELEASE", "fail"),
         Env("SSL_CERT_FILE", Certificates::Get().Path("ca.crt")), Env("AWS_ENDPOINT_URL_STS", sts_->Url())});
    std::erase_if(env, [](const std::string& e) { return e.starts_with("PLUGIN_AWS_ACCESS_KEY_ID=") ||
                                                         e.starts_with("PLUGIN_AWS_SECRET_ACCESS_KEY="); });
    env.insert(env.end(), way.begin(), way.end());
    Options o = With(env);
    o.workFiles = {{"c/Chart.yaml", "apiVersion: v2\nname: c\nversion: 0.1.0\n"},
                   {"c/templates/config.yaml",
                    "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: {{ .Release.Name }}-c\ndata:\n  a: b\n"}};
    o.capture = {"$KUBECONFIG"};
    return o;
  }

  std::vector<std::string> AccessKeys() const {
    return {Env("PLUGIN_AWS_ACCESS_KEY_ID", Cluster::kAWSAccessKeyID),
            Env("PLUGIN_AWS_SECRET_ACCESS_KEY", Cluster::kAWSSecretAccessKey), Env("PLUGIN_AWS_ROLE_ARN", kRole)};
  }
  std::vector<std::string> WebIdentity() const {
    return {Env("AWS_ROLE_ARN", kRole), Env("AWS_WEB_IDENTITY_TOKEN_FILE", webTokenFile_)};
  }
  std::vector<std::string> PodIdentity() const {
    return {Env("AWS_CONTAINER_CREDENTIALS_FULL_URI", sts_->Url() + "/v1/credentials"),
            Env("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", podTokenFile_)};
  }

  /// The stand-in's requests since `from`.
  std::vector<ServerEvent> STSRequests(size_t from = 0) const {
    std::vector<ServerEvent> events = sts_->Events();
    std::erase_if(events, [](const ServerEvent& e) { return e.event != "request"; });
    events.erase(events.begin(), events.begin() + static_cast<long>(std::min(from, events.size())));
    return events;
  }

  /// Nothing secret in the run's output, in any helm argv, or in the kubeconfig.
  void ExpectNoSecret(const Outcome& r) const {
    const std::vector<std::string> secrets = {
        Cluster::kAWSSecretAccessKey, Cluster::kIssuedSecretAccessKey, Cluster::kIssuedSessionToken,
        Cluster::kIssuedAccessKeyID,  kWebIdentityToken,               kPodToken,
        "k8s-aws-v1."};
    for (const std::string& secret : secrets) {
      EXPECT_THAT(r.out, Not(HasSubstr(secret))) << secret;
      EXPECT_THAT(r.err, Not(HasSubstr(secret))) << secret;
      for (const sandbox::HelmCall& call : r.calls) {
        for (const std::string& arg : call.args) EXPECT_THAT(arg, Not(HasSubstr(secret))) << secret;
        auto kubeconfig = call.captured.find("$KUBECONFIG");
        if (kubeconfig != call.captured.end()) {
          EXPECT_THAT(kubeconfig->second.content, Not(HasSubstr(secret))) << secret;
        }
      }
    }
  }

  std::optional<Server> sts_;
  std::string webTokenFile_, podTokenFile_;
};

TEST_P(EksRolesTest, EachWayDeploysWithOneRequestForTheRolesCredentials) {
  struct Way {
    const char* release;
    std::vector<std::string> env;
    std::vector<std::string> requests;  // "METHOD ACTION-or-path"
  } ways[] = {
      {"rel-keys", AccessKeys(), {"POST AssumeRole"}},
      {"rel-web", WebIdentity(), {"POST AssumeRoleWithWebIdentity"}},
      {"rel-pod", PodIdentity(), {"GET /v1/credentials"}},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.release);
    size_t before = STSRequests().size();
    size_t clusterBefore = cluster_->Requests().size();
    Outcome r = Run(Upgrade(way.release, way.env));
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_THAT(ReleaseStates(cluster_->Releases("prod", way.release)), ElementsAre("1:deployed"));
    // helm ran twice, and asked for a token each time, but the stand-in
    // was asked once.
    EXPECT_THAT(r.calls, SizeIs(2));
    std::vector<std::string> asked;
    for (const ServerEvent& e : STSRequests(before)) {
      EXPECT_EQ(e.Field("status"), "200") << e.Field("path");
      asked.push_back(e.Field("method") + " " + (e.Field("method") == "GET" ? e.Field("path") : e.Field("action")));
    }
    EXPECT_EQ(asked, way.requests);
    std::vector<ServerEvent> requests = cluster_->Requests();
    ASSERT_GT(requests.size(), clusterBefore);
    for (size_t i = clusterBefore; i < requests.size(); ++i) {
      EXPECT_THAT(requests[i].Field("authorization"), StartsWith("Bearer k8s-aws-v1.")) << requests[i].Field("path");
      EXPECT_NE(requests[i].Field("status"), "401") << requests[i].Field("path");
    }
    ExpectNoSecret(r);
  }
}

TEST_P(EksRolesTest, TheSourceKeysThemselvesAreRefusedByTheCluster) {
  std::vector<std::string> keys = AccessKeys();
  keys.pop_back();  // no role: the token is signed with the source keys
  Outcome r = Run(Upgrade("rel", keys));
  EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("the server has asked for the client to provide credentials"));
  EXPECT_THAT(STSRequests(), IsEmpty());
  EXPECT_THAT(cluster_->Releases("prod"), IsEmpty());
}

TEST_P(EksRolesTest, ARefusalIsOneLineWithTheEndpointAndSTSsReason) {
  struct Case {
    const char* what;
    std::vector<std::string> env;
    std::string reason;
  } cases[] = {
      {"another role",
       {Env("PLUGIN_AWS_ACCESS_KEY_ID", Cluster::kAWSAccessKeyID),
        Env("PLUGIN_AWS_SECRET_ACCESS_KEY", Cluster::kAWSSecretAccessKey),
        Env("PLUGIN_AWS_ROLE_ARN", "arn:aws:iam::000000000000:role/other")},
       "eks-token: AssumeRole at " + sts_->Url() +
           ": AccessDenied: User: arn:aws:iam::000000000000:user/verdaline-test is not authorized to perform: "
           "sts:AssumeRole on resource: arn:aws:iam::000000000000:role/other\n"},
      {"a wrong secret key",
       {Env("PLUGIN_AWS_ACCESS_KEY_ID", Cluster::kAWSAccessKeyID),
        Env("PLUGIN_AWS_SECRET_ACCESS_KEY", "not/the+secret"), Env("PLUGIN_AWS_ROLE_ARN", kRole)},
       "eks-token: AssumeRole at " + sts_->Url() +
           ": SignatureDoesNotMatch: The request signature we calculated does not match the signature you provided: "
           "the signature does not match\n"},
      {"a wrong pod token",
       {Env("AWS_CONTAINER_CREDENTIALS_FULL_URI", sts_->Url() + "/v1/credentials"),
        Env("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", webTokenFile_)},
       "eks-token: EKS Pod Identity at " + sts_->Url() +
           "/v1/credentials: answered 401: AccessDeniedException: the authorization token is not valid\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome r = Run(Upgrade("rel", c.env));
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.reason));
    EXPECT_THAT(r.err, Not(HasSubstr("not/the+secret")));
    ExpectNoSecret(r);
    EXPECT_THAT(cluster_->Releases("prod"), IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(RealHelm, EksRolesTest, ::testing::ValuesIn(kHelmMajors), HelmName);

}  // namespace
}  // namespace verdaline::realhelm
