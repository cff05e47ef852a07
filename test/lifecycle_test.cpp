// Releases deployed for real: the built plugin drives a real helm, once with
// each major version, against the test cluster (test/cluster.h), and every
// case reads its outcome back from the cluster's store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "internal/base/file.h"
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

using Files = std::map<std::string, std::string>;

/// A chart "c" whose values switch parts on: a ConfigMap REL-c that always
/// renders greeting, count and tag; a Deployment REL-web, unready with
/// `unready`; a StatefulSet REL-db, unready with `unreadyDb`; a ConfigMap
/// REL-extra with `extra`; a Job REL-job with `job`,
/// failing with `failJob`; a test Pod REL-test whose log says "the test
/// ran", failing with `failTest`; and a CRD in crds/. A values file
/// prod.yaml sets the tag.
Files chart() {
  return {
      {"c/Chart.yaml", "apiVersion: v2\nname: c\nversion: 0.1.0\n"},
      {"c/values.yaml", "greeting: hello\ncount: 1\ntag: latest\n"},
      {"c/templates/config.yaml",
       "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: {{ .Release.Name }}-c\ndata:\n"
       "  greeting: {{ .Values.greeting | quote }}\n  count: {{ .Values.count | quote }}\n"
       "  tag: {{ .Values.tag | quote }}\n"
       "{{- if .Values.extra }}\n---\napiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: {{ .Release.Name }}-extra\n"
       "{{- end }}\n"},
      {"c/templates/web.yaml",
       "apiVersion: apps/v1\nkind: Deployment\nmetadata:\n  name: {{ .Release.Name }}-web\n"
       "  {{- if .Values.unready }}\n  annotations:\n    test.verdaline/outcome: unready\n  {{- end }}\n"
       "spec:\n  selector:\n    matchLabels: {app: web}\n  template:\n    metadata:\n      labels: {app: web}\n"
       "    spec:\n      containers:\n        - name: web\n          image: \"web:{{ .Values.tag }}\"\n"},
      {"c/templates/db.yaml",
       "apiVersion: apps/v1\nkind: StatefulSet\nmetadata:\n  name: {{ .Release.Name }}-db\n"
       "  {{- if .Values.unreadyDb }}\n  annotations:\n    test.verdaline/outcome: unready\n  {{- end }}\n"
       "spec:\n  serviceName: db\n  selector:\n    matchLabels: {app: db}\n  template:\n    metadata:\n"
       "      labels: {app: db}\n    spec:\n      containers:\n        - name: db\n          image: db\n"},
      {"c/templates/job.yaml",
       "{{- if .Values.job }}\napiVersion: batch/v1\nkind: Job\nmetadata:\n  name: {{ .Release.Name }}-job\n"
       "  {{- if .Values.failJob }}\n  annotations:\n    test.verdaline/outcome: fail\n  {{- end }}\n"
       "spec:\n  template:\n    spec:\n      restartPolicy: Never\n      containers:\n        - name: job\n"
       "          image: job\n{{- end }}\n"},
      {"c/templates/tests/pod.yaml",
       "apiVersion: v1\nkind: Pod\nmetadata:\n  name: {{ .Release.Name }}-test\n  annotations:\n"
       "    helm.sh/hook: test\n    test.verdaline/log: \"the test ran\"\n"
       "    {{- if .Values.failTest }}\n    test.verdaline/outcome: fail\n    {{- end }}\n"
       "spec:\n  restartPolicy: Never\n  containers:\n    - name: test\n      image: test\n"},
      {"c/crds/widgets.yaml",
       "apiVersion: apiextensions.k8s.io/v1\nkind: CustomResourceDefinition\nmetadata:\n  name: widgets.example.com\n"
       "spec:\n  group: example.com\n  names: {plural: widgets, singular: widget, kind: Widget}\n  scope: Namespaced\n"
       "  versions:\n    - name: v1\n      served: true\n      storage: true\n"
       "      schema:\n        openAPIV3Schema: {type: object, x-kubernetes-preserve-unknown-fields: true}\n"},
      {"prod.yaml", "tag: \"1.2\"\n"},
  };
}

/// The field `key` of the object, or "(absent)" when there is no such object.
std::string fieldOf(const std::optional<ServerEvent>& object, const std::string& key) {
  return object ? object->Field(key) : "(absent)";
}

/// Whether the helm call runs the command `command` ("upgrade", "test").
bool isCommand(const sandbox::HelmCall& call, const std::string& command) {
  return std::find(call.args.begin(), call.args.end(), command) != call.args.end();
}

/// Runs against a fresh cluster of its own, in which the namespace "prod" exists.
class LifecycleTest : public ProdClusterTest {
 protected:
  /// Options for `mode` of release `release` in the cluster, with `extra`
  /// and the chart, in the namespace "prod" unless `extra` names one.
  Options Deploy(const std::string& mode, std::vector<std::string> extra, const std::string& release = "rel") const {
    extra.insert(extra.end(), {Env("PLUGIN_MODE", mode), Env("PLUGIN_CHART", "./c"), Env("PLUGIN_RELEASE", release)});
    if (std::none_of(extra.begin(), extra.end(), [](const std::string& e) { return e.rfind("PLUGIN_NAMESPACE=", 0) == 0; }))
      extra.push_back(Env("PLUGIN_NAMESPACE", "prod"));
    Options o = With(cluster_->Settings(extra));
    o.workFiles = chart();
    return o;
  }

  /// Runs the real helm directly against the cluster with `args`; its output.
  std::string HelmDirectly(std::vector<std::string> args) const {
    const std::string dir = NewScratchFolder("direct");
    const std::string config = dir + "/config";
    base::Result<base::File> f = base::File::Open(config, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_TRUE(f.ok() && f->Write(cluster_->Kubeconfig({{"direct", Cluster::kToken, "prod"}})).ok() && f->Close().ok());
    args.insert(args.begin(), helm_.path);
    base::Result<std::string> out = RunTool(args, {"PATH=/usr/bin:/bin", "HOME=" + dir, "KUBECONFIG=" + config});
    EXPECT_TRUE(out.ok()) << out.status().message();
    return out.ok() ? *out : "";
  }

};

TEST_P(LifecycleTest, FirstUpgradeInstallsAndTheNextMakesARevisionWithTheNewValues) {
  Expect(Deploy("upgrade", {Env("PLUGIN_VALUES", "greeting=hi,count=2"), Env("PLUGIN_WAIT_FOR_UPGRADE", "true")}), 0);
  EXPECT_THAT(ReleaseStates(cluster_->Releases("prod", "rel")), ElementsAre("1:deployed"));
  EXPECT_EQ(fieldOf(cluster_->Object("statefulsets.apps", "prod", "rel-db"), "status.readyReplicas"), "1");
  std::optional<ServerEvent> config = cluster_->Object("configmaps", "prod", "rel-c");
  EXPECT_EQ(fieldOf(config, "data.greeting"), "hi");
  EXPECT_EQ(fieldOf(config, "data.count"), "2");
  EXPECT_EQ(fieldOf(cluster_->Object("deployments.apps", "prod", "rel-web"), "status.readyReplicas"), "1");

  Expect(Deploy("upgrade", {Env("PLUGIN_STRING_VALUES", "count=007"), Env("PLUGIN_VALUES_FILES", "prod.yaml")}), 0);
  EXPECT_THAT(ReleaseStates(cluster_->Releases("prod", "rel")), ElementsAre("1:superseded", "2:deployed"));
  config = cluster_->Object("configmaps", "prod", "rel-c");
  EXPECT_EQ(fieldOf(config, "data.greeting"), "hello") << "values given before are not reused by default";
  EXPECT_EQ(fieldOf(config, "data.count"), "007");
  EXPECT_EQ(fieldOf(config, "data.tag"), "1.2");
  EXPECT_EQ(fieldOf(cluster_->Object("deployments.apps", "prod", "rel-web"), "spec.template.spec.containers.0.image"),
            "web:1.2");

  Expect(Deploy("upgrade", {Env("PLUGIN_REUSE_VALUES", "true"), Env("PLUGIN_VALUES", "greeting=again")}), 0);
  std::vector<ServerEvent> releases = cluster_->Releases("prod", "rel");
  EXPECT_THAT(ReleaseStates(releases), ElementsAre("1:superseded", "2:superseded", "3:deployed"));
  config = cluster_->Object("configmaps", "prod", "rel-c");
  EXPECT_EQ(fieldOf(config, "data.greeting"), "again");
  EXPECT_EQ(fieldOf(config, "data.count"), "007") << "reuse_values keeps the last revision's values";
  EXPECT_EQ(fieldOf(config, "data.tag"), "1.2");
  ASSERT_EQ(releases.size(), 3u);
  EXPECT_EQ(releases[2].Field("values.count"), "007");
}

TEST_P(LifecycleTest, HistoryMaxTrimsTheRevisionsAndTheDescriptionIsInTheHistory) {
  for (const char* greeting : {"one", "two", "three"})
    Expect(Deploy("upgrade", {Env("PLUGIN_VALUES", std::string("greeting=") + greeting), Env("PLUGIN_HISTORY_MAX", "2"),
                              Env("PLUGIN_DESCRIPTION", std::string("deploy ") + greeting)}),
           0);
  std::vector<ServerEvent> releases = cluster_->Releases("prod", "rel");
  EXPECT_THAT(ReleaseStates(releases), ElementsAre("2:superseded", "3:deployed"));
  ASSERT_EQ(releases.size(), 2u);
  EXPECT_EQ(releases[1].Field("description"), "deploy three");
  std::string history = HelmDirectly({"history", "rel", "--namespace", "prod"});
  EXPECT_THAT(history, HasSubstr("deploy two"));
  EXPECT_THAT(history, HasSubstr("deploy three"));
  EXPECT_THAT(history, Not(HasSubstr("deploy one")));
}

TEST_P(LifecycleTest, CreateNamespaceMakesAMissingNamespaceAndWithoutItHelmFails) {
  Outcome r = Expect(Deploy("upgrade", {Env("PLUGIN_NAMESPACE", "fresh")}), 1);
  EXPECT_THAT(r.err, HasSubstr("namespaces \"fresh\" not found"));
  EXPECT_THAT(r.err, EndsWith("\nwhile executing *run.Upgrade step: exit status 1\n"));
  EXPECT_FALSE(cluster_->Object("namespaces", "", "fresh"));

  Expect(Deploy("upgrade", {Env("PLUGIN_NAMESPACE", "fresh"), Env("PLUGIN_CREATE_NAMESPACE", "true")}), 0);
  EXPECT_EQ(fieldOf(cluster_->Object("namespaces", "", "fresh"), "status.phase"), "Active");
  EXPECT_THAT(ReleaseStates(cluster_->Releases("fresh", "rel")), ElementsAre("1:deployed"));
  EXPECT_TRUE(cluster_->Object("configmaps", "fresh", "rel-c"));
}

TEST_P(LifecycleTest, AFailedWaitFailsTheRunAndTheRecoveryOptionsUndoIt) {
  const std::vector<std::string> failing = {Env("PLUGIN_WAIT_FOR_UPGRADE", "true"), Env("PLUGIN_TIMEOUT", "2")};
  const std::string unready = "unready=true,extra=true,greeting=new";
  struct Case {
    std::string release;
    std::vector<std::string> env;  ///< with `failing`
    std::vector<std::string> states;  ///< the release's revisions afterwards
    bool marked;                      ///< whether the Deployment keeps the failed revision's marker
    bool extra;                       ///< whether the ConfigMap the failed revision added is there
  } cases[] = {
      {"plain", {Env("PLUGIN_VALUES", unready)}, {"1:deployed", "2:failed"}, true, true},
      {"atomic",
       {Env("PLUGIN_VALUES", unready), Env("PLUGIN_ATOMIC_UPGRADE", "true")},
       {"1:superseded", "2:failed", "3:deployed"},
       false,
       false},
      {"cleanup",
       {Env("PLUGIN_VALUES", unready), Env("PLUGIN_CLEANUP_FAILED_UPGRADE", "true")},
       {"1:deployed", "2:failed"},
       true,
       false},
      {"statefulset", {Env("PLUGIN_VALUES", "unreadyDb=true,extra=true,greeting=new")}, {"1:deployed", "2:failed"}, false, true},
      {"jobs",
       {Env("PLUGIN_WAIT_FOR_JOBS", "true"), Env("PLUGIN_VALUES", "job=true,failJob=true,extra=true,greeting=new")},
       {"1:deployed", "2:failed"},
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release);
    Expect(Deploy("upgrade", {}, c.release), 0);
    std::vector<std::string> env = failing;
    env.insert(env.end(), c.env.begin(), c.env.end());
    Outcome r = Expect(Deploy("upgrade", env, c.release), 1);
    EXPECT_THAT(r.err, EndsWith(c.release == "atomic"
                                    ? "\nwhile executing *run.Upgrade step: exit status 1\n"
                                      "release atomic is rolled back to revision 1 (as revision 3)\n"
                                    : "\nwhile executing *run.Upgrade step: exit status 1\n"));
    EXPECT_THAT(r.err, HasSubstr("UPGRADE FAILED"));
    EXPECT_EQ(ReleaseStates(cluster_->Releases("prod", c.release)), c.states);
    std::optional<ServerEvent> web = cluster_->Object("deployments.apps", "prod", c.release + "-web");
    ASSERT_TRUE(web);
    EXPECT_EQ(web->Field("metadata.annotations.test.verdaline/outcome"), c.marked ? "unready" : "");
    EXPECT_EQ(web->Field("status.readyReplicas"), c.marked ? "0" : "1");
    EXPECT_EQ(cluster_->Object("configmaps", "prod", c.release + "-extra").has_value(), c.extra);
    EXPECT_EQ(fieldOf(cluster_->Object("configmaps", "prod", c.release + "-c"), "data.greeting"),
              c.release == "atomic" ? "hello" : "new");
  }
  EXPECT_EQ(fieldOf(cluster_->Object("jobs.batch", "prod", "jobs-job"), "status.conditions.1.type"), "Failed");
  EXPECT_EQ(fieldOf(cluster_->Object("statefulsets.apps", "prod", "statefulset-db"), "status.readyReplicas"), "0");
}

TEST_P(LifecycleTest, TestAfterUpgradeRunsTheChartsTestPod) {
  struct Case {
    std::string values;
    int exitStatus;
    std::string phase;
  } cases[] = {
      {"failTest=false", 0, "Succeeded"},
      {"failTest=true", 1, "Failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values);
    Outcome r = Expect(Deploy("upgrade", {Env("PLUGIN_TEST_AFTER_UPGRADE", "true"), Env("PLUGIN_VALUES", c.values)}), c.exitStatus);
    ASSERT_EQ(r.calls.size(), c.exitStatus == 0 ? 2u : 3u);
    EXPECT_TRUE(isCommand(r.calls[1], "test"));
    EXPECT_EQ(fieldOf(cluster_->Object("pods", "prod", "rel-test"), "status.phase"), c.phase);
    if (c.exitStatus == 0) {
      EXPECT_THAT(r.out, HasSubstr("the test ran"));
      EXPECT_THAT(r.err, Not(HasSubstr("workload")));
    } else {
      // The failed test's Pod, read from the cluster, before the run's last line.
      EXPECT_TRUE(isCommand(r.calls[2], "get"));
      EXPECT_THAT(r.err, HasSubstr("release rel: 1 of its 1 workloads is not ready:\n  Pod prod/rel-test: phase Failed\n"
                                   "    Pod rel-test: container test ended: Error, exit code 1\n"
                                   "while executing *run.Test step: exit status 1\n"));
      EXPECT_THAT(r.err, EndsWith("\nwhile executing *run.Test step: exit status 1\n"));
    }
  }
}

TEST_P(LifecycleTest, SkipCrdsLeavesTheChartsCrdsOut) {
  Expect(Deploy("upgrade", {Env("PLUGIN_SKIP_CRDS", "true")}, "without"), 0);
  EXPECT_FALSE(cluster_->Object("customresourcedefinitions.apiextensions.k8s.io", "", "widgets.example.com"));
  EXPECT_TRUE(cluster_->Object("configmaps", "prod", "without-c"));

  Expect(Deploy("upgrade", {}, "with"), 0);
  EXPECT_EQ(fieldOf(cluster_->Object("customresourcedefinitions.apiextensions.k8s.io", "", "widgets.example.com"),
                    "spec.names.kind"),
            "Widget");
}

TEST_P(LifecycleTest, DryRunChangesNothing) {
  Expect(Deploy("upgrade", {Env("PLUGIN_DRY_RUN", "true")}), 0);
  EXPECT_THAT(cluster_->Releases("prod"), IsEmpty());
  EXPECT_THAT(cluster_->Objects("configmaps", "prod"), IsEmpty());

  Expect(Deploy("upgrade", {}), 0);
  const size_t seen = cluster_->Requests().size();
  Expect(Deploy("upgrade", {Env("PLUGIN_DRY_RUN", "true"), Env("PLUGIN_VALUES", "greeting=dry")}), 0);
  Expect(Deploy("uninstall", {Env("PLUGIN_DRY_RUN", "true")}), 0);
  EXPECT_THAT(ReleaseStates(cluster_->Releases("prod", "rel")), ElementsAre("1:deployed"));
  EXPECT_EQ(fieldOf(cluster_->Object("configmaps", "prod", "rel-c"), "data.greeting"), "hello");
  std::vector<ServerEvent> requests = cluster_->Requests();
  for (size_t i = seen; i < requests.size(); ++i)
    EXPECT_EQ(requests[i].Field("method"), "GET") << requests[i].Field("path");
}

TEST_P(LifecycleTest, UninstallRemovesTheReleaseOrKeepsItsHistory) {
  Expect(Deploy("upgrade", {}, "gone"), 0);
  Expect(Deploy("upgrade", {}, "kept"), 0);
  Expect(Deploy("uninstall", {}, "gone"), 0);
  Expect(Deploy("uninstall", {Env("PLUGIN_KEEP_HISTORY", "true")}, "kept"), 0);
  EXPECT_THAT(cluster_->Releases("prod", "gone"), IsEmpty());
  EXPECT_THAT(ReleaseStates(cluster_->Releases("prod", "kept")), ElementsAre("1:uninstalled"));
  EXPECT_THAT(cluster_->Objects("configmaps", "prod"), IsEmpty());
  EXPECT_THAT(cluster_->Objects("deployments.apps", "prod"), IsEmpty());
  EXPECT_THAT(cluster_->Objects("replicasets.apps", "prod"), IsEmpty()) << "owned objects go with their owner";

  struct Case {
    std::vector<std::string> env;
    int exitStatus;
  } cases[] = {{{Env("PLUGIN_IGNORE_NOT_FOUND", "true")}, 0}, {{}, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exitStatus);
    Outcome r = Expect(Deploy("uninstall", c.env, "never"), c.exitStatus);
    if (c.exitStatus != 0) {
      EXPECT_THAT(r.err, HasSubstr("not found"));
      EXPECT_THAT(r.err, EndsWith("\nwhile executing *run.Uninstall step: exit status 1\n"));
    }
  }
}

TEST_P(LifecycleTest, TheTokenDecidesWhoGetsIn) {
  Options wrong = Deploy("upgrade", {});
  std::replace(wrong.env.begin(), wrong.env.end(), Env("PLUGIN_KUBE_TOKEN", Cluster::kToken),
               Env("PLUGIN_KUBE_TOKEN", "not-the-token"));
  Outcome r = Expect(wrong, 1);
  EXPECT_THAT(r.err, HasSubstr("the server has asked for the client to provide credentials"));
  EXPECT_THAT(r.err, EndsWith("\nwhile executing *run.Upgrade step: exit status 1\n"));
  std::vector<ServerEvent> requests = cluster_->Requests();
  ASSERT_FALSE(requests.empty());
  for (const ServerEvent& e : requests) EXPECT_EQ(e.Field("status"), "401") << e.Field("path");
  EXPECT_THAT(cluster_->Releases("prod"), IsEmpty());

  // kube_config with two contexts: the current one's token is wrong, the
  // chosen one's is right and names the namespace.
  cluster_->MakeNamespace("team");
  Options o = With({Env("PLUGIN_MODE", "upgrade"), Env("PLUGIN_CHART", "./c"), Env("PLUGIN_RELEASE", "ctx"),
                    Env("PLUGIN_KUBE_CONTEXT", "chosen"),
                    Env("PLUGIN_KUBE_CONFIG", cluster_->Kubeconfig({{"current", "wrong-token", "elsewhere"},
                                                                    {"chosen", Cluster::kToken, "team"}}))});
  o.workFiles = chart();
  size_t seen = cluster_->Requests().size();
  Expect(o, 0);
  EXPECT_THAT(ReleaseStates(cluster_->Releases("team", "ctx")), ElementsAre("1:deployed"));
  requests = cluster_->Requests();
  for (size_t i = seen; i < requests.size(); ++i)
    EXPECT_EQ(requests[i].Field("authorization"), std::string("Bearer ") + Cluster::kToken) << requests[i].Field("path");
}

TEST_P(LifecycleTest, ARequestTheClusterRefusesFailsTheRunWithHelmsMessage) {
  // Helm 3 creates objects with POST, Helm 4 with server-side apply.
  const std::string method = Major() >= 4 ? "PATCH" : "POST";
  cluster_->Fault("method=" + method + "&path=/configmaps&status=500&message=etcd%20is%20down&times=1");
  Outcome r = Expect(Deploy("upgrade", {}), 1);
  EXPECT_THAT(r.err, HasSubstr("etcd is down"));
  EXPECT_THAT(r.err, EndsWith("\nwhile executing *run.Upgrade step: exit status 1\n"));
  EXPECT_THAT(ReleaseStates(cluster_->Releases("prod", "rel")), ElementsAre("1:failed"));

  Expect(Deploy("upgrade", {}), 0);  // the fault was for one request
  EXPECT_THAT(ReleaseStates(cluster_->Releases("prod", "rel")), ElementsAre("1:superseded", "2:deployed"));
}

TEST_P(LifecycleTest, SigtermWhileHelmWaitsEndsTheReleaseFailedAndTheRun) {
  Expect(Deploy("upgrade", {}), 0);
  Options o = Deploy("upgrade", {Env("PLUGIN_WAIT_FOR_UPGRADE", "true"), Env("PLUGIN_TIMEOUT", "300"),
                                 Env("PLUGIN_VALUES", "unready=true"), Env("PLUGIN_TEST_AFTER_UPGRADE", "true")});
  o.timeLimit = std::chrono::seconds(60);  // far below the timeout helm was given
  sandbox::Sandbox::Running run = sb_->Start(o);
  // helm waits once the Deployment it changed is in the store, unready.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (fieldOf(cluster_->Object("deployments.apps", "prod", "rel-web"), "metadata.annotations.test.verdaline/outcome") !=
             "unready" &&
         std::chrono::steady_clock::now() < deadline && !run.Ended())
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_THAT(ReleaseStates(cluster_->Releases("prod", "rel")), ElementsAre("1:deployed", "2:pending-upgrade"));
  run.Signal(SIGTERM);
  Outcome r = run.Wait();
  EXPECT_NE(r.exitStatus, 0) << r.out << r.err;
  EXPECT_THAT(r.out + r.err, HasSubstr("Release rel has been cancelled."));
  EXPECT_THAT(r.err, HasSubstr("signal: terminated"));
  ASSERT_EQ(r.calls.size(), 1u) << "no step after the upgrade";
  EXPECT_TRUE(isCommand(r.calls[0], "upgrade"));
  EXPECT_THAT(ReleaseStates(cluster_->Releases("prod", "rel")), ElementsAre("1:deployed", "2:failed"));
}

TEST_P(LifecycleTest, SecretValuesReachTheObjectsButNoArgumentAndNoOutput) {
  const std::string secret = "greeting: pw-S3cret-1\ntag: |\n  line-one-S3cret\n  line-two-S3cret\n";
  Outcome r = Expect(Deploy("upgrade", {Env("PLUGIN_SECRET_VALUES", secret), Env("PLUGIN_VALUES_FILES", "prod.yaml"),
                                        Env("PLUGIN_DEBUG", "true")}),
                     0);
  std::optional<ServerEvent> config = cluster_->Object("configmaps", "prod", "rel-c");
  EXPECT_EQ(fieldOf(config, "data.greeting"), "pw-S3cret-1");
  EXPECT_EQ(fieldOf(config, "data.tag"), "line-one-S3cret\nline-two-S3cret\n") << "after prod.yaml, so it wins";
  EXPECT_THAT(r.err, HasSubstr("SecretValues:(redacted)"));
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("S3cret")));
  ASSERT_EQ(r.calls.size(), 1u);
  const std::vector<std::string>& upgrade = r.calls[0].args;
  for (const std::string& arg : upgrade) EXPECT_THAT(arg, Not(HasSubstr("S3cret")));
  const size_t values = std::find(upgrade.begin(), upgrade.end(), "prod.yaml") - upgrade.begin();
  ASSERT_LT(values + 2, upgrade.size());
  EXPECT_EQ(upgrade[values + 1], "--values");
  EXPECT_THAT(upgrade[values + 2], HasSubstr("/secret-values-"));
}

TEST_P(LifecycleTest, Helm4SettingsFailWithHelm3BeforeAnythingRuns) {
  if (Major() >= 4) GTEST_SKIP() << "Helm 4 takes them";
  struct Case {
    std::vector<std::string> env;
    std::string message;
  } cases[] = {
      {{Env("PLUGIN_WAIT_FOR_UPGRADE", "true"), Env("PLUGIN_WAIT_STRATEGY", "watcher")}, "wait_strategy watcher needs Helm 4"},
      {{Env("PLUGIN_WAIT_STRATEGY", "hookOnly")}, "wait_strategy hookOnly needs Helm 4"},
      {{Env("PLUGIN_SERVER_SIDE", "true")}, "server_side needs Helm 4"},
      {{Env("PLUGIN_FORCE_CONFLICTS", "true")}, "force_conflicts needs Helm 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Outcome r = Expect(Deploy("upgrade", c.env), 1);
    EXPECT_THAT(r.err, EndsWith("while preparing *run.Upgrade step: " + c.message + ", but helm is Helm 3\n"));
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_TRUE(isCommand(r.calls[0], "version"));
  }
  EXPECT_THAT(cluster_->Requests(), IsEmpty());

  // Helm 3's one way of waiting is the legacy one.
  Outcome r = Expect(Deploy("upgrade", {Env("PLUGIN_WAIT_FOR_UPGRADE", "true"), Env("PLUGIN_WAIT_STRATEGY", "legacy")}), 0);
  ASSERT_EQ(r.calls.size(), 2u);
  EXPECT_TRUE(isCommand(r.calls[1], "--wait"));
  EXPECT_THAT(ReleaseStates(cluster_->Releases("prod", "rel")), ElementsAre("1:deployed"));
}

/// The requests since the `seen`th whose path holds `part`, as "METHOD CONTENT-TYPE".
std::vector<std::string> requestsTo(const Cluster& cluster, size_t seen, const std::string& part) {
  std::vector<std::string> got;
  std::vector<ServerEvent> requests = cluster.Requests();
  for (size_t i = seen; i < requests.size(); ++i) {
    if (requests[i].Field("path").find(part) == std::string::npos || requests[i].Field("method") == "GET") continue;
    got.push_back(requests[i].Field("method") + " " + requests[i].Field("content_type"));
  }
  return got;
}

TEST_P(LifecycleTest, ServerSideChoosesThePatchTheClusterReceives) {
  if (Major() < 4) GTEST_SKIP() << "a Helm 4 setting";
  struct Case {
    std::string value;
    std::string create;  ///< how the install makes the ConfigMap
    std::string update;  ///< how the upgrade changes it
  } cases[] = {
      {"false", "POST application/json", "PATCH application/strategic-merge-patch+json"},
      {"true", "PATCH application/apply-patch+yaml", "PATCH application/apply-patch+yaml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string release = "ss-" + c.value;
    size_t seen = cluster_->Requests().size();
    Expect(Deploy("upgrade", {Env("PLUGIN_SERVER_SIDE", c.value)}, release), 0);
    EXPECT_THAT(requestsTo(*cluster_, seen, "/configmaps"), ElementsAre(c.create));
    seen = cluster_->Requests().size();
    Expect(Deploy("upgrade", {Env("PLUGIN_SERVER_SIDE", c.value), Env("PLUGIN_VALUES", "greeting=again")}, release), 0);
    EXPECT_THAT(requestsTo(*cluster_, seen, "/configmaps/" + release + "-c"), ElementsAre(c.update));
    EXPECT_EQ(fieldOf(cluster_->Object("configmaps", "prod", release + "-c"), "data.greeting"), "again");
  }
}

TEST_P(LifecycleTest, ForceConflictsTakesAFieldAnotherManagerOwns) {
  if (Major() < 4) GTEST_SKIP() << "a Helm 4 setting";
  // The ConfigMap exists already, adoptable by the release, and its greeting
  // belongs to another field manager.
  cluster_->Put("configmaps",
                R"({"metadata": {"name": "rel-c", "namespace": "prod", "labels": {"app.kubernetes.io/managed-by": "Helm"},)"
                R"( "annotations": {"meta.helm.sh/release-name": "rel", "meta.helm.sh/release-namespace": "prod"}},)"
                R"( "data": {"greeting": "theirs"}})");
  Outcome r = Expect(Deploy("upgrade", {}), 1);
  EXPECT_THAT(r.err, HasSubstr("conflict with \"verdaline-test\""));
  EXPECT_EQ(fieldOf(cluster_->Object("configmaps", "prod", "rel-c"), "data.greeting"), "theirs");

  Expect(Deploy("upgrade", {Env("PLUGIN_FORCE_CONFLICTS", "true")}), 0);
  std::optional<ServerEvent> config = cluster_->Object("configmaps", "prod", "rel-c");
  EXPECT_EQ(fieldOf(config, "data.greeting"), "hello");
  EXPECT_THAT(ReleaseStates(cluster_->Releases("prod", "rel")), ElementsAre("1:superseded", "2:deployed"));
}

TEST_P(LifecycleTest, TheLegacyWaitPollsWithoutTheWatcherAndStillWaits) {
  if (Major() < 4) GTEST_SKIP() << "Helm 3 has only the legacy wait";
  const std::vector<std::string> legacy = {Env("PLUGIN_WAIT_FOR_UPGRADE", "true"), Env("PLUGIN_WAIT_STRATEGY", "legacy"),
                                           Env("PLUGIN_TIMEOUT", "2")};
  auto watches = [&](size_t seen) {
    size_t n = 0;
    std::vector<ServerEvent> requests = cluster_->Requests();
    for (size_t i = seen; i < requests.size(); ++i) n += requests[i].Field("path").find("watch=true") != std::string::npos;
    return n;
  };
  Outcome r = Expect(Deploy("upgrade", legacy), 0);
  ASSERT_EQ(r.calls.size(), 2u);
  EXPECT_TRUE(isCommand(r.calls[1], "--wait=legacy"));
  EXPECT_EQ(watches(0), 0u);
  EXPECT_EQ(fieldOf(cluster_->Object("deployments.apps", "prod", "rel-web"), "status.readyReplicas"), "1");

  std::vector<std::string> unready = legacy;
  unready.push_back(Env("PLUGIN_VALUES", "unready=true"));
  size_t seen = cluster_->Requests().size();
  Expect(Deploy("upgrade", unready), 1);
  EXPECT_EQ(watches(seen), 0u);
  EXPECT_THAT(ReleaseStates(cluster_->Releases("prod", "rel")), ElementsAre("1:deployed", "2:failed"));

  // Helm 4's rollback on failure waits by itself, with the strategy given.
  seen = cluster_->Requests().size();
  Outcome atomic = Expect(Deploy("upgrade", {Env("PLUGIN_ATOMIC_UPGRADE", "true"), Env("PLUGIN_WAIT_STRATEGY", "legacy"),
                                             Env("PLUGIN_TIMEOUT", "2"), Env("PLUGIN_VALUES", "unready=true")}),
                          1);
  EXPECT_EQ(watches(seen), 0u);
  EXPECT_THAT(atomic.err, EndsWith("release rel is rolled back to revision 1 (as revision 4)\n"));

  seen = cluster_->Requests().size();
  Expect(Deploy("upgrade", {Env("PLUGIN_WAIT_FOR_UPGRADE", "true")}), 0);
  EXPECT_GT(watches(seen), 0u) << "the watcher, Helm 4's plain wait, does watch";
}

TEST_P(LifecycleTest, AFailedAtomicInstallSaysTheReleaseIsGone) {
  Outcome r = Expect(Deploy("upgrade", {Env("PLUGIN_ATOMIC_UPGRADE", "true"), Env("PLUGIN_TIMEOUT", "2"),
                                        Env("PLUGIN_VALUES", "unready=true")}),
                     1);
  EXPECT_THAT(r.err, EndsWith("\nwhile executing *run.Upgrade step: exit status 1\n"
                              "release rel is not installed: helm removed the failed install\n"));
  EXPECT_THAT(cluster_->Releases("prod", "rel"), IsEmpty());
  // The failed install's objects are asked for, and helm has none left to name.
  ASSERT_EQ(r.calls.size(), 4u);
  EXPECT_TRUE(isCommand(r.calls[2], "get"));
  EXPECT_TRUE(isCommand(r.calls[3], "status"));
  EXPECT_THAT(r.err, Not(HasSubstr("workload")));
}

INSTANTIATE_TEST_SUITE_P(RealHelm, LifecycleTest, ::testing::ValuesIn(kHelmMajors), HelmName);

/// The chart with a Secret REL-s whose values come from the values files:
/// `password` under stringData, a `cert` of several lines, and `key` under
/// data, Base64-encoded.
Files chartWithSecret(const std::string& password, const std::string& cert, const std::string& key) {
  Files files = chart();
  files["c/templates/secret.yaml"] =
      "apiVersion: v1\nkind: Secret\nmetadata:\n  name: {{ .Release.Name }}-s\nstringData:\n"
      "  password: {{ .Values.password | quote }}\n  cert: |\n{{ .Values.cert | indent 4 }}\n"
      "  same: unchanged\n{{- if .Values.key }}\ndata:\n  key: {{ .Values.key | b64enc }}\n{{- end }}\n";
  files["secret.yaml"] = "password: " + password + "\ncert: |\n  " + cert + "\nkey: " + key + "\n";
  return files;
}

/// Diff runs with colour off, so that the report reads as plain text.
class DiffLifecycleTest : public LifecycleTest {
 protected:
  Options Diff(std::vector<std::string> extra) const {
    extra.push_back(Env("PLUGIN_DIFF_COLOR", "false"));
    return Deploy("diff", std::move(extra));
  }
};

TEST_P(DiffLifecycleTest, NewValuesShowExactlyTheChangedLinesAndChangeNothing) {
  Expect(Deploy("upgrade", {Env("PLUGIN_VALUES", "greeting=hi")}), 0);
  const std::string store = cluster_->Store();
  Outcome r = Expect(Diff({Env("PLUGIN_VALUES", "greeting=hey,count=2")}), 0);
  EXPECT_EQ(r.out,
            "ConfigMap rel-c (v1): changed\n"
            "@@ -3,6 +3,6 @@\n"
            " metadata:\n"
            "   name: rel-c\n"
            " data:\n"
            "-  greeting: \"hi\"\n"
            "-  count: \"1\"\n"
            "+  greeting: \"hey\"\n"
            "+  count: \"2\"\n"
            "   tag: \"latest\"\n"
            "0 to add, 1 to change, 0 to remove\n");
  EXPECT_EQ(cluster_->Store(), store) << "the diff changed the cluster";
  EXPECT_THAT(ReleaseStates(cluster_->Releases("prod", "rel")), ElementsAre("1:deployed"));
  ASSERT_EQ(r.calls.size(), 2u);
  EXPECT_THAT(r.calls[0].args, ElementsAre("--namespace", "prod", "get", "manifest", "rel"));
  EXPECT_THAT(r.calls[1].args, ElementsAre("--namespace", "prod", "upgrade", "--install", "--dry-run=server", "--output",
                                           "json", "--set", "greeting=hey,count=2", "rel", "./c"));
}

TEST_P(DiffLifecycleTest, ContextAndExitCodeSettingsShapeTheReport) {
  Expect(Deploy("upgrade", {}), 0);
  Outcome r = Expect(Diff({Env("PLUGIN_VALUES", "tag=v2"), Env("PLUGIN_DIFF_CONTEXT", "0"),
                           Env("PLUGIN_DIFF_EXIT_CODE", "true")}),
                     2);
  EXPECT_THAT(r.out, HasSubstr("ConfigMap rel-c (v1): changed\n@@ -8 +8 @@\n-  tag: \"latest\"\n+  tag: \"v2\"\n"));
  EXPECT_THAT(r.out, HasSubstr("Deployment rel-web (apps/v1): changed\n@@ "));
  EXPECT_THAT(r.out, EndsWith("0 to add, 2 to change, 0 to remove\n"));
  // Colour is on unless turned off.
  r = Expect(Deploy("diff", {Env("PLUGIN_VALUES", "tag=v2")}), 0);
  EXPECT_THAT(r.out, HasSubstr("\x1b[33mConfigMap rel-c (v1): changed\x1b[0m\n"));
  EXPECT_THAT(r.out, HasSubstr("\x1b[31m-  tag: \"latest\"\x1b[0m\n\x1b[32m+  tag: \"v2\"\x1b[0m\n"));
}

TEST_P(DiffLifecycleTest, AddedAndRemovedTemplatesAndAnUnchangedChart) {
  Expect(Deploy("upgrade", {Env("PLUGIN_VALUES", "extra=true")}), 0);
  // An upgrade with no values keeps the release's, so the diff needs one.
  Outcome r = Expect(Diff({Env("PLUGIN_VALUES", "extra=false"), Env("PLUGIN_DIFF_EXIT_CODE", "true")}), 2);
  EXPECT_EQ(r.out, "ConfigMap rel-extra (v1): removed\n0 to add, 0 to change, 1 to remove\n");
  r = Expect(Diff({Env("PLUGIN_VALUES", "extra=true"), Env("PLUGIN_DIFF_EXIT_CODE", "true")}), 0);
  EXPECT_EQ(r.out, "no changes\n");
  // A release that does not exist yet: everything is added.
  const std::string store = cluster_->Store();
  r = Expect(Deploy("diff", {Env("PLUGIN_DIFF_COLOR", "false"), Env("PLUGIN_RELEASE", "new")}, "new"), 0);
  EXPECT_EQ(r.out,
            "ConfigMap new-c (v1): added\nDeployment new-web (apps/v1): added\n"
            "StatefulSet new-db (apps/v1): added\n3 to add, 0 to change, 0 to remove\n")
      << "in helm's order of installing";
  EXPECT_EQ(cluster_->Store(), store);
}

TEST_P(DiffLifecycleTest, AChangedSecretShowsOnlyItsMarkers) {
  Options install = Deploy("upgrade", {Env("PLUGIN_VALUES_FILES", "secret.yaml")});
  install.workFiles = chartWithSecret("old-pass-7Qx", "OLD-LINE-ONE-k3\n  OLD-LINE-TWO-k3", "gone-key-9Zp");
  Expect(install, 0);
  Options diff = Diff({Env("PLUGIN_VALUES_FILES", "secret.yaml")});
  diff.workFiles = chartWithSecret("new-pass-4Rw", "NEW-LINE-ONE-m8\n  OLD-LINE-TWO-k3", "");
  Outcome r = Expect(diff, 0);
  EXPECT_EQ(r.out,
            "Secret rel-s (v1): changed\n"
            "@@ -3,8 +3,6 @@\n"
            " metadata:\n"
            "   name: rel-s\n"
            " stringData:\n"
            "-  password: (masked)\n"
            "-  cert: (masked)\n"
            "+  password: (masked, changed)\n"
            "+  cert: (masked, changed)\n"
            "   same: (masked)\n"
            "-data:\n"
            "-  key: (masked, removed)\n"
            "0 to add, 1 to change, 0 to remove\n");
  for (const char* secret : {"old-pass-7Qx", "new-pass-4Rw", "OLD-LINE-ONE-k3", "OLD-LINE-TWO-k3", "NEW-LINE-ONE-m8",
                             "gone-key-9Zp", "Z29uZS1rZXktOVpw", "unchanged"}) {
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(secret))) << secret;
  }
}

INSTANTIATE_TEST_SUITE_P(RealHelm, DiffLifecycleTest, ::testing::ValuesIn(kHelmMajors), HelmName);

}  // namespace
}  // namespace verdaline::realhelm
