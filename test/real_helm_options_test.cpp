// The deploy options with a real helm behind /usr/bin/helm, once with each
// major version: every flag they add parses, with no unknown-flag error and
// no deprecation warning, and a whole kubeconfig reaches the API server with
// its own token, through the context kube_context names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "internal/base/base64.h"
#include "test/real_helm.h"

namespace verdaline::realhelm {
namespace {

using sandbox::Env;
using sandbox::Options;
using sandbox::Outcome;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

/// A chart that renders with its default values.
const std::map<std::string, std::string> kChart = {
    {"c/Chart.yaml", "apiVersion: v2\nname: c\nversion: 0.1.0\n"},
    {"c/templates/configmap.yaml",
     "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: {{ .Release.Name }}-c\ndata:\n  a: b\n"},
};

/// What helm writes when it does not take an argument list as it is.
void expectHelmTookEveryFlag(const Outcome& r) {
  for (const char* complaint : {"unknown flag", "unknown shorthand", "invalid argument", "deprecated",
                                "Deprecated", "level=WARN", "Warning", "accepts 1 arg", "requires at least",
                                "Usage:"}) {
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(complaint)));
  }
}

class DeployOptionsTest : public RealHelmTest {
 protected:
  void SetUp() override {
    RealHelmTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    probe_.emplace(ServerOptions{.kind = "api-probe"});
  }

  /// The requests the probe has logged since `seen` of its events.
  std::vector<ServerEvent> RequestsSince(const Server& probe, size_t seen) const {
    std::vector<ServerEvent> events =
        probe.EventsWhen([&](const std::vector<ServerEvent>& e) { return e.size() > seen + 1; });
    std::vector<ServerEvent> requests;
    for (size_t i = seen; i < events.size(); ++i) {
      if (events[i].event == "request") requests.push_back(events[i]);
    }
    return requests;
  }

  static constexpr const char* kToken = "tok-0c4f";
  std::optional<Server> probe_;
};

TEST_P(DeployOptionsTest, EveryNewFlagIsTakenAloneAndTogether) {
  const std::vector<std::string> upgradeOptions = {
      Env("PLUGIN_CREATE_NAMESPACE", "true"), Env("PLUGIN_HISTORY_MAX", "5"),    Env("PLUGIN_SKIP_CRDS", "true"),
      Env("PLUGIN_WAIT_FOR_JOBS", "true"),    Env("PLUGIN_DESCRIPTION", "ci run 7"),
      Env("PLUGIN_KUBE_CONTEXT", "helm"),     Env("PLUGIN_EXTRA_ARGS", "--labels team=web --render-subchart-notes")};
  struct Case {
    std::string name;
    std::string mode;
    std::vector<std::string> env;
    std::string failingStep;  ///< the step that helm's refusal by the probe fails; empty: the run succeeds
    bool upgradeAnswered = false;  ///< the stand-in answers the upgrade itself, so that the tests run
    bool asksTheCluster = true;    ///< helm asked the probe for the release
  } cases[] = {
      {"create_namespace", "upgrade", {upgradeOptions[0]}, "*run.Upgrade"},
      {"history_max", "upgrade", {upgradeOptions[1]}, "*run.Upgrade"},
      {"skip_crds", "upgrade", {upgradeOptions[2]}, "*run.Upgrade"},
      {"wait_for_jobs", "upgrade", {upgradeOptions[3], Env("PLUGIN_WAIT_FOR_UPGRADE", "true")}, "*run.Upgrade"},
      {"wait_for_jobs without wait", "upgrade", {upgradeOptions[3]}, "*run.Upgrade"},
      {"description", "upgrade", {upgradeOptions[4]}, "*run.Upgrade"},
      {"kube_context", "upgrade", {upgradeOptions[5]}, "*run.Upgrade"},
      {"extra_args", "upgrade", {upgradeOptions[6]}, "*run.Upgrade"},
      {"every upgrade option", "upgrade", upgradeOptions, "*run.Upgrade"},
      {"test_after_upgrade", "upgrade", {Env("PLUGIN_TEST_AFTER_UPGRADE", "true")}, "*run.Test", true},
      {"test_after_upgrade with a timeout and a context",
       "upgrade",
       {Env("PLUGIN_TEST_AFTER_UPGRADE", "true"), Env("PLUGIN_TIMEOUT", "90"), upgradeOptions[5]},
       "*run.Test",
       true},
      // Helm takes a release it may not read for one that is gone: the refusal ends in success.
      {"ignore_not_found", "uninstall", {Env("PLUGIN_IGNORE_NOT_FOUND", "true")}, ""},
      {"every uninstall option",
       "uninstall",
       {Env("PLUGIN_IGNORE_NOT_FOUND", "true"), upgradeOptions[5], Env("PLUGIN_EXTRA_ARGS", "--cascade foreground")},
       ""},
      {"extra_args of an uninstall", "uninstall", {Env("PLUGIN_EXTRA_ARGS", "--cascade foreground")}, "*run.Uninstall"},
      {"every lint option", "lint", {upgradeOptions[5], Env("PLUGIN_EXTRA_ARGS", "--with-subcharts")}, "", false, false},
  };
  const Certificates& certs = Certificates::Get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> env = c.env;
    env.insert(env.end(), {Env("PLUGIN_MODE", c.mode), Env("PLUGIN_CHART", "./c"), Env("PLUGIN_RELEASE", "rel"),
                           Env("PLUGIN_NAMESPACE", "prod"), Env("PLUGIN_KUBE_API_SERVER", probe_->Url()),
                           Env("PLUGIN_KUBE_TOKEN", kToken),
                           Env("PLUGIN_KUBE_CERTIFICATE", certs.Base64("ca.crt"))});
    size_t seen = probe_->Events().size();
    Options o = With(env);
    o.workFiles = kChart;
    if (c.upgradeAnswered) o.helm = {{.when = "upgrade --install"}};
    Outcome r = Run(o);
    expectHelmTookEveryFlag(r);
    if (c.failingStep.empty()) {
      EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    } else {
      EXPECT_EQ(r.exitStatus, 1) << r.err;
      EXPECT_THAT(r.err, HasSubstr("forbidden by the test probe"));
      EXPECT_THAT(r.err, EndsWith("\nwhile executing " + c.failingStep + " step: exit status 1\n"));
    }
    if (!c.asksTheCluster) continue;
    std::vector<ServerEvent> requests = RequestsSince(*probe_, seen);
    ASSERT_THAT(requests, Not(IsEmpty()));
    bool askedForTheRelease = false;
    for (const ServerEvent& e : requests) {
      EXPECT_EQ(e.Field("authorization"), std::string("Bearer ") + kToken) << e.Field("path");
      askedForTheRelease |= e.Field("path").find("/namespaces/prod/secrets") != std::string::npos;
    }
    EXPECT_TRUE(askedForTheRelease);
  }
}

TEST_P(DeployOptionsTest, KubeConfigReachesTheClusterOfTheContextKubeContextNames) {
  Server other({.kind = "api-probe"});
  ASSERT_TRUE(other.Ok());
  const std::string ca = Certificates::Get().Base64("ca.crt");
  // Two clusters, each with a user of its own; the current context is the other one.
  const std::string kubeconfig = fmt::format(
      "apiVersion: v1\nkind: Config\n"
      "clusters:\n"
      "- name: other\n  cluster:\n    server: {}\n    certificate-authority-data: {}\n"
      "- name: main\n  cluster:\n    server: {}\n    certificate-authority-data: {}\n"
      "contexts:\n"
      "- name: staging\n  context: {{cluster: other, user: other-user, namespace: stage}}\n"
      "- name: production\n  context: {{cluster: main, user: deployer, namespace: web}}\n"
      "current-context: staging\n"
      "users:\n"
      "- name: other-user\n  user:\n    token: other-token\n"
      "- name: deployer\n  user:\n    token: main-token\n",
      other.Url(), ca, probe_->Url(), ca);
  struct Case {
    std::string name;
    std::vector<std::string> env;
    const Server* reached;
    std::string token, ns;
  } cases[] = {
      {"production by kube_context", {Env("PLUGIN_KUBE_CONTEXT", "production")}, &*probe_, "main-token", "web"},
      {"the current context", {}, &other, "other-token", "stage"},
      {"production, the namespace setting winning", {Env("PLUGIN_KUBE_CONTEXT", "production"), Env("PLUGIN_NAMESPACE", "prod")},
       &*probe_, "main-token", "prod"},
  };
  for (bool base64 : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (base64 ? ", as Base64" : ", as YAML"));
      const Server* idle = c.reached == &other ? &*probe_ : &other;
      size_t seen = c.reached->Events().size();
      size_t idleSeen = idle->Events().size();
      // No API server, token or template: the kubeconfig is all there is.
      std::vector<std::string> env = c.env;
      env.insert(env.end(), {Env("PLUGIN_MODE", "upgrade"), Env("PLUGIN_CHART", "./c"), Env("PLUGIN_RELEASE", "rel"),
                             Env("PLUGIN_KUBE_CONFIG", base64 ? base::EncodeBase64(kubeconfig) : kubeconfig)});
      Options o = With(env);
      o.rootFiles = {{".kube/.keep", ""}};  // the folder is there, as in the image, but no template
      o.workFiles = kChart;
      Outcome r = Run(o);
      expectHelmTookEveryFlag(r);
      EXPECT_EQ(r.exitStatus, 1) << r.err;
      EXPECT_THAT(r.err, HasSubstr("forbidden by the test probe"));
      EXPECT_THAT(r.err, EndsWith("\nwhile executing *run.Upgrade step: exit status 1\n"));
      std::vector<ServerEvent> requests = RequestsSince(*c.reached, seen);
      ASSERT_THAT(requests, Not(IsEmpty()));
      bool askedForTheRelease = false;
      for (const ServerEvent& e : requests) {
        EXPECT_EQ(e.Field("authorization"), "Bearer " + c.token) << e.Field("path");
        askedForTheRelease |= e.Field("path").find("/namespaces/" + c.ns + "/secrets") != std::string::npos;
      }
      EXPECT_TRUE(askedForTheRelease);
      EXPECT_EQ(idle->Events().size(), idleSeen) << "the other cluster was asked too";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(RealHelm, DeployOptionsTest, ::testing::ValuesIn(kHelmMajors), HelmName);

}  // namespace
}  // namespace verdaline::realhelm
