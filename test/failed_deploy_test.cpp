// A failed deploy that explains itself, with each real helm against the test
// cluster: after helm's output and before the run's last line, the plugin
// names the release's workloads that are not ready and why, read from the
// cluster as the kubeconfig's identity (a token, the plugin itself as an
// EKS credential helper, a user limited to one namespace); a run that
// succeeds, and one with explain_failure false, get nothing of it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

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
using ::testing::Not;

constexpr const char* kLastLine = "while executing *run.Upgrade step: exit status 1\n";

/// A chart "c": a ConfigMap REL-c of the value `a`; a Deployment REL-web whose Pods get the
/// outcome `web` (test/cluster.h); with `migrate`, a pre-install and
/// pre-upgrade hook Job REL-migrate, failing with `failMigrate`.
std::map<std::string, std::string> chart() {
  return {
      {"c/Chart.yaml", "apiVersion: v2\nname: c\nversion: 0.1.0\n"},
      {"c/values.yaml", "web: \"\"\nmigrate: false\nfailMigrate: false\n"},
      {"c/templates/config.yaml",
       "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: {{ .Release.Name }}-c\ndata:\n"
       "  a: {{ .Values.a | default \"b\" | quote }}\n"},
      {"c/templates/web.yaml",
       "apiVersion: apps/v1\nkind: Deployment\nmetadata:\n  name: {{ .Release.Name }}-web\n"
       "  {{- with .Values.web }}\n  annotations:\n    test.verdaline/outcome: {{ . }}\n  {{- end }}\n"
       "spec:\n  selector:\n    matchLabels: {app: web}\n  template:\n    metadata:\n      labels: {app: web}\n"
       "      {{- with .Values.web }}\n      annotations:\n        test.verdaline/outcome: {{ . }}\n      {{- end }}\n"
       "    spec:\n      containers:\n        - name: web\n          image: registry.test/web:1\n"},
      {"c/templates/migrate.yaml",
       "{{- if .Values.migrate }}\napiVersion: batch/v1\nkind: Job\nmetadata:\n  name: {{ .Release.Name }}-migrate\n"
       "  annotations:\n    helm.sh/hook: pre-install,pre-upgrade\n"
       "    helm.sh/hook-delete-policy: before-hook-creation\n"
       "    {{- if .Values.failMigrate }}\n    test.verdaline/outcome: fail\n    {{- end }}\n"
       "spec:\n  backoffLimit: 0\n  template:\n    spec:\n      restartPolicy: Never\n      containers:\n"
       "        - name: migrate\n          image: registry.test/migrate:1\n{{- end }}\n"},
  };
}

/// What the run printed of the account of release `release`: the lines from its heading to the run's last line.
std::string account(const Outcome& r, const std::string& release = "rel") {
  size_t start = r.err.find("release " + release + ":");
  if (start == std::string::npos) return "";
  size_t end = r.err.rfind("while executing");
  return r.err.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

class FailedDeployTest : public ProdClusterTest {
 protected:
  explicit FailedDeployTest(const Cluster::Options& options = {}) : ProdClusterTest(options), auth_(options.auth) {}

  /// An upgrade of the chart into `ns` that waits 2 s, with `values` and `extra`.
  Options Upgrade(const std::string& values, std::vector<std::string> extra = {}, const std::string& release = "rel",
                  const std::string& ns = "prod") const {
    extra.insert(extra.end(), {Env("PLUGIN_MODE", "upgrade"), Env("PLUGIN_CHART", "./c"), Env("PLUGIN_RELEASE", release),
                               Env("PLUGIN_NAMESPACE", ns), Env("PLUGIN_WAIT_FOR_UPGRADE", "true"),
                               Env("PLUGIN_TIMEOUT", "2s")});
    if (!values.empty()) extra.push_back(Env("PLUGIN_VALUES", values));
    Options o = With(auth_ == Cluster::Auth::kEKS ? cluster_->EKSSettings(extra)
                     : limited_                   ? cluster_->LimitedSettings(extra)
                                                  : cluster_->Settings(extra));
    o.workFiles = chart();
    return o;
  }

  /// The plugin's own requests (its client says "User-Agent: verdaline") since the `from`th.
  std::vector<ServerEvent> PluginRequests(size_t from) const {
    std::vector<ServerEvent> all = cluster_->Requests(), ours;
    for (size_t i = from; i < all.size(); ++i) {
      if (all[i].Field("user_agent") == "verdaline") ours.push_back(all[i]);
    }
    return ours;
  }

  Cluster::Auth auth_;
  bool limited_ = false;
};

// Each state a Pod can be stuck in, named with its cause and its events; the
// plugin reads only with GET, and never a Secret.
TEST_P(FailedDeployTest, NamesTheWorkloadAndItsCauseBeforeTheLastLine) {
  struct Case {
    std::string outcome;
    std::vector<std::string> says;
  } cases[] = {
      {"unready", {": container web is running but not ready\n"}},
      {"image-pull",
       {": container web is waiting: ImagePullBackOff: Back-off pulling image \"registry.test/web:1\"\n",
        ": Warning BackOff", ": Warning Failed", "Failed to pull image \"registry.test/web:1\""}},
      {"crash",
       {": container web is waiting: CrashLoopBackOff: back-off 40s restarting failed container=web pod=",
        "; it last ended: Error, exit code 1\n", ": Warning BackOff (3 times): Back-off restarting failed container web"}},
      {"oom", {": container web is waiting: CrashLoopBackOff: ", "; it last ended: OOMKilled, exit code 137\n"}},
      {"unschedulable",
       {": not scheduled: Unschedulable: 0/1 nodes are available: 1 Insufficient cpu.",
        ": Warning FailedScheduling: 0/1 nodes are available: 1 Insufficient cpu."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    const std::string release = "rel-" + c.outcome;
    const size_t before = cluster_->Requests().size();
    Outcome r = Expect(Upgrade("web=" + c.outcome, {}, release), 1);
    const std::string text = account(r, release);
    EXPECT_THAT(text, ::testing::StartsWith("release " + release + ": 1 of its 1 workloads is not ready:\n  Deployment prod/" +
                                            release + "-web: 0 of 1 ready; Available is False (MinimumReplicasUnavailable): "
                                            "Deployment does not have minimum availability.\n    Pod " + release + "-web-"));
    for (const std::string& part : c.says) EXPECT_THAT(text, HasSubstr(part));
    // The chart's selector matches every release's Pods: only the Deployment's own are named.
    for (size_t at = text.find("\n    Pod "); at != std::string::npos; at = text.find("\n    Pod ", at + 1))
      EXPECT_EQ(text.substr(at + 9, release.size() + 5), release + "-web-") << text;
    EXPECT_LE(std::count(text.begin(), text.end(), '\n'), 1 + 1 + 1 + 3) << text;
    EXPECT_THAT(r.err, EndsWith(kLastLine));
    std::vector<ServerEvent> ours = PluginRequests(before);
    EXPECT_FALSE(ours.empty());
    for (const ServerEvent& e : ours) {
      EXPECT_EQ(e.Field("method"), "GET") << e.Field("path");
      EXPECT_THAT(e.Field("path"), Not(HasSubstr("secrets"))) << e.Field("path");
    }
  }
}

TEST_P(FailedDeployTest, AFailedHookJobGetsTheSameAccount) {
  Outcome r = Expect(Upgrade("migrate=true,failMigrate=true"), 1);
  EXPECT_THAT(account(r), HasSubstr("  Job prod/rel-migrate: failed: "));
  EXPECT_THAT(account(r), HasSubstr("Failed is True (BackoffLimitExceeded): Job has reached the specified backoff limit"));
  EXPECT_THAT(account(r), HasSubstr("\n    Pod rel-migrate-"));
  EXPECT_THAT(account(r), HasSubstr(": container migrate ended: Error, exit code 1\n"));
  EXPECT_THAT(account(r), HasSubstr("\n    Job rel-migrate: Warning BackoffLimitExceeded: Job has reached the specified backoff limit\n"));
  EXPECT_THAT(r.err, EndsWith(kLastLine));
}

TEST_P(FailedDeployTest, ASucceedingRunAndTheSettingOffGetNothing) {
  Outcome ok = Expect(Upgrade("migrate=true"), 0);
  EXPECT_THAT(ok.err, Not(HasSubstr("workload")));
  for (const sandbox::HelmCall& call : ok.calls) EXPECT_THAT(call.args, Not(::testing::Contains("get")));

  Outcome off = Expect(Upgrade("web=unready", {Env("PLUGIN_EXPLAIN_FAILURE", "false")}), 1);
  EXPECT_THAT(off.err, Not(HasSubstr("workload")));
  ASSERT_EQ(off.calls.size(), 1u);
}

TEST_P(FailedDeployTest, EveryWorkloadReadySaysTheFailureHasAnotherCause) {
  Expect(Upgrade(""), 0);
  // A rejected patch of the ConfigMap fails the upgrade with every workload ready.
  cluster_->Fault("method=PATCH&path=/configmaps/rel-c&status=422&reason=Invalid&message=rejected&times=3");
  Outcome r = Expect(Upgrade("a=changed"), 1);
  EXPECT_THAT(account(r), HasSubstr("release rel: all 1 of its workloads are ready; the failure has another cause\n"));
}

TEST_P(FailedDeployTest, AfterAnAtomicRollbackTheWorkloadsAreAsTheRollbackLeftThem) {
  Expect(Upgrade(""), 0);
  Outcome r = Expect(Upgrade("web=image-pull", {Env("PLUGIN_ATOMIC_UPGRADE", "true")}), 1);
  EXPECT_THAT(account(r), HasSubstr("release rel: all 1 of its workloads are ready as the rollback of the failed "
                                    "upgrade left them\n"));
  EXPECT_THAT(r.err, EndsWith("release rel is rolled back to revision 1 (as revision 3)\n"));
}

INSTANTIATE_TEST_SUITE_P(RealHelm, FailedDeployTest, ::testing::ValuesIn(kHelmMajors), HelmName);

/// The same account where the kubeconfig's user is the plugin itself as the
/// EKS credential helper: the plugin's reads carry the token it makes.
class FailedEKSDeployTest : public FailedDeployTest {
 protected:
  FailedEKSDeployTest() : FailedDeployTest({.auth = Cluster::Auth::kEKS}) {}
};

TEST_P(FailedEKSDeployTest, ReadsTheClusterWithTheExecCredential) {
  Outcome r = Expect(Upgrade("web=image-pull"), 1);
  EXPECT_THAT(account(r), HasSubstr("  Deployment prod/rel-web: 0 of 1 ready; Available is False"));
  EXPECT_THAT(account(r), HasSubstr("ImagePullBackOff"));
  EXPECT_THAT(r.err, Not(HasSubstr("may not read")));
  EXPECT_THAT(r.err, Not(HasSubstr("k8s-aws-v1.")));
}

INSTANTIATE_TEST_SUITE_P(RealHelm, FailedEKSDeployTest, ::testing::ValuesIn(kHelmMajors), HelmName);

/// An identity that may deploy into its namespace but not read its events.
class FailedLimitedDeployTest : public FailedDeployTest {
 protected:
  FailedLimitedDeployTest() : FailedDeployTest({.limited = true, .limitedDeny = {"events"}}) { limited_ = true; }
};

TEST_P(FailedLimitedDeployTest, WhatTheIdentityMayNotReadIsOneLine) {
  Outcome r = Expect(Upgrade("web=image-pull", {}, "rel", Cluster::kLimitedNamespace), 1);
  const std::string text = account(r);
  EXPECT_THAT(text, HasSubstr("  Deployment team/rel-web: 0 of 1 ready"));
  EXPECT_THAT(text, HasSubstr(": container web is waiting: ImagePullBackOff"));
  const std::string forbidden =
      "the kubeconfig's identity may not read events: events is forbidden: User \"verdaline-limited\" cannot list "
      "resource \"events\" in API group \"\" in the namespace \"team\"\n";
  EXPECT_THAT(text, HasSubstr(forbidden));
  EXPECT_EQ(text.find("may not read"), text.rfind("may not read")) << text;
  EXPECT_THAT(r.err, EndsWith(kLastLine));
}

INSTANTIATE_TEST_SUITE_P(RealHelm, FailedLimitedDeployTest, ::testing::ValuesIn(kHelmMajors), HelmName);

}  // namespace
}  // namespace verdaline::realhelm
