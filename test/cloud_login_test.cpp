// Upgrades into a GKE or AKS cluster: the test cluster takes only the tokens
// a token service stand-in issued (test/servers/token_service.py, which
// checks each request as Google, the GCE metadata server or Microsoft Entra
// does), and the real helm of each major gets them by running the plugin as
// its credential helper, over TLS that trusts the test CA through
// SSL_CERT_FILE. A run asks once per identity, however many helm calls it
// makes, and no key, secret or token shows in its output, its kubeconfig or
// any argv.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "internal/base/base64.h"
#include "internal/base/file.h"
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
using ::testing::StartsWith;

constexpr const char* kTenant = "72f988bf-86f1-41af-91ab-2d7cd011db47";
constexpr const char* kClientID = "0f3c7a9e-5b1d-4e2a-8c6f-verdaline";
constexpr const char* kClientSecret = "Q~verdaline.client+secret/VALUE";
constexpr const char* kAssertion = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJzeXN0ZW06c2EifQ.federated-signature";

class CloudLoginTest : public RealHelmTest {
 protected:
  void SetUp() override {
    RealHelmTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    dir_ = NewScratchFolder("cloud");
    issued_ = dir_ + "/issued";
    std::ofstream(issued_).flush();
    cluster_.emplace(Cluster::Auth::kIssued, issued_);
    ASSERT_TRUE(cluster_->Ok());
    cluster_->MakeNamespace("prod");
  }

  /// A token service stand-in of `provider` with `args`, over TLS unless it
  /// is the metadata server.
  Server& Start(const std::string& provider, std::vector<std::string> args = {}) {
    args.insert(args.begin(), {provider, "--issued", issued_});
    service_.emplace(ServerOptions{.kind = "", .script = "token_service.py", .tls = provider != "metadata",
                                   .args = args});
    return *service_;
  }

  /// An upgrade of a one-ConfigMap chart into "prod" that first asks helm
  /// for the release's state (pending_release), so that helm runs twice.
  Options Upgrade(std::vector<std::string> login) const {
    login.insert(login.end(), {Env("PLUGIN_MODE", "upgrade"), Env("PLUGIN_CHART", "./c"), Env("PLUGIN_RELEASE", "rel"),
                               Env("PLUGIN_NAMESPACE", "prod"), Env("PLUGIN_PENDING_RELEASE", "fail"),
                               Env("SSL_CERT_FILE", Certificates::Get().Path("ca.crt"))});
    Options o = With(cluster_->LoginSettings(std::move(login)));
    o.workFiles = {{"c/Chart.yaml", "apiVersion: v2\nname: c\nversion: 0.1.0\n"},
                   {"c/templates/config.yaml",
                    "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: {{ .Release.Name }}-c\ndata:\n  a: b\n"}};
    o.capture = {"$KUBECONFIG"};
    return o;
  }

  /// The token requests the stand-in answered: "issued" or the error of each.
  std::vector<std::string> Grants() const {
    std::vector<std::string> grants;
    for (const ServerEvent& e : service_->Events()) {
      if (e.event == "token") grants.push_back(e.Field("grant"));
    }
    return grants;
  }

  /// The tokens the stand-in issued.
  std::vector<std::string> Issued() const {
    base::Result<std::string> text = base::ReadFile(issued_);
    std::vector<std::string> tokens;
    std::istringstream in(text.ok() ? *text : "");
    for (std::string line; std::getline(in, line);) tokens.push_back(line);
    return tokens;
  }

  /// The release deployed with the one token issued, and no secret of
  /// `secrets` (nor that token) in the output, the kubeconfig or any argv.
  /// `grantsBefore` is how many requests the stand-in had answered before the run.
  void ExpectDeployedWithTheIssuedToken(const Outcome& r, std::vector<std::string> secrets, size_t grantsBefore = 0) {
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_THAT(ReleaseStates(cluster_->Releases("prod", "rel")), ElementsAre("1:deployed"));
    EXPECT_GE(r.calls.size(), 2u);
    std::vector<std::string> grants = Grants();
    grants.erase(grants.begin(), grants.begin() + static_cast<long>(std::min(grantsBefore, grants.size())));
    EXPECT_THAT(grants, ElementsAre("issued"));
    std::vector<std::string> issued = Issued();
    ASSERT_EQ(issued.size(), 1u);
    std::vector<ServerEvent> requests = cluster_->Requests();
    ASSERT_FALSE(requests.empty());
    for (const ServerEvent& e : requests) {
      EXPECT_EQ(e.Field("authorization"), "Bearer " + issued[0]) << e.Field("path");
      EXPECT_NE(e.Field("status"), "401") << e.Field("path");
    }
    ASSERT_FALSE(r.calls.empty());
    const std::string& kubeconfig = r.calls.back().captured.at("$KUBECONFIG").content;
    EXPECT_THAT(kubeconfig, HasSubstr("interactiveMode: Never"));
    secrets.push_back(issued[0]);
    for (const std::string& secret : secrets) {
      EXPECT_THAT(r.out, Not(HasSubstr(secret))) << secret;
      EXPECT_THAT(r.err, Not(HasSubstr(secret))) << secret;
      EXPECT_THAT(kubeconfig, Not(HasSubstr(secret))) << secret;
      for (const sandbox::HelmCall& call : r.calls) {
        for (const std::string& arg : call.args) EXPECT_THAT(arg, Not(HasSubstr(secret))) << secret;
      }
    }
  }

  std::string dir_, issued_;
  std::optional<Cluster> cluster_;
  std::optional<Server> service_;
};

/// The stand-in's key and the parts of it that must stay secret.
struct GoogleKey {
  std::string json, privateKey;
};

GoogleKey readKey(const std::string& path) {
  base::Result<std::string> json = base::ReadFile(path);
  EXPECT_TRUE(json.ok()) << path;
  if (!json.ok()) return {};
  // The PEM's Base64 body, as one of its lines shows it.
  size_t begin = json->find("-----\\n") + 7;
  return {*json, json->substr(begin, 64)};
}

TEST_P(CloudLoginTest, GKEWithAServiceAccountKeyInEachForm) {
  const std::string keyFile = dir_ + "/key.json";
  Server& google = Start("google", {"--key-out", keyFile});
  ASSERT_TRUE(google.Ok());
  GoogleKey key = readKey(keyFile);
  struct Case {
    const char* name;
    std::vector<std::string> env;
  } cases[] = {
      {"json", {Env("PLUGIN_GKE_CREDENTIALS", key.json)}},
      {"base64", {Env("PLUGIN_GKE_CREDENTIALS", base::EncodeBase64(key.json))}},
      {"file", {Env("GOOGLE_APPLICATION_CREDENTIALS", keyFile)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(issued_, std::ios::trunc).flush();
    cluster_.emplace(Cluster::Auth::kIssued, issued_);
    ASSERT_TRUE(cluster_->Ok());
    cluster_->MakeNamespace("prod");
    size_t before = Grants().size();
    Outcome r = Run(Upgrade(c.env));
    ExpectDeployedWithTheIssuedToken(r, {key.privateKey, "PRIVATE KEY"}, before);
    EXPECT_THAT(r.calls.back().captured.at("$KUBECONFIG").content, HasSubstr("- \"gke-token\"\n      - \"key\"\n"));
  }
}

TEST_P(CloudLoginTest, GKEWithTheMetadataServer) {
  Server& metadata = Start("metadata");
  ASSERT_TRUE(metadata.Ok());
  Outcome r = Run(Upgrade({Env("PLUGIN_GKE_METADATA", "true"),
                           Env("GCE_METADATA_HOST", "127.0.0.1:" + std::to_string(metadata.Port()))}));
  ExpectDeployedWithTheIssuedToken(r, {});
}

TEST_P(CloudLoginTest, AKSWithAClientSecret) {
  Server& entra = Start("entra", {"--tenant", kTenant, "--client-id", kClientID, "--client-secret", kClientSecret});
  ASSERT_TRUE(entra.Ok());
  Outcome r = Run(Upgrade({Env("PLUGIN_AZURE_TENANT_ID", kTenant), Env("PLUGIN_AZURE_CLIENT_ID", kClientID),
                           Env("PLUGIN_AZURE_CLIENT_SECRET", kClientSecret), Env("AZURE_AUTHORITY_HOST", entra.Url())}));
  ExpectDeployedWithTheIssuedToken(r, {kClientSecret});
}

TEST_P(CloudLoginTest, AKSWithWorkloadIdentitysFederatedToken) {
  Server& entra = Start("entra", {"--tenant", kTenant, "--client-id", kClientID, "--assertion", kAssertion});
  ASSERT_TRUE(entra.Ok());
  const std::string tokenFile = dir_ + "/azure-identity-token";
  std::ofstream(tokenFile) << kAssertion;
  Outcome r = Run(Upgrade({Env("AZURE_TENANT_ID", kTenant), Env("AZURE_CLIENT_ID", kClientID),
                           Env("AZURE_FEDERATED_TOKEN_FILE", tokenFile), Env("AZURE_AUTHORITY_HOST", entra.Url())}));
  ExpectDeployedWithTheIssuedToken(r, {kAssertion});
}

TEST_P(CloudLoginTest, ARefusedLoginFailsWithTheProvidersReasonAndNoSecret) {
  Server& entra = Start("entra", {"--tenant", kTenant, "--client-id", kClientID, "--client-secret", kClientSecret});
  ASSERT_TRUE(entra.Ok());
  Outcome r = Run(Upgrade({Env("PLUGIN_AZURE_TENANT_ID", kTenant), Env("PLUGIN_AZURE_CLIENT_ID", kClientID),
                           Env("PLUGIN_AZURE_CLIENT_SECRET", "not-the-secret"), Env("AZURE_AUTHORITY_HOST", entra.Url())}));
  EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("aks-token: POST " + entra.Url() + "/" + kTenant +
                               "/oauth2/v2.0/token: HTTP 401: invalid_client: AADSTS7000215: Invalid client secret "
                               "provided.\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("not-the-secret")));
  EXPECT_THAT(Issued(), IsEmpty());
  EXPECT_THAT(cluster_->Releases("prod"), IsEmpty());
}

TEST_P(CloudLoginTest, AGKEKeyTheServiceDoesNotKnowIsRefused) {
  const std::string keyFile = dir_ + "/key.json", otherFile = dir_ + "/other-key.json";
  Server& google = Start("google", {"--key-out", keyFile});
  ASSERT_TRUE(google.Ok());
  Server another({.kind = "", .script = "token_service.py",
                  .args = {"google", "--issued", dir_ + "/other-issued", "--key-out", otherFile}});
  ASSERT_TRUE(another.Ok());
  GoogleKey key = readKey(keyFile), other = readKey(otherFile);
  nlohmann::json json = nlohmann::json::parse(key.json);
  nlohmann::json renamed = json, resigned = json;
  renamed["client_email"] = "somebody-else@verdaline-test.iam.gserviceaccount.com";
  resigned["private_key"] = nlohmann::json::parse(other.json)["private_key"];
  struct Case {
    std::string key, reason;
  } cases[] = {
      {renamed.dump(), "invalid_grant: Invalid JWT: iss is not the key's client_email"},
      {resigned.dump(), "invalid_grant: Invalid JWT Signature."},
  };
  for (const Case& c : cases) {
    Outcome r = Run(Upgrade({Env("PLUGIN_GKE_CREDENTIALS", c.key)}));
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("gke-token: POST " + google.Url() + "/token: HTTP 400: " + c.reason + "\n"));
    EXPECT_THAT(r.err, Not(HasSubstr(key.privateKey)));
    EXPECT_THAT(r.err, Not(HasSubstr(other.privateKey)));
  }
  EXPECT_THAT(Issued(), IsEmpty());
  EXPECT_THAT(cluster_->Releases("prod"), IsEmpty());
}

TEST_P(CloudLoginTest, AnUnreachableServiceNamesItsEndpoint) {
  Outcome r = Run(Upgrade({Env("PLUGIN_GKE_METADATA", "true"), Env("GCE_METADATA_HOST", "127.0.0.1:1")}));
  EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("gke-token: GET http://127.0.0.1:1/computeMetadata/v1/instance/service-accounts/"
                               "default/token: "));
}

INSTANTIATE_TEST_SUITE_P(RealHelm, CloudLoginTest, ::testing::ValuesIn(kHelmMajors), HelmName);

}  // namespace
}  // namespace verdaline::realhelm
