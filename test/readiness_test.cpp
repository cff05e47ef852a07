// What a real cluster shows a deploy, with a real helm of each major against
// the test cluster (test/cluster.h): Pods that take time to become ready, a
// Pod that cannot pull its image, the API server's 422 rejections, and a
// token that may deploy into one namespace only. Every case asserts the
// run's outcome and what the cluster then holds, never how long it took.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "internal/base/base64.h"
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
using ::testing::StartsWith;

using Files = std::map<std::string, std::string>;

constexpr const char* kFailedUpgrade = "\nwhile executing *run.Upgrade step: exit status 1\n";

/// A chart "c": a Deployment REL-web whose selector and pod labels are
/// app: `selector` and app: `labels` (both the release's name unless set),
/// its pod template marked with `outcome` if set; with `job`, a Job REL-job
/// of the image `jobImage`; with `service`, a Service REL-svc of the
/// cluster IP `clusterIP` if set.
Files chart() {
  return {
      {"c/Chart.yaml", "apiVersion: v2\nname: c\nversion: 0.1.0\n"},
      {"c/values.yaml", "outcome: \"\"\nselector: \"\"\nlabels: \"\"\njob: false\njobImage: job:1\nservice: false\n"
                        "clusterIP: \"\"\n"},
      {"c/templates/web.yaml",
       "apiVersion: apps/v1\nkind: Deployment\nmetadata:\n  name: {{ .Release.Name }}-web\nspec:\n  selector:\n"
       "    matchLabels: {app: {{ .Values.selector | default .Release.Name | quote }}}\n  template:\n    metadata:\n"
       "      labels: {app: {{ .Values.labels | default .Release.Name | quote }}}\n"
       "      {{- with .Values.outcome }}\n      annotations:\n        test.verdaline/outcome: {{ . | quote }}\n"
       "      {{- end }}\n    spec:\n      containers:\n        - name: web\n          image: web:1\n"},
      {"c/templates/job.yaml",
       "{{- if .Values.job }}\napiVersion: batch/v1\nkind: Job\nmetadata:\n  name: {{ .Release.Name }}-job\nspec:\n"
       "  template:\n    spec:\n      restartPolicy: Never\n      containers:\n        - name: job\n"
       "          image: {{ .Values.jobImage | quote }}\n{{- end }}\n"},
      {"c/templates/service.yaml",
       "{{- if .Values.service }}\napiVersion: v1\nkind: Service\nmetadata:\n  name: {{ .Release.Name }}-svc\nspec:\n"
       "  {{- with .Values.clusterIP }}\n  clusterIP: {{ . }}\n  {{- end }}\n  ports: [{port: 80}]\n{{- end }}\n"},
  };
}

/// A chart "big" whose release is more than a Secret may hold: a file of
/// 1.2 MB of Base64 text that gzip cannot shrink much.
Files bigChart() {
  std::mt19937 random(20261231);
  std::string bytes(900000, '\0');
  std::generate(bytes.begin(), bytes.end(), [&] { return static_cast<char>(random() & 0xff); });
  return {
      {"big/Chart.yaml", "apiVersion: v2\nname: big\nversion: 0.1.0\n"},
      {"big/templates/config.yaml", "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: {{ .Release.Name }}-c\n"},
      {"big/blob.txt", base::EncodeBase64(bytes)},
  };
}

/// The field `key` of the object, or "(absent)" when there is no such object.
std::string fieldOf(const std::optional<ServerEvent>& object, const std::string& key) {
  return object ? object->Field(key) : "(absent)";
}

/// The records of `records` whose field `key` starts with `prefix`.
std::vector<ServerEvent> startingWith(const std::vector<ServerEvent>& records, const std::string& key,
                                      const std::string& prefix) {
  std::vector<ServerEvent> found;
  std::copy_if(records.begin(), records.end(), std::back_inserter(found),
               [&](const ServerEvent& e) { return e.Field(key).rfind(prefix, 0) == 0; });
  return found;
}

/// A test cluster of its own, in which the namespace "prod" exists, made with `options`.
class ReadinessTest : public ProdClusterTest {
 protected:
  explicit ReadinessTest(Cluster::Options options = {}) : ProdClusterTest(std::move(options)) {}

  /// Options for an upgrade of release `release` of the chart `chartName`
  /// ("c" or "big") in `ns` with `extra`, reaching the cluster with the
  /// limited token if `limited`, else with its own.
  Options Deploy(const std::string& release, std::vector<std::string> extra, const std::string& ns = "prod",
                 bool limited = false, const std::string& chartName = "c") const {
    extra.insert(extra.end(), {Env("PLUGIN_MODE", "upgrade"), Env("PLUGIN_CHART", "./" + chartName),
                               Env("PLUGIN_RELEASE", release), Env("PLUGIN_NAMESPACE", ns)});
    Options o = With(limited ? cluster_->LimitedSettings(extra) : cluster_->Settings(extra));
    o.workFiles = chartName == "c" ? chart() : bigChart();
    return o;
  }
};

/// Pods that take 3 seconds from their making to readiness.
class SlowPodsTest : public ReadinessTest {
 protected:
  SlowPodsTest() : ReadinessTest({.readyAfter = 3}) {}
};

TEST_P(SlowPodsTest, AWaitShorterThanTheRolloutFailsAndALongerOnePasses) {
  struct Case {
    std::string release, timeout;
    int exitStatus;
    std::string state, readyReplicas;
  } cases[] = {
      {"short", "1", 1, "1:failed", "0"},
      {"long", "60", 0, "1:deployed", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release);
    Outcome r = Expect(Deploy(c.release, {Env("PLUGIN_WAIT_FOR_UPGRADE", "true"), Env("PLUGIN_TIMEOUT", c.timeout)}),
                       c.exitStatus);
    EXPECT_THAT(ReleaseStates(cluster_->Releases("prod", c.release)), ElementsAre(c.state));
    if (c.exitStatus != 0) {
      EXPECT_THAT(r.err, HasSubstr("context deadline exceeded"));
      EXPECT_THAT(r.err, EndsWith(kFailedUpgrade));
    } else {
      EXPECT_EQ(fieldOf(cluster_->Object("deployments.apps", "prod", "long-web"), "status.readyReplicas"), "1");
      std::vector<ServerEvent> pods = startingWith(cluster_->Objects("pods", "prod"), "name", "long-web-");
      ASSERT_EQ(pods.size(), 1u);
      EXPECT_EQ(pods[0].Field("status.phase"), "Running");
      EXPECT_EQ(pods[0].Field("status.containerStatuses.0.ready"), "true");
    }
  }
}

/// Pods ready at once, unless their outcome says otherwise.
class OutcomeTest : public ReadinessTest {};

TEST_P(OutcomeTest, APodThatCannotPullItsImageFailsTheWait) {
  struct Case {
    std::string release, outcome;
    int exitStatus;
    std::string state;
  } cases[] = {
      {"pull", "image-pull", 1, "1:failed"},
      {"fine", "", 0, "1:deployed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release);
    Outcome r = Expect(Deploy(c.release, {Env("PLUGIN_WAIT_FOR_UPGRADE", "true"), Env("PLUGIN_TIMEOUT", "2"),
                                          Env("PLUGIN_VALUES", "outcome=" + c.outcome)}),
                       c.exitStatus);
    EXPECT_THAT(ReleaseStates(cluster_->Releases("prod", c.release)), ElementsAre(c.state));
    std::vector<ServerEvent> pods = startingWith(cluster_->Objects("pods", "prod"), "name", c.release + "-web-");
    ASSERT_EQ(pods.size(), 1u);
    std::vector<ServerEvent> warnings = startingWith(cluster_->Objects("events", "prod"), "involvedObject.name", pods[0].Field("name"));
    std::erase_if(warnings, [](const ServerEvent& e) { return e.Field("type") != "Warning"; });
    if (c.exitStatus != 0) {
      EXPECT_THAT(r.err, HasSubstr("context deadline exceeded"));
      EXPECT_EQ(pods[0].Field("status.phase"), "Pending");
      EXPECT_EQ(pods[0].Field("status.containerStatuses.0.state.waiting.reason"), "ImagePullBackOff");
      ASSERT_EQ(warnings.size(), 2u);
      EXPECT_EQ(warnings[0].Field("message") + "|" + warnings[1].Field("message"),
                "Failed to pull image \"web:1\": rpc error: code = NotFound desc = failed to pull and unpack image "
                "\"web:1\": not found|Back-off pulling image \"web:1\"");
    } else {
      EXPECT_EQ(pods[0].Field("status.phase"), "Running");
      EXPECT_TRUE(warnings.empty());
    }
  }
}

TEST_P(OutcomeTest, TheAPIServersRejectionsReachTheUser) {
  struct Case {
    std::string release;
    std::string first;  ///< the values of a deploy before, which succeeds; "-": none
    std::string values;
    std::vector<std::string> messages;  ///< each in the run's errors
  } cases[] = {
      {"mismatch", "-", "labels=other",
       {"Deployment.apps \"mismatch-web\" is invalid: spec.template.metadata.labels: Invalid value: "
        "map[string]string{\"app\":\"other\"}: `selector` does not match template `labels`"}},
      {"moved", "", "selector=x,labels=x",
       {"Deployment.apps \"moved-web\" is invalid: spec.selector: Invalid value: v1.LabelSelector{MatchLabels:"
        "map[string]string{\"app\":\"x\"}, MatchExpressions:[]v1.LabelSelectorRequirement(nil)}: field is immutable"}},
      {"job", "job=true", "job=true,jobImage=job:2",
       {"Job.batch \"job-job\" is invalid: spec.template: Invalid value: core.PodTemplateSpec{", "}: field is immutable"}},
      {"ip", "service=true", "service=true,clusterIP=10.0.0.9",
       {"Service \"ip-svc\" is invalid: spec.clusterIPs[0]: Invalid value: []string{\"10.0.0.9\"}: may not change once set"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release);
    if (c.first != "-") Expect(Deploy(c.release, {Env("PLUGIN_VALUES", c.first)}), 0);
    Outcome r = Expect(Deploy(c.release, {Env("PLUGIN_VALUES", c.values)}), 1);
    for (const std::string& message : c.messages) EXPECT_THAT(r.err, HasSubstr(message));
    EXPECT_THAT(r.err, EndsWith(kFailedUpgrade));
  }
  EXPECT_EQ(fieldOf(cluster_->Object("deployments.apps", "prod", "moved-web"), "spec.selector.matchLabels.app"), "moved");
  EXPECT_EQ(fieldOf(cluster_->Object("jobs.batch", "prod", "job-job"), "spec.template.spec.containers.0.image"), "job:1");
}

TEST_P(OutcomeTest, AReleaseTooBigForASecretFails) {
  Outcome r = Expect(Deploy("huge", {}, "prod", false, "big"), 1);
  EXPECT_THAT(r.err, HasSubstr("Secret \"sh.helm.release.v1.huge.v1\" is invalid: data: Too long: must have at most "
                               "1048576 bytes"));
  EXPECT_THAT(r.err, EndsWith(kFailedUpgrade));
  EXPECT_TRUE(cluster_->Releases("prod", "huge").empty());
}

/// A cluster that also takes the token limited to its namespace "team".
class LimitedTokenTest : public ReadinessTest {
 protected:
  LimitedTokenTest() : ReadinessTest({.limited = true, .limitedDeny = {"pods", "events"}}) {}
};

TEST_P(LimitedTokenTest, DeploysIntoItsNamespaceAndIsRefusedAnother) {
  Expect(Deploy("mine", {Env("PLUGIN_WAIT_FOR_UPGRADE", "true")}, Cluster::kLimitedNamespace, true), 0);
  EXPECT_THAT(ReleaseStates(cluster_->Releases(Cluster::kLimitedNamespace, "mine")), ElementsAre("1:deployed"));

  Outcome r = Expect(Deploy("theirs", {}, "prod", true), 1);
  EXPECT_THAT(r.err, HasSubstr("secrets is forbidden: User \"verdaline-limited\" cannot list resource \"secrets\" in "
                               "API group \"\" in the namespace \"prod\""));
  EXPECT_THAT(r.err, EndsWith(kFailedUpgrade));
  EXPECT_TRUE(cluster_->Releases("prod").empty());

  std::vector<ServerEvent> limited = cluster_->Requests();
  std::erase_if(limited, [](const ServerEvent& e) { return e.Field("user") != "verdaline-limited"; });
  ASSERT_FALSE(limited.empty());
  for (const ServerEvent& e : limited) {
    EXPECT_THAT(e.Field("user_agent"), StartsWith("Helm/")) << e.Field("path");
    size_t mark = e.Field("path").find('?');
    EXPECT_EQ(e.Field("query"), mark == std::string::npos ? "" : e.Field("path").substr(mark + 1));
    std::string path = e.Field("path");
    bool denied = path.find("/namespaces/prod/") != std::string::npos ||
                  path.find("/namespaces/team/pods") != std::string::npos ||
                  path.find("/namespaces/team/events") != std::string::npos;
    EXPECT_EQ(e.Field("status") == "403", denied) << e.Field("method") << " " << path;
  }
}

INSTANTIATE_TEST_SUITE_P(RealHelm, SlowPodsTest, ::testing::ValuesIn(kHelmMajors), HelmName);
INSTANTIATE_TEST_SUITE_P(RealHelm, OutcomeTest, ::testing::ValuesIn(kHelmMajors), HelmName);
INSTANTIATE_TEST_SUITE_P(RealHelm, LimitedTokenTest, ::testing::ValuesIn(kHelmMajors), HelmName);

}  // namespace
}  // namespace verdaline::realhelm
