// The built plugin with a real helm behind /usr/bin/helm, once with each major
// version: the argument lists it composes parse, and helm's verdict, output
// and exit status come back through it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "internal/base/base64.h"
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
Files needsValuesChart() {
  // The chart's own values have no "config", so the template fails on a nil pointer until a run
  // supplies the greeting. The two extra files lie beside the chart folder, where helm doesn't
  // load them by itself; other.yaml sets only the replicas and can't make the chart render alone.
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
Files warnedChart() {
  Files chart = needsValuesChart();
  // The text appended here starts a new top-level key, which works because the file it is added to
  // ends with a line break.
  chart["c/Chart.yaml"] += "dependencies:\n  - name: dep\n    version: 0.1.0\n    repository: \"@dep\"\n";
  return chart;
}

/// A chart whose template does not parse.
Files brokenChart() {
  // The action in the template is opened with two braces and never closed, so parsing fails before
  // any value is looked up.
  return {{"c/Chart.yaml", "apiVersion: v2\nname: c\nversion: 0.1.0\n"},
          {"c/templates/configmap.yaml", "apiVersion: v1\nkind: ConfigMap\ndata:\n  a: {{ .Values.a \n"}};
}

/// What helm says when it trips over a flag the plugin passed.
void expectNoFlagComplaint(const std::string& err) {
  // The search is case-sensitive. Helm's lint findings are marked "[WARNING]" in capitals and
  // don't match, so a chart with a finding can still pass this check.
  for (const char* complaint : {"unknown flag", "invalid argument", "deprecated", "level=WARN", "Warning"})
    EXPECT_THAT(err, Not(HasSubstr(complaint)));
}

// Adds nothing to the base fixture, since lint needs neither a cluster nor a repository. It gives
// the suite its own name.
class LintTest : public RealHelmTest {};

// Lints one chart per case and compares exit status and message. The two cases with the warned
// chart use the same value and differ only in the strict setting, which turns the exit status from
// 0 to 1.
TEST_P(LintTest, HelmsVerdictComesBack) {
  struct Case {
    std::string name;
    Files chart;
    std::vector<std::string> env;
    int exitStatus;
    std::string says;  ///< in helm's output, standard output and error together
  } cases[] = {
      {"a value is missing", needsValuesChart(), {}, 1, "nil pointer evaluating interface {}.greeting"},
      {"--set", needsValuesChart(), {Env("PLUGIN_VALUES", "config.greeting=hi,replicas=2")}, 0, "1 chart(s) linted, 0 chart(s) failed"},
      {"--set-string", needsValuesChart(), {Env("PLUGIN_STRING_VALUES", "config.greeting=007")}, 0, "0 chart(s) failed"},
      {"--values", needsValuesChart(), {Env("PLUGIN_VALUES_FILES", "greeting.yaml")}, 0, "0 chart(s) failed"},
      {"a warning", warnedChart(), {Env("PLUGIN_VALUES", "config.greeting=hi")}, 0, "missing these dependencies: dep"},
      {"--strict fails on a warning",
       warnedChart(),
       {Env("PLUGIN_VALUES", "config.greeting=hi"), Env("PLUGIN_LINT_STRICTLY", "true")},
       1,
       "missing these dependencies: dep"},
      {"--strict with two values files",
       needsValuesChart(),
       {Env("PLUGIN_VALUES_FILES", "greeting.yaml,other.yaml"), Env("PLUGIN_LINT_STRICTLY", "true")},
       0,
       "0 chart(s) failed"},
      {"--debug and --namespace",
       needsValuesChart(),
       {Env("PLUGIN_DEBUG", "true"), Env("PLUGIN_NAMESPACE", "lint-ns"), Env("PLUGIN_VALUES", "config.greeting=hi")},
       0,
       "0 chart(s) failed"},
      {"a template that does not parse", brokenChart(), {}, 1, "parse error"},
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
    expectNoFlagComplaint(r.err);
    // The plugin's own closing line is expected only after a failure, and it has to be the last
    // thing on standard error, after helm's message.
    if (c.exitStatus != 0) {
      EXPECT_THAT(r.err, EndsWith("\nwhile executing *run.Lint step: exit status 1\n"));
    }
    ASSERT_EQ(r.calls.size(), 1u);
    // Two truth values are compared, so --debug must come first in the debug case and must not in
    // the others. The case is recognized by its name, so renaming it means changing this line too.
    EXPECT_EQ(r.calls[0].args.front() == "--debug", c.name == "--debug and --namespace");
    EXPECT_EQ(r.calls[0].args.back(), "./c");
  }
}

/// Runs against a loopback HTTPS endpoint that poses as the API server.
class ClusterTest : public RealHelmTest {
 protected:
  // A skip or a fatal failure in the base SetUp only returns from that function, so it has to be
  // tested for here before a server is started.
  void SetUp() override {
    RealHelmTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    probe_.emplace(ServerOptions{.kind = "api-probe"});
  }
  /// The plugin's settings for `mode` against the probe, with `extra`.
  std::vector<std::string> ClusterEnv(const std::string& mode, std::vector<std::string> extra) const {
    // The list is taken by value, so the caller's settings stay as they are. The greeting lets the
    // chart render, so that an upgrade gets past the templates and fails at the API server. How to
    // trust the probe is left to the caller.
    extra.insert(extra.end(), {Env("PLUGIN_MODE", mode), Env("PLUGIN_CHART", "./c"), Env("PLUGIN_RELEASE", "rel"),
                               Env("PLUGIN_NAMESPACE", "prod"), Env("PLUGIN_KUBE_API_SERVER", probe_->Url()),
                               Env("PLUGIN_KUBE_TOKEN", kToken), Env("PLUGIN_VALUES", "config.greeting=hi")});
    return extra;
  }

  /// Makes the kubeconfig trust the probe through the test CA.
  static void SetKubeCertificate(Options& o) {
    o.env.push_back(Env("PLUGIN_KUBE_CERTIFICATE", Certificates::Get().Base64("ca.crt")));
  }

  /// A token that YAML and HTTP must both carry unchanged.
  static constexpr const char* kToken = "t\"o{k}e'n: #\\x";
  // Stays empty until SetUp starts the server, and so remains empty in a skipped test. Each test
  // gets a new probe, but the cases within one test share its log.
  std::optional<Server> probe_;
};

// Runs both modes against the probe with each way of trusting it. All runs end with exit status 1;
// whether helm got through is told by the message and by the probe's log.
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
      o.workFiles = needsValuesChart();
      Outcome r = Run(o);
      EXPECT_EQ(r.exitStatus, 1) << r.err;
      const std::string step = mode == "upgrade" ? "*run.Upgrade" : "*run.Uninstall";
      EXPECT_THAT(r.err, EndsWith("\nwhile executing " + step + " step: exit status 1\n"));
      // A trusted probe is reached and refuses the request itself. With the other CA, helm breaks
      // off during the TLS handshake and names the certificate instead.
      EXPECT_THAT(r.err, HasSubstr(c.trusted ? "forbidden by the test probe" : "certificate signed by unknown authority"));
      expectNoFlagComplaint(r.err);

      // With trust, one new event is enough for the wait. Without it, the newest event must be a
      // handshake, since that is the record the checks below read.
      std::vector<ServerEvent> events = probe_->EventsWhen([&](const std::vector<ServerEvent>& e) {
        return e.size() > seen && (c.trusted || e.back().event == "handshake");
      });
      // The smaller of the two numbers keeps the end of the range inside the list. If no new event
      // arrived, the list becomes empty and the assertion below stops the test.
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
      // This holds in both directions: a trusted run must have asked for the release's secrets,
      // where Helm keeps its releases by default, and an untrusted run must not have got that far.
      EXPECT_EQ(askedForTheRelease, c.trusted);
    }
  }
}

// In a Kubernetes pod, a helm that finds no kubeconfig uses the pod's own
// service account. Whatever HOME is and wherever the kubeconfig has to go,
// helm must use the one the plugin wrote, with the settings' token.
TEST_P(ClusterTest, HelmUsesThePluginsKubeconfigNotThePodsAccount) {
  const Certificates& certs = Certificates::Get();
  const std::string home = sb_->Tmp() + "/home";
  // Lays out a pod's service account under /run, on a tmpfs of its own. Its token differs from the
  // one in the settings, so the Authorization header tells which account helm used. It gets the CA
  // of the probe, so that a helm using the pod's account would connect and show up by its token,
  // not by a TLS error.
  const std::string pod =
      "mount -t tmpfs tmpfs /run && mkdir -p /run/secrets/kubernetes.io/serviceaccount && cd "
      "/run/secrets/kubernetes.io/serviceaccount && printf pod-token >token && printf default >namespace && cp " +
      certs.Path("ca.crt") + " ca.crt && mkdir -p " + home;
  struct Case {
    std::string name;
    std::string setup;
    std::vector<std::string> env;
  } cases[] = {
      {"HOME elsewhere", pod, {Env("HOME", home)}},
      {"a read-only /root", pod + " && mount -o remount,bind,ro /root", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t seen = probe_->Events().size();
    std::vector<std::string> env = ClusterEnv("upgrade", c.env);
    // Kubernetes clients take these two variables as the sign that they run in a pod and as the
    // address of the API server. They point to the probe, so either account would lead to the same
    // log.
    env.insert(env.end(), {Env("KUBERNETES_SERVICE_HOST", "127.0.0.1"),
                           Env("KUBERNETES_SERVICE_PORT", std::to_string(probe_->Port()))});
    Options o = With(env);
    SetKubeCertificate(o);
    // A case that brings its own HOME must not leave the default entry in the list as well. Only
    // an entry that equals HOME=/root exactly is removed, so the new one stays.
    if (!c.env.empty()) std::erase(o.env, Env("HOME", "/root"));
    o.setup = c.setup;
    o.workFiles = needsValuesChart();
    Outcome r = Run(o);
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("forbidden by the test probe"));
    // Waits until more than one request has been logged since the start of the case, so that the
    // token is checked on more than a first request.
    std::vector<ServerEvent> events = probe_->EventsWhen([&](const std::vector<ServerEvent>& e) {
      return std::count_if(e.begin() + static_cast<long>(std::min(seen, e.size())), e.end(),
                           [](const ServerEvent& x) { return x.event == "request"; }) > 1;
    });
    // The requests are counted because a loop that finds none would pass without having compared a
    // single token.
    size_t requests = 0;
    for (size_t i = seen; i < events.size(); ++i) {
      if (events[i].event != "request") continue;
      ++requests;
      EXPECT_EQ(events[i].Field("authorization"), std::string("Bearer ") + kToken) << events[i].Field("path");
    }
    EXPECT_GT(requests, 0u);
  }
}

/// Whether `args` holds `flags` one after another.
bool hasInOrder(const std::vector<std::string>& args, const std::vector<std::string>& flags) {
  // The flags must be adjacent as well as in order: "--timeout", "300s" is found in "--wait",
  // "--timeout", "300s", but not when another argument stands between the two.
  return std::search(args.begin(), args.end(), flags.begin(), flags.end()) != args.end();
}

// Tries each option alone and then all of them in one run, which also shows that helm accepts the
// combination. For each run it looks for the expected flags in the upgrade call.
TEST_P(ClusterTest, EveryUpgradeOptionParsesWithoutAWarning) {
  const Certificates& certs = Certificates::Get();
  const std::vector<std::string> clientCert = {Env("PLUGIN_REPO_CERTIFICATE", certs.Base64("client.crt")),
                                               Env("PLUGIN_REPO_KEY", certs.Base64("client.key")),
                                               Env("PLUGIN_REPO_CA_CERTIFICATE", certs.Base64("ca.crt"))};
  // Three options are spelled differently for Helm 4: dry run, force and atomic. The expected flag
  // follows the major version under test.
  const bool h4 = Major() >= 4;
  struct Option {
    std::string name;
    std::vector<std::string> env;
    // An inner list is one unbroken run of arguments. The values files form a single list because
    // helm lets a later file override an earlier one, so their order matters. The certificate
    // flags are separate lists because a path chosen at run time follows each of them.
    std::vector<std::vector<std::string>> flags;  ///< each in the upgrade's arguments, in this order
  } options[] = {
      {"chart_version", {Env("PLUGIN_CHART_VERSION", "0.1.0")}, {{"--version", "0.1.0"}}},
      {"dry_run", {Env("PLUGIN_DRY_RUN", "true")}, {{h4 ? "--dry-run=client" : "--dry-run"}}},
      {"wait_for_upgrade", {Env("PLUGIN_WAIT_FOR_UPGRADE", "true")}, {{"--wait"}}},
      {"reuse_values", {Env("PLUGIN_REUSE_VALUES", "true")}, {{"--reuse-values"}}},
      {"timeout", {Env("PLUGIN_TIMEOUT", "300")}, {{"--timeout", "300s"}}},
      {"force_upgrade", {Env("PLUGIN_FORCE_UPGRADE", "true")}, {{h4 ? "--force-replace" : "--force"}}},
      {"atomic_upgrade", {Env("PLUGIN_ATOMIC_UPGRADE", "true")}, {{h4 ? "--rollback-on-failure" : "--atomic"}}},
      {"cleanup_failed_upgrade", {Env("PLUGIN_CLEANUP_FAILED_UPGRADE", "true")}, {{"--cleanup-on-fail"}}},
      {"string_values and values_files",
       {Env("PLUGIN_STRING_VALUES", "config.port=80"), Env("PLUGIN_VALUES_FILES", "greeting.yaml,other.yaml")},
       {{"--set-string", "config.port=80"}, {"--values", "greeting.yaml", "--values", "other.yaml"}}},
      {"debug", {Env("PLUGIN_DEBUG", "true")}, {{"--debug"}}},
      {"a client certificate", clientCert, {{"--cert-file"}, {"--key-file"}, {"--ca-file"}}},
  };
  // Gathers the settings and expected flags of all the options above, so an option added to the
  // table is covered by the combined run as well.
  Option all{"every option together", {}, {}};
  for (const Option& o : options) {
    all.env.insert(all.env.end(), o.env.begin(), o.env.end());
    all.flags.insert(all.flags.end(), o.flags.begin(), o.flags.end());
  }
  std::vector<Option> cases(std::begin(options), std::end(options));
  cases.push_back(all);
  for (const Option& c : cases) {
    SCOPED_TRACE(c.name);
    Options o = With(ClusterEnv("upgrade", c.env));
    SetKubeCertificate(o);
    o.workFiles = needsValuesChart();
    Outcome r = Run(o);
    expectNoFlagComplaint(r.err);
    // Helm went on to the cluster, or simulated the upgrade without one.
    if (r.exitStatus != 0) {
      EXPECT_THAT(r.err, HasSubstr("forbidden by the test probe"));
    }
    // After a failed atomic upgrade the plugin asks for the release's status.
    auto call = std::find_if(r.calls.rbegin(), r.calls.rend(), [](const sandbox::HelmCall& h) {
      return std::find(h.args.begin(), h.args.end(), "upgrade") != h.args.end();
    });
    ASSERT_TRUE(call != r.calls.rend());
    const std::vector<std::string>& upgrade = call->args;
    for (const std::vector<std::string>& flags : c.flags)
      EXPECT_TRUE(hasInOrder(upgrade, flags)) << flags[0] << " in " << ::testing::PrintToString(upgrade);
  }
}

// No chart is laid out, because an uninstall works on the release stored in the cluster. Helm
// looks that release up even in a dry run, so all three cases end at the probe's refusal.
TEST_P(ClusterTest, EveryUninstallOptionParsesWithoutAWarning) {
  // The first list spells out its type because the loop deduces the element type from it; the
  // other two are then converted.
  for (const std::vector<std::string>& env : {std::vector<std::string>{Env("PLUGIN_DRY_RUN", "true")},
                                              {Env("PLUGIN_KEEP_HISTORY", "true")},
                                              {Env("PLUGIN_DRY_RUN", "true"), Env("PLUGIN_KEEP_HISTORY", "true"),
                                               Env("PLUGIN_DEBUG", "true")}}) {
    SCOPED_TRACE(env.size());
    Options o = With(ClusterEnv("uninstall", env));
    SetKubeCertificate(o);
    Outcome r = Run(o);
    expectNoFlagComplaint(r.err);
    EXPECT_THAT(r.err, EndsWith("\nwhile executing *run.Uninstall step: exit status 1\n"));
    EXPECT_THAT(r.err, HasSubstr("forbidden by the test probe"));
    ASSERT_EQ(r.calls.size(), 1u);
  }
}

/// Runs against a chart repository on 127.0.0.1 that serves examples/common
/// over HTTPS to clients with a certificate the test CA signed; examples/hello
/// depends on it.
class RepositoryTest : public RealHelmTest {
 protected:
  // Packages the chart with the helm under test and serves the result. After a failed assertion in
  // SetUp, GoogleTest doesn't run the test body, so the tests can use the repository without
  // checking it again.
  void SetUp() override {
    RealHelmTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string dir = NewScratchFolder("repo");
    base::Status made = MakeChartRepo(helm_, {SourcePath("examples/common")}, dir);
    ASSERT_TRUE(made.ok()) << made.message();
    repo_.emplace(ServerOptions{.kind = "chart-repo", .clientCertificate = true, .root = dir});
    ASSERT_TRUE(repo_->Ok());
  }
  /// Settings for `mode` of examples/hello, copied to ./hello, with the
  /// repository registered as "common" and `extra`.
  Options Hello(const std::string& mode, std::vector<std::string> extra) const {
    // The source files are placed under "hello" in the work folder, which is why the chart is
    // given as ./hello. A dependency update writes into that copy and leaves the example itself
    // alone.
    extra.insert(extra.end(), {Env("PLUGIN_MODE", mode), Env("PLUGIN_CHART", "./hello"),
                               Env("PLUGIN_ADD_REPOS", "common=" + repo_->Url())});
    Options o = With(extra);
    o.workFiles = SourceFiles("examples/hello", "hello");
    return o;
  }
  /// The client certificate, its key and the CA, as three settings.
  static std::vector<std::string> CertAndKey(const std::string& ca = "ca.crt") {
    // The parameter changes only which CA the client trusts. With "other-ca.crt" the client still
    // presents a valid certificate, but it rejects the server's.
    const Certificates& certs = Certificates::Get();
    return {Env("PLUGIN_REPO_CERTIFICATE", certs.Base64("client.crt")),
            Env("PLUGIN_REPO_KEY", certs.Base64("client.key")), Env("PLUGIN_REPO_CA_CERTIFICATE", certs.Base64(ca))};
  }
  /// Whether the repository handed out `path` to the client certificate.
  bool Served(const std::string& path) const {
    // Reads the server's log from its start. Every handshake in it must have succeeded with the
    // client certificate, so one failed handshake earlier in the same test makes the result false,
    // whereas a single answer with status 200 is enough for the path.
    bool verified = true, served = false;
    for (const ServerEvent& e : repo_->Events()) {
      if (e.event == "handshake") verified &= e.Field("result") == "ok" && e.Field("peer") == "verdaline-client";
      if (e.event == "request" && e.Field("path") == path) served |= e.Field("status") == "200";
    }
    return verified && served;
  }

  std::optional<Server> repo_;
};

// Passes certificate and key once as two settings and once joined in one PEM, and expects the same
// three calls both times: adding the repository, updating the dependency and linting.
TEST_P(RepositoryTest, LintPullsTheDependencyWithTheClientCertificate) {
  const Certificates& certs = Certificates::Get();
  struct Case {
    std::string name;
    std::vector<std::string> certs;
    bool keyOfItsOwn;  ///< --key-file names another file than --cert-file
  } cases[] = {
      {"repo_certificate and repo_key", CertAndKey(), true},
      {"one PEM holding certificate and key",
       {Env("PLUGIN_REPO_CERTIFICATE", base::EncodeBase64(certs.Pem("client.crt") + certs.Pem("client.key"))),
        Env("PLUGIN_REPO_CA_CERTIFICATE", certs.Base64("ca.crt"))},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sb_.emplace();  // a /root of its own: helm keeps the repositories added there
    std::vector<std::string> env = c.certs;
    env.insert(env.end(), {Env("PLUGIN_UPDATE_DEPENDENCIES", "true"), Env("PLUGIN_LINT_STRICTLY", "true")});
    Outcome r = Run(Hello("lint", env));
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("1 chart(s) linted, 0 chart(s) failed"));
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.calls.size(), 3u);
    const std::vector<std::string>& add = r.calls[0].args;
    ASSERT_EQ(add.size(), 10u) << ::testing::PrintToString(add);
    // Elements 3, 5 and 7 are file paths chosen at run time and are left out of the comparison.
    // The size check before it makes these indexes valid.
    EXPECT_EQ((std::vector<std::string>{add[0], add[1], add[2], add[4], add[6], add[8], add[9]}),
              (std::vector<std::string>{"repo", "add", "--cert-file", "--key-file", "--ca-file", "common", repo_->Url()}));
    // --key-file is passed in both cases. With the joined PEM it must name the same file as
    // --cert-file, and with two settings a different one.
    EXPECT_EQ(add[5] != add[3], c.keyOfItsOwn);
    EXPECT_THAT(r.calls[1].args, ElementsAre("dependency", "update", "./hello"));
    EXPECT_THAT(r.calls[2].args, ElementsAre("lint", "--strict", "./hello"));
    EXPECT_TRUE(Served("/index.yaml"));
    EXPECT_TRUE(Served("/common-2.0.0.tgz"));
  }
}

TEST_P(RepositoryTest, UpgradeBuildsTheDependencyThroughTheCertificateBeforeReachingTheCluster) {
  Server probe({.kind = "api-probe"});
  std::vector<std::string> env = CertAndKey();
  env.insert(env.end(), {Env("PLUGIN_DEPENDENCIES_ACTION", "build"), Env("PLUGIN_RELEASE", "hello"),
                         Env("PLUGIN_NAMESPACE", "web"), Env("PLUGIN_KUBE_API_SERVER", probe.Url()),
                         Env("PLUGIN_KUBE_TOKEN", "t0ken"),
                         Env("PLUGIN_KUBE_CERTIFICATE", Certificates::Get().Base64("ca.crt"))});
  Outcome r = Run(Hello("upgrade", env));
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_THAT(r.err, HasSubstr("forbidden by the test probe"));
  EXPECT_THAT(r.err, EndsWith("\nwhile executing *run.Upgrade step: exit status 1\n"));
  // The last is `helm get manifest`, whose refusal leaves nothing more to say.
  ASSERT_EQ(r.calls.size(), 4u);
  EXPECT_THAT(r.calls[1].args, ElementsAre("--namespace", "web", "dependency", "build", "./hello"));
  const std::vector<std::string>& upgrade = r.calls[2].args;
  EXPECT_THAT(std::vector<std::string>(upgrade.end() - 2, upgrade.end()), ElementsAre("hello", "./hello"));
  EXPECT_TRUE(hasInOrder(upgrade, {"--cert-file", upgrade[5], "--key-file"})) << ::testing::PrintToString(upgrade);
  EXPECT_TRUE(Served("/common-2.0.0.tgz"));
  EXPECT_TRUE(sandbox::Inspect(sb_->Work() + "/hello/charts/common-2.0.0.tgz").exists);
}

// Covers a refusal from each side: with another CA helm rejects the server, and without a key the
// server rejects helm, which has no certificate to present.
TEST_P(RepositoryTest, AWrongCAOrAMissingKeyIsRefused) {
  const Certificates& certs = Certificates::Get();
  struct Case {
    std::string name;
    std::vector<std::string> certs;
    std::string helmSays;
    std::string warning;
  } cases[] = {
      {"another CA", CertAndKey("other-ca.crt"), "certificate signed by unknown authority", ""},
      {"a certificate without its key",
       {Env("PLUGIN_REPO_CERTIFICATE", certs.Base64("client.crt")),
        Env("PLUGIN_REPO_CA_CERTIFICATE", certs.Base64("ca.crt"))},
       "tls: certificate required",
       "Warning: repo_certificate is not used: it holds no private key, and repo_key is not set\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sb_.emplace();
    size_t seen = repo_->Events().size();
    Outcome r = Run(Hello("lint", c.certs));
    EXPECT_EQ(r.exitStatus, 1);
    // For the case without a warning the prefix is empty and matches any text, so the line has an
    // effect only in the second case.
    EXPECT_THAT(r.err, ::testing::StartsWith(c.warning));
    EXPECT_THAT(r.err, HasSubstr(c.helmSays));
    EXPECT_THAT(r.err, EndsWith("\nwhile executing *run.AddRepo step: exit status 1\n"));
    ASSERT_EQ(r.calls.size(), 1u);
    // An unusable certificate must not be passed at all: the flag appears once in the first case,
    // and not in the one where the plugin warns.
    EXPECT_EQ(std::count(r.calls[0].args.begin(), r.calls[0].args.end(), "--cert-file"), c.warning.empty() ? 1 : 0);
    std::vector<ServerEvent> events =
        repo_->EventsWhen([&](const std::vector<ServerEvent>& e) { return e.size() > seen; });
    ASSERT_GT(events.size(), seen);
    // All events of the run must be failed handshakes, which means that no request was let
    // through. The assertion before the loop makes sure that there is at least one to look at.
    for (size_t i = seen; i < events.size(); ++i) {
      EXPECT_EQ(events[i].event, "handshake");
      EXPECT_EQ(events[i].Field("result"), "failed");
    }
  }
}

class HelpTest : public RealHelmTest {};

// Compares help that was asked for with help as a fallback. Both print helm's text, but an unknown
// mode still has to end with exit status 1, so that a misspelled mode doesn't pass as a success.
TEST_P(HelpTest, ShowsHelmsOwnHelp) {
  Outcome asked = Run(With({Env("PLUGIN_MODE", "help")}));
  EXPECT_EQ(asked.exitStatus, 0) << asked.err;
  EXPECT_THAT(asked.out, HasSubstr("The Kubernetes package manager"));
  EXPECT_EQ(asked.err, "");

  Outcome fallback = Run(With({Env("PLUGIN_MODE", "deploy"), Env("DRONE_BUILD_EVENT", "cron")}));
  EXPECT_EQ(fallback.exitStatus, 1);
  EXPECT_THAT(fallback.out, HasSubstr("The Kubernetes package manager"));
  // The whole of standard error is compared, so the warning about the mode must come first, the
  // error last, and nothing else may be printed.
  EXPECT_EQ(fallback.err,
            "Warning: mode 'deploy' is none of upgrade, delete, uninstall, lint, help, diff; build event 'cron' chose help\n"
            "while executing *run.Help step: unknown command 'deploy'\n");
  ASSERT_EQ(fallback.calls.size(), 1u);
  EXPECT_THAT(fallback.calls[0].args, ElementsAre("help"));
}

// Each fixture of the file needs a line of its own here. A new one without it would have its tests
// defined but not run for any helm version.
INSTANTIATE_TEST_SUITE_P(RealHelm, LintTest, ::testing::ValuesIn(kHelmMajors), HelmName);
INSTANTIATE_TEST_SUITE_P(RealHelm, ClusterTest, ::testing::ValuesIn(kHelmMajors), HelmName);
INSTANTIATE_TEST_SUITE_P(RealHelm, RepositoryTest, ::testing::ValuesIn(kHelmMajors), HelmName);
INSTANTIATE_TEST_SUITE_P(RealHelm, HelpTest, ::testing::ValuesIn(kHelmMajors), HelmName);

}  // namespace
}  // namespace verdaline::realhelm
