// An upgrade into an EKS cluster: the test cluster in its EKS mode takes
// only tokens that carry a valid signature of its AWS key, and the real helm
// of each major gets them by running the plugin as its credential helper.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "test/cluster.h"
#include "test/real_helm.h"

namespace verdaline::realhelm {
namespace {

using sandbox::Env;
using sandbox::Options;
using sandbox::Outcome;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// The slash, plus and equals signs are characters that a signed URL has to percent-encode in its
// query.
constexpr const char* kSessionToken = "FwoGZXIvYXdzEXAMPLE/session+token==";

class EksLifecycleTest : public ProdClusterTest {
 protected:
  EksLifecycleTest() : ProdClusterTest(Cluster::Auth::kEKS) {}

  /// An upgrade of a one-ConfigMap chart into "prod" with the EKS settings.
  Options Upgrade() const {
    // Debug output is on so that the searches for leaked secrets cover it too.
    Options o = With(cluster_->EKSSettings({Env("PLUGIN_MODE", "upgrade"), Env("PLUGIN_CHART", "./c"),
                                            Env("PLUGIN_RELEASE", "rel"), Env("PLUGIN_NAMESPACE", "prod"),
                                            Env("PLUGIN_DEBUG", "true"),
                                            Env("PLUGIN_AWS_SESSION_TOKEN", kSessionToken)}));
    o.workFiles = {{"c/Chart.yaml", "apiVersion: v2\nname: c\nversion: 0.1.0\n"},
                   {"c/templates/config.yaml",
                    "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: {{ .Release.Name }}-c\ndata:\n  a: b\n"}};
    // The captured file is later looked up under this same unexpanded string.
    o.capture = {"$KUBECONFIG"};
    return o;
  }

};

TEST_P(EksLifecycleTest, UpgradeDeploysWithTokensThePluginSigns) {
  Outcome r = Run(Upgrade());
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  // The release did not exist before, so the upgrade installs it as revision 1.
  EXPECT_THAT(ReleaseStates(cluster_->Releases("prod", "rel")), ElementsAre("1:deployed"));

  std::vector<ServerEvent> requests = cluster_->Requests();
  // With no requests the loop below would check nothing and still pass.
  ASSERT_FALSE(requests.empty());
  std::vector<std::string> secrets = {Cluster::kAWSAccessKeyID, Cluster::kAWSSecretAccessKey, kSessionToken};
  for (const ServerEvent& e : requests) {
    EXPECT_THAT(e.Field("authorization"), StartsWith("Bearer k8s-aws-v1.")) << e.Field("path");
    EXPECT_NE(e.Field("status"), "401") << e.Field("path");
    // Tokens are made during the run, so the ones to search for are taken from the requests
    // themselves.
    secrets.push_back(e.Field("authorization").substr(std::string("Bearer ").size()));
  }
  ASSERT_FALSE(r.calls.empty());
  const std::string& kubeconfig = r.calls.back().captured.at("$KUBECONFIG").content;
  EXPECT_THAT(kubeconfig, HasSubstr("interactiveMode: Never"));
  // The bare prefix also catches a printed token that never reached the cluster.
  secrets.push_back("k8s-aws-v1.");
  for (const std::string& secret : secrets) {
    EXPECT_THAT(r.out, Not(HasSubstr(secret))) << secret;
    EXPECT_THAT(r.err, Not(HasSubstr(secret))) << secret;
    EXPECT_THAT(kubeconfig, Not(HasSubstr(secret))) << secret;
  }
}

TEST_P(EksLifecycleTest, AWrongSecretKeyIsRefused) {
  Options o = Upgrade();
  // std::replace compares whole entries, so this one must match the entry from EKSSettings()
  // exactly; otherwise the right key stays in place.
  std::replace(o.env.begin(), o.env.end(), Env("PLUGIN_AWS_SECRET_ACCESS_KEY", Cluster::kAWSSecretAccessKey),
               Env("PLUGIN_AWS_SECRET_ACCESS_KEY", "not/the+secret"));
  Outcome r = Run(o);
  EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("the server has asked for the client to provide credentials"));
  EXPECT_THAT(r.err, EndsWith("\nwhile executing *run.Upgrade step: exit status 1\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("not/the+secret")));
  std::vector<ServerEvent> requests = cluster_->Requests();
  ASSERT_FALSE(requests.empty());
  // Every request must be refused, not only the last.
  for (const ServerEvent& e : requests) EXPECT_EQ(e.Field("status"), "401") << e.Field("path");
  EXPECT_THAT(cluster_->Releases("prod"), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(RealHelm, EksLifecycleTest, ::testing::ValuesIn(kHelmMajors), HelmName);

}  // namespace
}  // namespace verdaline::realhelm
