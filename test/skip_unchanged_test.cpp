// skip_unchanged with a real helm of each major against the test cluster: an
// upgrade that would deploy what the release holds writes no revision and
// runs no hook, and each kind of change still upgrades.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "internal/base/base64.h"
#include "test/cluster.h"
#include "test/real_helm.h"

namespace verdaline::realhelm {
namespace {

using sandbox::Env;
using sandbox::Options;
using sandbox::Outcome;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kSecret = "skip-s3cret-9f2c";
constexpr const char* kOtherSecret = "skip-s3cret-77aa";

/// A chart "c" of version `version`: a ConfigMap REL-c of the value
/// `greeting`, a Secret REL-s of the value `password`, a pre-upgrade hook
/// ConfigMap REL-hook, and a test Pod.
std::map<std::string, std::string> skipChart(const std::string& version = "0.1.0") {
  return {
      {"c/Chart.yaml", "apiVersion: v2\nname: c\nversion: " + version + "\n"},
      {"c/values.yaml", "greeting: hello\npassword: none\n"},
      {"c/templates/config.yaml", "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: {{ .Release.Name }}-c\n"
                                  "data:\n  greeting: {{ .Values.greeting | quote }}\n"},
      {"c/templates/secret.yaml", "apiVersion: v1\nkind: Secret\nmetadata:\n  name: {{ .Release.Name }}-s\n"
                                  "stringData:\n  password: {{ .Values.password | quote }}\n"},
      {"c/templates/hook.yaml", "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: {{ .Release.Name }}-hook\n"
                                "  annotations:\n    helm.sh/hook: pre-upgrade\ndata:\n  ran: \"yes\"\n"},
      {"c/templates/tests/pod.yaml",
       "apiVersion: v1\nkind: Pod\nmetadata:\n  name: {{ .Release.Name }}-test\n  annotations:\n"
       "    helm.sh/hook: test\nspec:\n  restartPolicy: Never\n  containers:\n    - name: test\n      image: test\n"},
  };
}

/// Whether a helm call is the upgrade itself, not its dry run.
bool isUpgrade(const sandbox::HelmCall& call) {
  const auto& a = call.args;
  return std::find(a.begin(), a.end(), "upgrade") != a.end() &&
         std::find(a.begin(), a.end(), "--dry-run=server") == a.end();
}

bool isTest(const sandbox::HelmCall& call) {
  return std::find(call.args.begin(), call.args.end(), "test") != call.args.end();
}

class SkipUnchangedTest : public ProdClusterTest {
 protected:
  /// An upgrade with skip_unchanged, its tests after it, debug on, chart
  /// version `version`, the secret value `secret` and `extra`.
  Options Deploy(std::vector<std::string> extra, const std::string& version = "0.1.0",
                 const std::string& secret = kSecret) const {
    extra.insert(extra.end(), {Env("PLUGIN_MODE", "upgrade"), Env("PLUGIN_CHART", "./c"), Env("PLUGIN_RELEASE", "rel"),
                               Env("PLUGIN_NAMESPACE", "prod"), Env("PLUGIN_SKIP_UNCHANGED", "true"),
                               Env("PLUGIN_TEST_AFTER_UPGRADE", "true"), Env("PLUGIN_DEBUG", "true"),
                               Env("PLUGIN_SECRET_VALUES", std::string("password: ") + secret)});
    Options o = With(cluster_->Settings(extra));
    o.workFiles = skipChart(version);
    return o;
  }
  /// Runs `o`, which must end with status 0 and upgrade (or not); no secret value shows.
  Outcome Run(const Options& o, bool upgrades) {
    Outcome r = Expect(o, 0);
    EXPECT_EQ(std::count_if(r.calls.begin(), r.calls.end(), isUpgrade), upgrades ? 1 : 0) << r.out << r.err;
    EXPECT_EQ(std::count_if(r.calls.begin(), r.calls.end(), isTest), upgrades ? 1 : 0) << "tests only after an upgrade";
    for (const char* secret : {kSecret, kOtherSecret}) {
      EXPECT_THAT(r.out + r.err, Not(HasSubstr(secret)));
    }
    return r;
  }
  std::vector<std::string> States() const { return ReleaseStates(cluster_->Releases("prod", "rel")); }

};

TEST_P(SkipUnchangedTest, AnIdenticalRunWritesNoRevisionAndEachChangeWritesOne) {
  Outcome r = Run(Deploy({}), true);
  EXPECT_THAT(r.out, HasSubstr("release rel is not installed; installing\n"));
  EXPECT_THAT(States(), ElementsAre("1:deployed"));

  r = Run(Deploy({}), false);
  EXPECT_THAT(r.out, HasSubstr("release rel is up to date at revision 1; nothing to upgrade\n"));
  EXPECT_THAT(States(), ElementsAre("1:deployed"));
  EXPECT_FALSE(cluster_->Object("configmaps", "prod", "rel-hook")) << "no pre-upgrade hook ran";

  r = Run(Deploy({Env("PLUGIN_VALUES", "greeting=hey")}), true);
  EXPECT_THAT(r.out, HasSubstr("release rel: the upgrade changes the values and the manifest of revision 1; upgrading\n"));
  EXPECT_THAT(States(), ElementsAre("1:superseded", "2:deployed"));
  EXPECT_TRUE(cluster_->Object("configmaps", "prod", "rel-hook")) << "the upgrade ran its hook";

  r = Run(Deploy({Env("PLUGIN_VALUES", "greeting=hey")}), false);
  EXPECT_THAT(r.out, HasSubstr("release rel is up to date at revision 2; nothing to upgrade\n"));

  r = Run(Deploy({Env("PLUGIN_VALUES", "greeting=hey")}, "0.1.1"), true);
  EXPECT_THAT(r.out, HasSubstr("release rel: the upgrade changes the chart of revision 2; upgrading\n"))
      << "the same manifest from a new chart version";

  r = Run(Deploy({Env("PLUGIN_VALUES", "greeting=hey")}, "0.1.1", kOtherSecret), true);
  EXPECT_THAT(r.out, HasSubstr("release rel: the upgrade changes the values and the manifest of revision 3; upgrading\n"));
  EXPECT_THAT(States(), ElementsAre("1:superseded", "2:superseded", "3:superseded", "4:deployed"));
  std::optional<ServerEvent> secret = cluster_->Object("secrets", "prod", "rel-s");
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->Field("data.password"), base::EncodeBase64(kOtherSecret)) << "the new secret value was deployed";

  Run(Deploy({Env("PLUGIN_VALUES", "greeting=hey")}, "0.1.1", kOtherSecret), false);
  EXPECT_EQ(States().size(), 4u);
}

TEST_P(SkipUnchangedTest, AFailedReleaseIsUpgradedEvenWhenNothingWouldChange) {
  Run(Deploy({}), true);
  // The changed ConfigMap is patched after the new revision is recorded.
  cluster_->Fault("method=PATCH&path=/configmaps/rel-c&status=500&message=etcd%20is%20down&times=1");
  Outcome r = Expect(Deploy({Env("PLUGIN_VALUES", "greeting=hey")}), 1);
  EXPECT_THAT(States(), ElementsAre("1:deployed", "2:failed"));

  r = Run(Deploy({Env("PLUGIN_VALUES", "greeting=hey")}), true);
  EXPECT_THAT(r.out, HasSubstr("release rel is failed at revision 2; upgrading\n"));
  EXPECT_THAT(States(), ElementsAre("1:superseded", "2:failed", "3:deployed"));
  EXPECT_EQ(cluster_->Object("configmaps", "prod", "rel-c")->Field("data.greeting"), "hey");
}

INSTANTIATE_TEST_SUITE_P(RealHelm, SkipUnchangedTest, ::testing::ValuesIn(kHelmMajors), HelmName);

}  // namespace
}  // namespace verdaline::realhelm
