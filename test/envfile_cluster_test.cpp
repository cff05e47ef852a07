// A repository's .env file against a real cluster: helm's own variables that
// would pick another cluster, identity or release storage are refused, with
// a warning, and the deploy goes where the pipeline's settings say, once
// with each helm major version.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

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

using EnvFileClusterTest = ProdClusterTest;

TEST_P(EnvFileClusterTest, HelmsClusterAndIdentityVariablesInDotEnvAreRefused) {
  Server elsewhere({.kind = "api-probe"});
  ASSERT_TRUE(elsewhere.Ok());
  struct Case {
    std::string name;
    std::vector<std::string> entries;  ///< the file's lines
  } cases[] = {
      {"another server with TLS checks off",
       {"HELM_KUBEAPISERVER=" + elsewhere.Url(), "HELM_KUBEINSECURE_SKIP_TLS_VERIFY=true"}},
      {"another token", {"HELM_KUBETOKEN=not-the-pipelines-token"}},
      {"another user, context and storage",
       {"HELM_KUBEASUSER=system:admin", "HELM_KUBECONTEXT=other", "HELM_DRIVER=memory", "KUBECONFIG=/dev/null"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string release = "rel" + std::to_string(++n);
    Options o = With(cluster_->Settings({Env("PLUGIN_MODE", "upgrade"), Env("PLUGIN_CHART", "./c"),
                                         Env("PLUGIN_RELEASE", release), Env("PLUGIN_NAMESPACE", "prod")}));
    o.workFiles = {{"c/Chart.yaml", "apiVersion: v2\nname: c\nversion: 0.1.0\n"},
                   {"c/templates/cm.yaml", "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: {{ .Release.Name }}\n"},
                   {".env", fmt::format("{}\n", fmt::join(c.entries, "\n"))}};
    Outcome r = Expect(o, 0);
    ASSERT_EQ(r.calls.size(), 1u);
    for (const std::string& entry : c.entries) {
      EXPECT_THAT(r.err, HasSubstr("Warning: the .env file sets " + entry.substr(0, entry.find('=')) + ", which "));
      EXPECT_THAT(r.calls[0].env, ::testing::Not(::testing::Contains(entry)));
    }
    EXPECT_THAT(ReleaseStates(cluster_->Releases("prod", release)), ElementsAre("1:deployed"));
    EXPECT_TRUE(cluster_->Object("configmaps", "prod", release).has_value());
  }
  EXPECT_THAT(elsewhere.Events(), IsEmpty()) << "nothing, least of all the token, went to the file's server";
  for (const ServerEvent& e : cluster_->Requests()) {
    EXPECT_EQ(e.Field("authorization"), std::string("Bearer ") + Cluster::kToken) << e.Field("path");
  }
}

INSTANTIATE_TEST_SUITE_P(RealHelm, EnvFileClusterTest, ::testing::ValuesIn(kHelmMajors), HelmName);

}  // namespace
}  // namespace verdaline::realhelm
