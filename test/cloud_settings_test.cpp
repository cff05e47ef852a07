// The GKE and AKS settings through the built plugin, with the stand-in helm:
// the kubeconfig's user runs the plugin for its token, the key and the
// secret reach helm only through its environment, and a setting that cannot
// work fails before helm runs.
#include "test/fixture.h"

namespace verdaline::sandbox {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;

constexpr const char* kKey =
    R"({"type":"service_account","client_email":"d@p.iam.gserviceaccount.com","token_uri":"https://oauth2.googleapis.com/token",)"
    R"("private_key":"-----BEGIN PRIVATE KEY-----\nMIIsecretKEYbody\n-----END PRIVATE KEY-----\n"})";
constexpr const char* kSecret = "Q~azure.client+secret";

class CloudSettingsTest : public PluginTest {
 protected:
  Options Upgrade(std::vector<std::string> extra) {
    for (const char* e : {"MODE=upgrade", "RELEASE=rel", "CHART=./chart", "PLUGIN_KUBE_API_SERVER=https://k8s.example"}) {
      extra.emplace_back(e);
    }
    Options o = With(std::move(extra));
    o.rootFiles[".kube/config.tpl"] = DefaultTemplate();
    o.capture = {"/root/.kube/config"};
    return o;
  }
};

TEST_F(CloudSettingsTest, GKEKeyReachesHelmsEnvironmentOnly) {
  Outcome r = Run(Upgrade({Env("PLUGIN_GKE_CREDENTIALS", kKey), Env("DEBUG", "true")}));
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  ASSERT_EQ(r.calls.size(), 1u);
  const std::string& kubeconfig = r.calls[0].captured.at("/root/.kube/config").content;
  EXPECT_THAT(kubeconfig, HasSubstr("verdaline\"\n      args:\n      - \"gke-token\"\n      - \"key\"\n"
                                    "      interactiveMode: Never\n"));
  for (const char* secret : {"MIIsecretKEYbody", "token:"}) {
    EXPECT_THAT(kubeconfig, Not(HasSubstr(secret))) << secret;
    EXPECT_THAT(r.err, Not(HasSubstr(secret))) << secret;
    EXPECT_THAT(r.out, Not(HasSubstr(secret))) << secret;
    for (const std::string& arg : r.calls[0].args) EXPECT_THAT(arg, Not(HasSubstr(secret)));
  }
  EXPECT_THAT(r.calls[0].env, Contains(Env("VERDALINE_GKE_CREDENTIALS", kKey)));
  EXPECT_THAT(r.calls[0].env, Contains(::testing::StartsWith("VERDALINE_TOKEN_CACHE=")));
}

TEST_F(CloudSettingsTest, AKSSettingsReachHelmsEnvironmentOnly) {
  Outcome r = Run(Upgrade({Env("PLUGIN_AZURE_TENANT_ID", "t1"), Env("PLUGIN_AZURE_CLIENT_ID", "c1"),
                           Env("PLUGIN_AZURE_CLIENT_SECRET", kSecret)}));
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  ASSERT_EQ(r.calls.size(), 1u);
  const std::string& kubeconfig = r.calls[0].captured.at("/root/.kube/config").content;
  EXPECT_THAT(kubeconfig, HasSubstr("      - \"aks-token\"\n      interactiveMode: Never\n"));
  EXPECT_THAT(kubeconfig, Not(HasSubstr(kSecret)));
  EXPECT_THAT(r.calls[0].env, IsSupersetOf({Env("AZURE_TENANT_ID", "t1"), Env("AZURE_CLIENT_ID", "c1"),
                                            Env("AZURE_CLIENT_SECRET", kSecret)}));
}

TEST_F(CloudSettingsTest, ALoginThatCannotWorkFailsBeforeHelmRuns) {
  struct Case {
    std::vector<std::string> env;
    const char* err;
  } cases[] = {
      {{Env("PLUGIN_GKE_CREDENTIALS", "{not json MIIsecret")},
       "gke_credentials: the service-account key is no JSON object\n"},
      {{Env("PLUGIN_GKE_CREDENTIALS", kKey), Env("PLUGIN_GKE_METADATA", "true")},
       "gke_credentials and gke_metadata are two GKE logins: set one of them\n"},
      {{Env("PLUGIN_GKE_METADATA", "true"), Env("PLUGIN_EKS_CLUSTER", "prod")},
       "eks_cluster and gke_credentials or gke_metadata are two logins: set one of them\n"},
      {{Env("GOOGLE_APPLICATION_CREDENTIALS", "/nonexistent/key.json")},
       "GOOGLE_APPLICATION_CREDENTIALS: open /nonexistent/key.json: "},
      {{Env("PLUGIN_AZURE_CLIENT_ID", "c1"), Env("PLUGIN_AZURE_CLIENT_SECRET", kSecret)},
       "AKS needs a tenant: set azure_tenant_id\n"},
      {{Env("PLUGIN_AZURE_TENANT_ID", "t1"), Env("PLUGIN_AZURE_CLIENT_ID", "c1")},
       "AKS needs a client secret: set azure_client_secret, or run where AZURE_FEDERATED_TOKEN_FILE is set\n"},
  };
  for (const Case& c : cases) {
    Outcome r = Run(Upgrade(c.env));
    EXPECT_EQ(r.exitStatus, 1) << c.err;
    EXPECT_THAT(r.err, HasSubstr(c.err));
    EXPECT_THAT(r.err, Not(HasSubstr("MIIsecret")));
    EXPECT_TRUE(r.calls.empty()) << c.err;
  }
}

// A kube_token keeps its meaning where AKS workload identity's variables
// are set too.
TEST_F(CloudSettingsTest, AKubeTokenWinsOverTheAzureVariables) {
  Outcome r = Run(Upgrade({Env("PLUGIN_KUBE_TOKEN", "plain-token"), Env("AZURE_TENANT_ID", "t1"),
                           Env("AZURE_CLIENT_ID", "c1"), Env("AZURE_FEDERATED_TOKEN_FILE", "/var/run/token")}));
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_THAT(r.calls[0].captured.at("/root/.kube/config").content, HasSubstr("token: \"plain-token\""));
}

}  // namespace
}  // namespace verdaline::sandbox
