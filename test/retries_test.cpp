// Retries with a real helm of each major: loopback servers that fail their
// first requests, and the test cluster refusing an upgrade's first request,
// before or after helm writes the new revision.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "test/cluster.h"
#include "test/real_helm.h"

namespace verdaline::realhelm {
namespace {

namespace fs = std::filesystem;
using sandbox::Env;
using sandbox::Options;
using sandbox::Outcome;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

/// "METHOD PATH STATUS" of each request a server logged.
std::vector<std::string> requestLines(const std::vector<ServerEvent>& events) {
  std::vector<std::string> lines;
  for (const ServerEvent& e : events) {
    if (e.event == "request") lines.push_back(e.Field("method") + " " + e.Field("path") + " " + e.Field("status"));
  }
  return lines;
}

/// The lines of `text` that hold `part`.
std::vector<std::string> linesHolding(const std::string& text, const std::string& part) {
  std::vector<std::string> found;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.find(part) != std::string::npos) found.push_back(line);
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return found;
}

/// The subcommand of each helm call, after the global flags: "repo add",
/// "dependency update", "registry login", "get metadata", or one word.
std::vector<std::string> helmCommands(const Outcome& r) {
  std::vector<std::string> out;
  for (const sandbox::HelmCall& call : r.calls) {
    size_t i = 0;
    while (i < call.args.size() && call.args[i].starts_with("--")) i += call.args[i] == "--debug" ? 1 : 2;
    std::string command = i < call.args.size() ? call.args[i] : "";
    const bool twoWords = command == "repo" || command == "dependency" || command == "registry" || command == "get";
    if (twoWords && i + 1 < call.args.size()) command += " " + call.args[i + 1];
    out.push_back(command);
  }
  return out;
}

class RetriesTest : public RealHelmTest {
 protected:
  /// A folder of this test program's scratch space, fresh for each major.
  std::string Folder(const std::string& name) const {
    std::string dir = ScratchDir() + "/retries-" + name + "-" + std::to_string(Major());
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
  }
  /// A chart repository that serves the chart "dep" and refuses its first `fails` requests.
  std::unique_ptr<Server> Repository(int fails, bool tls = true) const {
    const std::string charts = Folder("charts");
    fs::create_directories(charts + "/dep");
    std::ofstream(charts + "/dep/Chart.yaml") << "apiVersion: v2\nname: dep\nversion: 0.1.0\n";
    const std::string root = Folder("repo-" + std::to_string(fails) + (tls ? "-tls" : ""));
    EXPECT_TRUE(MakeChartRepo(helm_, {charts + "/dep"}, root).ok());
    return std::make_unique<Server>(
        ServerOptions{.kind = "chart-repo", .tls = tls, .root = root, .args = {"--fail-first", std::to_string(fails)}});
  }
  /// Lint mode for a chart "c" that depends on `repository`'s "dep", with `extra`.
  Options Lint(const std::string& repository, std::vector<std::string> extra) const {
    extra.insert(extra.end(), {Env("PLUGIN_MODE", "lint"), Env("PLUGIN_CHART", "./c"), Env("PLUGIN_RETRY_DELAY", "0s")});
    Options o = With(extra);
    o.workFiles = {{"c/Chart.yaml", "apiVersion: v2\nname: c\nversion: 0.1.0\ndependencies:\n  - name: dep\n"
                                    "    version: 0.1.0\n    repository: \"" + repository + "\"\n"}};
    return o;
  }
};

TEST_P(RetriesTest, ARepositoryThatFailsItsFirstRequestsIsAddedOnTheThirdTry) {
  std::unique_ptr<Server> repo = Repository(2);
  ASSERT_TRUE(repo->Ok());
  Outcome r = Expect(Lint("@dep", {Env("PLUGIN_ADD_REPOS", "dep=" + repo->Url()), Env("PLUGIN_RETRIES", "3"),
                                   Env("PLUGIN_UPDATE_DEPENDENCIES", "true"),
                                   Env("PLUGIN_REPO_CA_CERTIFICATE", Certificates::Get().Base64("ca.crt"))}),
                     0);
  EXPECT_THAT(helmCommands(r), ElementsAre("repo add", "repo add", "repo add", "dependency update", "lint"));
  EXPECT_EQ(r.calls[1].args, r.calls[0].args);
  EXPECT_EQ(r.calls[2].args, r.calls[0].args);
  std::vector<std::string> lines = linesHolding(r.err, "helm repo add dep: attempt ");
  ASSERT_EQ(lines.size(), 2u) << r.err;
  EXPECT_THAT(lines[0], ::testing::StartsWith("helm repo add dep: attempt 1 of 4 failed: Error: "));
  EXPECT_THAT(lines[0], HasSubstr("503 Service Unavailable"));
  EXPECT_THAT(lines[0], EndsWith("; retrying in 0s"));
  EXPECT_THAT(lines[1], ::testing::StartsWith("helm repo add dep: attempt 2 of 4 failed: Error: "));
  std::vector<std::string> requests = requestLines(repo->Events());
  ASSERT_GE(requests.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(requests.begin(), requests.begin() + 3),
              ElementsAre("GET /index.yaml 503", "GET /index.yaml 503", "GET /index.yaml 200"));
  // helm's own error reaches the log through the tee, before each line.
  EXPECT_LT(r.err.find("503"), r.err.find(lines[0]));
  EXPECT_EQ(r.calls[0].stderrKind, "pipe") << "with retries helm's standard error passes through the plugin";
}

TEST_P(RetriesTest, TooFewRetriesFailWithHelmsErrorAndWithoutRetriesNothingIsTriedAgain) {
  struct Case {
    const char* retries;
    size_t tries;
  } cases[] = {{"1", 2}, {"", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retries);
    std::unique_ptr<Server> repo = Repository(2);
    ASSERT_TRUE(repo->Ok());
    Outcome r = Expect(Lint("@dep", {Env("PLUGIN_ADD_REPOS", "dep=" + repo->Url()), Env("PLUGIN_RETRIES", c.retries),
                                     Env("PLUGIN_REPO_CA_CERTIFICATE", Certificates::Get().Base64("ca.crt"))}),
                       1);
    EXPECT_EQ(r.calls.size(), c.tries);
    EXPECT_EQ(linesHolding(r.err, ": attempt ").size(), c.tries - 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("503 Service Unavailable"));
    EXPECT_THAT(r.err, EndsWith("\nwhile executing *run.AddRepo step: exit status 1\n"));
    if (c.tries == 1) {
      EXPECT_TRUE(r.calls[0].stderrShared) << "without retries helm writes to the plugin's own stderr";
    }
  }
}

// The dependency update fetches from the repository the chart names, with no
// repository added first; the server speaks plain HTTP, as no certificate
// option reaches that step.
TEST_P(RetriesTest, ADependencyUpdateThatFailsIsTriedAgain) {
  std::unique_ptr<Server> repo = Repository(1, false);
  ASSERT_TRUE(repo->Ok());
  Outcome r = Expect(Lint(repo->Url(), {Env("PLUGIN_UPDATE_DEPENDENCIES", "true"), Env("PLUGIN_RETRIES", "2")}), 0);
  EXPECT_THAT(helmCommands(r), ElementsAre("dependency update", "dependency update", "lint"));
  std::vector<std::string> lines = linesHolding(r.err, "helm dependency update: attempt ");
  ASSERT_EQ(lines.size(), 1u) << r.err;
  // helm warns of the refused index, then fails for want of it.
  EXPECT_THAT(lines[0], ::testing::StartsWith("helm dependency update: attempt 1 of 3 failed: Error: "));
  EXPECT_THAT(lines[0], EndsWith("; retrying in 0s"));
  EXPECT_EQ(requestLines(repo->Events()).front(), "GET /index.yaml 503");
  EXPECT_TRUE(fs::exists(sb_->Work() + "/c/charts/dep-0.1.0.tgz")) << "the dependency was fetched";
}

// helm's OCI client retries a 503 by itself and takes a failed probe of the
// registry for one that wants credentials, so the registry refuses the
// probe and the login that follows it with 403.
TEST_P(RetriesTest, ARegistryLoginThatFailsIsTriedAgain) {
  Server registry({.kind = "oci-registry", .args = {"--username", "bot", "--password", "oci-pw-SECRET",
                                                    "--fail-first", "2", "--fail-status", "403"}});
  ASSERT_TRUE(registry.Ok());
  Options o = With({Env("PLUGIN_MODE", "lint"), Env("PLUGIN_CHART", "./c"), Env("PLUGIN_RETRIES", "1"),
                    Env("PLUGIN_RETRY_DELAY", "10ms"),
                    Env("PLUGIN_OCI_REGISTRY", "127.0.0.1:" + std::to_string(registry.Port())),
                    Env("PLUGIN_OCI_USERNAME", "bot"), Env("PLUGIN_OCI_PASSWORD", "oci-pw-SECRET"),
                    Env("PLUGIN_REPO_CA_CERTIFICATE", Certificates::Get().Base64("ca.crt"))});
  o.workFiles = {{"c/Chart.yaml", "apiVersion: v2\nname: c\nversion: 0.1.0\n"}};
  Outcome r = Expect(o, 0);
  EXPECT_THAT(helmCommands(r), ElementsAre("registry login", "registry login", "lint"));
  EXPECT_EQ(r.calls[1].stdinData, "oci-pw-SECRET") << "the second try is fed the password too";
  std::vector<std::string> lines = linesHolding(r.err, ": attempt ");
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_THAT(lines[0], ::testing::StartsWith("helm registry login 127.0.0.1:"));
  EXPECT_THAT(lines[0], EndsWith("; retrying in 10ms"));
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("oci-pw-SECRET")));
  EXPECT_EQ(requestLines(registry.Events()).front(), "GET /v2/ 403");
}

INSTANTIATE_TEST_SUITE_P(RealHelm, RetriesTest, ::testing::ValuesIn(kHelmMajors), HelmName);

/// A chart "c" of one ConfigMap REL-c whose data is the value `greeting`.
std::map<std::string, std::string> greetingChart() {
  return {{"c/Chart.yaml", "apiVersion: v2\nname: c\nversion: 0.1.0\n"},
          {"c/templates/config.yaml", "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: {{ .Release.Name }}-c\n"
                                      "data:\n  greeting: {{ .Values.greeting | default \"hello\" | quote }}\n"}};
}

/// Upgrades in a fresh test cluster of their own, in which the namespace "prod" exists.
class UpgradeRetriesTest : public ProdClusterTest {
 protected:
  Options Upgrade(std::vector<std::string> extra) const {
    extra.insert(extra.end(), {Env("PLUGIN_MODE", "upgrade"), Env("PLUGIN_CHART", "./c"), Env("PLUGIN_RELEASE", "rel"),
                               Env("PLUGIN_NAMESPACE", "prod"), Env("PLUGIN_RETRY_DELAY", "0s")});
    Options o = With(cluster_->Settings(extra));
    o.workFiles = greetingChart();
    return o;
  }
  std::string Greeting() const {
    std::optional<ServerEvent> cm = cluster_->Object("configmaps", "prod", "rel-c");
    return cm ? cm->Field("data.greeting") : "(absent)";
  }

};

// The release's record is the first thing an install or upgrade writes: a
// Secret of helm's, created with POST.
constexpr const char* kRefuseRecord = "method=POST&path=/namespaces/prod/secrets&status=500&message=etcd%20is%20down";

TEST_P(UpgradeRetriesTest, AnInstallAndAnUpgradeThatTheClusterRefusedBeforeARevisionAreTriedAgain) {
  cluster_->Fault(std::string(kRefuseRecord) + "&times=2");
  Outcome r = Expect(Upgrade({Env("PLUGIN_RETRIES", "2")}), 0);
  EXPECT_THAT(helmCommands(r), ElementsAre("status", "upgrade", "status", "upgrade", "status", "upgrade"));
  EXPECT_THAT(ReleaseStates(cluster_->Releases("prod", "rel")), ElementsAre("1:deployed"));
  std::vector<std::string> lines = linesHolding(r.err, "helm upgrade rel: attempt ");
  ASSERT_EQ(lines.size(), 2u) << r.err;
  EXPECT_THAT(lines[0], ::testing::StartsWith("helm upgrade rel: attempt 1 of 3 failed: Error: "));
  EXPECT_THAT(lines[0], HasSubstr("etcd is down"));
  EXPECT_THAT(lines[0], EndsWith("; retrying in 0s"));

  cluster_->Fault(std::string(kRefuseRecord) + "&times=1");
  r = Expect(Upgrade({Env("PLUGIN_RETRIES", "1"), Env("PLUGIN_VALUES", "greeting=hi")}), 0);
  EXPECT_THAT(helmCommands(r), ElementsAre("status", "upgrade", "status", "upgrade"));
  EXPECT_THAT(ReleaseStates(cluster_->Releases("prod", "rel")), ElementsAre("1:superseded", "2:deployed"));
  EXPECT_EQ(Greeting(), "hi");
}

TEST_P(UpgradeRetriesTest, AnUpgradeThatFailedAfterWritingItsRevisionIsNotTriedAgain) {
  Expect(Upgrade({}), 0);
  // The changed ConfigMap is patched after the new revision is recorded
  // (Helm 3 with a merge patch, Helm 4 with server-side apply).
  cluster_->Fault("method=PATCH&path=/configmaps/rel-c&status=500&message=etcd%20is%20down&times=1");
  Outcome r = Expect(Upgrade({Env("PLUGIN_RETRIES", "3"), Env("PLUGIN_VALUES", "greeting=hi")}), 1);
  // After the one try, the release's objects are read for an account of the failure.
  EXPECT_THAT(helmCommands(r), ElementsAre("status", "upgrade", "status", "get manifest", "get hooks"));
  EXPECT_THAT(ReleaseStates(cluster_->Releases("prod", "rel")), ElementsAre("1:deployed", "2:failed"));
  std::vector<std::string> lines = linesHolding(r.err, "helm upgrade rel: attempt ");
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_THAT(lines[0], HasSubstr("etcd is down"));
  EXPECT_THAT(lines[0], EndsWith("; not retried: it wrote revision 2 (failed)"));
  EXPECT_THAT(r.err, EndsWith("\nwhile executing *run.Upgrade step: exit status 1\n"));
  EXPECT_EQ(Greeting(), "hello") << "the fault was for one request, which a retry would have passed";
}

TEST_P(UpgradeRetriesTest, ACancelledRunIsNeverTriedAgain) {
  // helm waits on the cluster before it has written anything, and is cancelled there.
  cluster_->Fault(std::string(kRefuseRecord) + "&delay=5&times=1");
  sandbox::Sandbox::Running run = sb_->Start(Upgrade({Env("PLUGIN_RETRIES", "3")}));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (cluster_->FaultsMet().empty() && std::chrono::steady_clock::now() < deadline && !run.Ended())
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(cluster_->FaultsMet().empty()) << "helm never reached the cluster's fault";
  run.Signal(SIGTERM);
  Outcome r = run.Wait();
  EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
  EXPECT_THAT(helmCommands(r), ElementsAre("status", "upgrade")) << "no status read, no second try";
  EXPECT_THAT(linesHolding(r.err, ": attempt "), ::testing::IsEmpty()) << r.err;
  EXPECT_THAT(cluster_->Releases("prod", "rel"), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(RealHelm, UpgradeRetriesTest, ::testing::ValuesIn(kHelmMajors), HelmName);

}  // namespace
}  // namespace verdaline::realhelm
