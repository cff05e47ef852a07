// The built plugin with a real helm behind /usr/bin/helm, once with each major
// version: the argument lists it composes parse, and helm's verdict, output
// and exit status come back through it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

using Files = std::map<std::string, std::string>;

/// A chart "c" that renders only with the value `config.greeting`, and
/// values files that give it.
Files NeedsValuesChart() {
  return {{"c/Chart.yaml", "apiVersion: v2\nname: c\nversion: 0.1.0\n"},
          {"c/values.yaml", "replicas: 1\n"},
          {"c/templates/configmap.yaml",
           "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: {{ .Release.Name }}-c\ndata:\n"
           "  greeting: {{ .Values.config.greeting | quote }}\n"},
          {"greeting.yaml", "config:\n  greeting: from a file\n"},
          {"other.yaml", "replicas: 2\n"}};
}

/// The same chart declaring a dependency that is not there: helm lints it
/// with a warning, which only a strict lint fails on.
Files WarnedChart() {
  Files chart = NeedsValuesChart();
  chart["c/Chart.yaml"] += "dependencies:\n  - name: dep\n    version: 0.1.0\n    repository: \"@dep\"\n";
  return chart;
}

/// A chart whose template does not parse.
Files BrokenChart() {
  return {{"c/Chart.yaml", "apiVersion: v2\nname: c\nversion: 0.1.0\n"},
          {"c/templates/configmap.yaml", "apiVersion: v1\nkind: ConfigMap\ndata:\n  a: {{ .Values.a \n"}};
}

class LintTest : public RealHelmTest {};

TEST_P(LintTest, HelmsVerdictComesBack) {
  struct Case {
    std::string name;
    Files chart;
    std::vector<std::string> env;
    int exitStatus;
    std::string says;  ///< in helm's output, standard output and error together
  } cases[] = {
      {"a value is missing", NeedsValuesChart(), {}, 1, "nil pointer evaluating interface {}.greeting"},
      {"--set", NeedsValuesChart(), {Env("PLUGIN_VALUES", "config.greeting=hi,replicas=2")}, 0, "1 chart(s) linted, 0 chart(s) failed"},
      {"--set-string", NeedsValuesChart(), {Env("PLUGIN_STRING_VALUES", "config.greeting=007")}, 0, "0 chart(s) failed"},
      {"--values", NeedsValuesChart(), {Env("PLUGIN_VALUES_FILES", "greeting.yaml")}, 0, "0 chart(s) failed"},
      {"a warning", WarnedChart(), {Env("PLUGIN_VALUES", "config.greeting=hi")}, 0, "missing these dependencies: dep"},
      {"--strict fails on a warning",
       WarnedChart(),
       {Env("PLUGIN_VALUES", "config.greeting=hi"), Env("PLUGIN_LINT_STRICTLY", "true")},
       1,
       "missing these dependencies: dep"},
      {"--strict with two values files",
       NeedsValuesChart(),
       {Env("PLUGIN_VALUES_FILES", "greeting.yaml,other.yaml"), Env("PLUGIN_LINT_STRICTLY", "true")},
       0,
       "0 chart(s) failed"},
      {"--debug and --namespace",
       NeedsValuesChart(),
       {Env("PLUGIN_DEBUG", "true"), Env("PLUGIN_NAMESPACE", "lint-ns"), Env("PLUGIN_VALUES", "config.greeting=hi")},
       0,
       "0 chart(s) failed"},
      {"a template that does not parse", BrokenChart(), {}, 1, "parse error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> env = c.env;
    env.insert(env.end(), {Env("PLUGIN_MODE", "lint"), Env("PLUGIN_CHART", "./c")});
    Options o = With(env);
    o.workFiles = c.chart;
    Outcome r = Run(o);
    EXPECT_EQ(r.exitStatus, c.exitStatus) << r.out << r.err;
    EXPECT_THAT(r.out + r.err, HasSubstr(c.says));
    if (c.exitStatus != 0) {
      EXPECT_THAT(r.err, EndsWith("\nwhile executing *run.Lint step: exit status 1\n"));
    }
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].args.front() == "--debug", c.name == "--debug and --namespace");
    EXPECT_EQ(r.calls[0].args.back(), "./c");
  }
}

/// Runs against a loopback HTTPS endpoint that poses as the API server.
class ClusterTest : public RealHelmTest {
 protected:
  void SetUp() override {
    RealHelmTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    probe_.emplace(ServerOptions{.kind = "api-probe"});
  }
  /// The plugin's settings for `mode` against the probe, with `extra`.
  std::vector<std::string> ClusterEnv(const std::string& mode, std::vector<std::string> extra) const {
    extra.insert(extra.end(), {Env("PLUGIN_MODE", mode), Env("PLUGIN_CHART", "./c"), Env("PLUGIN_RELEASE", "rel"),
                               Env("PLUGIN_NAMESPACE", "prod"), Env("PLUGIN_KUBE_API_SERVER", probe_->url()),
                               Env("PLUGIN_KUBE_TOKEN", kToken), Env("PLUGIN_VALUES", "config.greeting=hi")});
    return extra;
  }

  /// A token that YAML and HTTP must both carry unchanged.
  static constexpr const char* kToken = "t\"o{k}e'n: #\\x";
  std::optional<Server> probe_;
};

TEST_P(ClusterTest, UpgradeAndUninstallReachTheAPIServerWithTheRenderedKubeconfig) {
  const Certificates& certs = Certificates::Get();
  struct Case {
    std::string name;
    std::vector<std::string> kube;  ///< how the kubeconfig trusts the probe
    bool trusted;
  } cases[] = {
      {"the cluster's CA", {Env("PLUGIN_KUBE_CERTIFICATE", certs.Base64("ca.crt"))}, true},
      {"no verification", {Env("PLUGIN_SKIP_TLS_VERIFY", "true")}, true},
      {"the CA and a service account",
       {Env("PLUGIN_KUBE_CERTIFICATE", certs.Base64("ca.crt")), Env("PLUGIN_KUBE_SERVICE_ACCOUNT", "deployer")},
       true},
      {"another CA", {Env("PLUGIN_KUBE_CERTIFICATE", certs.Base64("other-ca.crt"))}, false},
  };
  for (const std::string mode : {"upgrade", "uninstall"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(mode + " with " + c.name);
      size_t seen = probe_->Events().size();
      Options o = With(ClusterEnv(mode, c.kube));
      o.workFiles = NeedsValuesChart();
      Outcome r = Run(o);
      EXPECT_EQ(r.exitStatus, 1) << r.err;
      const std::string step = mode == "upgrade" ? "*run.Upgrade" : "*run.Uninstall";
      EXPECT_THAT(r.err, EndsWith("\nwhile executing " + step + " step: exit status 1\n"));
      EXPECT_THAT(r.err, HasSubstr(c.trusted ? "forbidden by the test probe" : "certificate signed by unknown authority"));

      std::vector<ServerEvent> events = probe_->EventsWhen([&](const std::vector<ServerEvent>& e) {
        return e.size() > seen && (c.trusted || e.back().event == "handshake");
      });
      events.erase(events.begin(), events.begin() + static_cast<long>(std::min(seen, events.size())));
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events[0].event, "handshake");
      EXPECT_EQ(events[0].Field("result"), c.trusted ? "ok" : "failed") << events[0].Field("error");
      bool askedForTheRelease = false;
      for (const ServerEvent& e : events) {
        if (e.event != "request") continue;
        EXPECT_EQ(e.Field("authorization"), std::string("Bearer ") + kToken) << e.Field("path");
        askedForTheRelease |= e.Field("path").find("/namespaces/prod/secrets") != std::string::npos;
      }
      EXPECT_EQ(askedForTheRelease, c.trusted);
    }
  }
}

class HelpTest : public RealHelmTest {};

TEST_P(HelpTest, ShowsHelmsOwnHelp) {
  Outcome asked = Run(With({Env("PLUGIN_MODE", "help")}));
  EXPECT_EQ(asked.exitStatus, 0) << asked.err;
  EXPECT_THAT(asked.out, HasSubstr("The Kubernetes package manager"));
  EXPECT_EQ(asked.err, "");

  Outcome fallback = Run(With({Env("PLUGIN_MODE", "deploy"), Env("DRONE_BUILD_EVENT", "cron")}));
  EXPECT_EQ(fallback.exitStatus, 1);
  EXPECT_THAT(fallback.out, HasSubstr("The Kubernetes package manager"));
  EXPECT_EQ(fallback.err, "while executing *run.Help step: unknown command 'deploy'\n");
  ASSERT_EQ(fallback.calls.size(), 1u);
  EXPECT_THAT(fallback.calls[0].args, ElementsAre("help"));
}

INSTANTIATE_TEST_SUITE_P(RealHelm, LintTest, ::testing::ValuesIn(kHelmMajors), HelmName);
INSTANTIATE_TEST_SUITE_P(RealHelm, ClusterTest, ::testing::ValuesIn(kHelmMajors), HelmName);
INSTANTIATE_TEST_SUITE_P(RealHelm, HelpTest, ::testing::ValuesIn(kHelmMajors), HelmName);

}  // namespace
}  // namespace verdaline::realhelm
