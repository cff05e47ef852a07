// OCI registries with a real helm of each major version: logins to several
// registries, each with the password of the variable its entry names, and a
// registry that speaks plain HTTP (oci_plain_http), which only Helm 4's
// login can be told about. The registries are serve.py's, on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/base/base64.h"
#include "internal/base/file.h"
#include "test/real_helm.h"

namespace verdaline::realhelm {
namespace {

namespace fs = std::filesystem;
using sandbox::Env;
using sandbox::Options;
using sandbox::Outcome;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kFirstPassword = "first-pw-71c2-SECRET";
constexpr const char* kSecondPassword = "second-pw-0b9e-SECRET";

/// "Basic BASE64(user:password)".
std::string basicOf(const std::string& user, const std::string& password) {
  return "Basic " + base::EncodeBase64(user + ":" + password);
}

/// The requests a registry logged, as "METHOD PATH STATUS AUTHORIZATION".
std::vector<std::string> registryRequests(const std::vector<ServerEvent>& events) {
  std::vector<std::string> lines;
  for (const ServerEvent& e : events) {
    if (e.event == "request") {
      lines.push_back(e.Field("method") + " " + e.Field("path") + " " + e.Field("status") + " " +
                      e.Field("authorization"));
    }
  }
  return lines;
}

/// Charts "one" and "two" packaged into `root`, each a registry's repository charts/NAME.
class RegistriesTest : public RealHelmTest {
 protected:
  std::string Charts(const std::string& name) const {
    const std::string dir = NewScratchFolder("registry-charts"), root = NewScratchFolder("registry-" + name);
    fs::create_directories(dir + "/" + name);
    std::ofstream(dir + "/" + name + "/Chart.yaml") << "apiVersion: v2\nname: " << name << "\nversion: 0.1.0\n";
    EXPECT_TRUE(MakeChartRepo(helm_, {dir + "/" + name}, root).ok());
    return root;
  }
  /// Lint of a chart "c" that depends on `deps` (NAME and oci:// repository each), updated first.
  Options LintWith(const std::vector<std::pair<std::string, std::string>>& deps, std::vector<std::string> env) const {
    const Certificates& certs = Certificates::Get();
    env.insert(env.end(), {Env("PLUGIN_MODE", "lint"), Env("PLUGIN_CHART", "./c"),
                           Env("PLUGIN_UPDATE_DEPENDENCIES", "true"),
                           Env("PLUGIN_REPO_CA_CERTIFICATE", certs.Base64("ca.crt")),
                           Env("SSL_CERT_FILE", certs.Path("ca.crt"))});
    Options o = With(env);
    std::string chart = "apiVersion: v2\nname: c\nversion: 0.1.0\ndependencies:\n";
    for (const auto& [name, repository] : deps) {
      chart += "  - name: " + name + "\n    version: 0.1.0\n    repository: " + repository + "\n";
    }
    o.workFiles = {{"c/Chart.yaml", chart}};
    return o;
  }
};

// Helm 3 pulls from a registry on a loopback address over plain HTTP, and
// Helm 4 over HTTPS; the logins are the same for both.
TEST_P(RegistriesTest, EachRegistryOfTheListGetsItsOwnLogin) {
  Server first({.kind = "oci-registry", .tls = Major() >= 4, .root = Charts("one"),
                .args = {"--username", "bot", "--password", kFirstPassword}});
  Server second({.kind = "oci-registry", .tls = Major() >= 4, .root = Charts("two"),
                 .args = {"--username", "ci", "--password", kSecondPassword}});
  ASSERT_TRUE(first.Ok() && second.Ok());
  const std::string one = "127.0.0.1:" + std::to_string(first.Port());
  const std::string two = "127.0.0.1:" + std::to_string(second.Port());
  const std::vector<std::pair<std::string, std::string>> deps = {{"one", "oci://" + one + "/charts"},
                                                                 {"two", "oci://" + two + "/charts"}};
  const std::string list = one + "=bot:FIRST_REGISTRY_PW," + two + "=ci:PLUGIN_SECOND_PW";

  Outcome r = Expect(LintWith(deps, {Env("PLUGIN_OCI_REGISTRIES", list), Env("FIRST_REGISTRY_PW", kFirstPassword),
                                     Env("PLUGIN_SECOND_PW", kSecondPassword)}),
                     0);
  ASSERT_EQ(r.calls.size(), 4u);
  EXPECT_THAT(r.calls[0].args, ElementsAre("registry", "login", "--ca-file", r.calls[0].args[3], one, "--username",
                                           "bot", "--password-stdin"));
  EXPECT_EQ(r.calls[0].stdinData, kFirstPassword);
  EXPECT_THAT(r.calls[1].args, ElementsAre("registry", "login", "--ca-file", r.calls[1].args[3], two, "--username",
                                           "ci", "--password-stdin"));
  EXPECT_EQ(r.calls[1].stdinData, kSecondPassword);
  EXPECT_TRUE(fs::exists(sb_->Work() + "/c/charts/one-0.1.0.tgz"));
  EXPECT_TRUE(fs::exists(sb_->Work() + "/c/charts/two-0.1.0.tgz"));
  EXPECT_THAT(registryRequests(first.Events()), Contains(HasSubstr("/v2/charts/one/manifests/0.1.0 200 " +
                                                               basicOf("bot", kFirstPassword))));
  EXPECT_THAT(registryRequests(second.Events()), Contains(HasSubstr("/v2/charts/two/manifests/0.1.0 200 " +
                                                                basicOf("ci", kSecondPassword))));
  for (const char* pw : {kFirstPassword, kSecondPassword}) {
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(pw)));
    for (const sandbox::HelmCall& call : r.calls) EXPECT_THAT(::testing::PrintToString(call.args), Not(HasSubstr(pw)));
  }

  sb_.emplace();
  Outcome unset = Run(LintWith(deps, {Env("PLUGIN_OCI_REGISTRIES", list), Env("FIRST_REGISTRY_PW", kFirstPassword)}));
  EXPECT_EQ(unset.exitStatus, 1);
  EXPECT_THAT(unset.err, HasSubstr("oci_registries entry 2 (" + two +
                                   "): the variable it names for user ci holds no password"));
  EXPECT_THAT(unset.calls, ::testing::IsEmpty()) << "nothing runs";
}

// A registry without TLS. Helm 4 logs in and pulls over plain HTTP only when
// told; Helm 3's login cannot be told, so the run refuses before the login.
TEST_P(RegistriesTest, PlainHTTPReachesARegistryWithoutTLS) {
  Server registry({.kind = "oci-registry", .tls = false, .root = Charts("one"),
                   .args = {"--username", "bot", "--password", kFirstPassword}});
  ASSERT_TRUE(registry.Ok());
  const std::string host = "127.0.0.1:" + std::to_string(registry.Port());
  auto settings = [&](bool plain) {
    std::vector<std::string> env = {Env("PLUGIN_OCI_REGISTRY", host), Env("PLUGIN_OCI_USERNAME", "bot"),
                                    Env("PLUGIN_OCI_PASSWORD", kFirstPassword)};
    if (plain) env.push_back(Env("PLUGIN_OCI_PLAIN_HTTP", "true"));
    return LintWith({{"one", "oci://" + host + "/charts"}}, env);
  };
  if (Major() < 4) {
    Outcome r = Expect(settings(true), 1);
    EXPECT_THAT(r.err, HasSubstr("oci_plain_http needs Helm 4 to log in to " + host +
                                 ": the registry login of Helm 3 has no --plain-http"));
    ASSERT_EQ(r.calls.size(), 1u) << "helm was asked its version, and nothing else";
    EXPECT_EQ(r.calls[0].args[0], "version");
    return;
  }
  Outcome r = Expect(settings(true), 0);
  ASSERT_EQ(r.calls.size(), 4u) << "the version, the login, the update and the lint";
  EXPECT_EQ(r.calls[0].args[0], "version");
  EXPECT_EQ(r.calls[1].args.back(), "--plain-http");
  EXPECT_THAT(r.calls[2].args, ElementsAre("dependency", "update", "--plain-http", "./c"));
  EXPECT_TRUE(fs::exists(sb_->Work() + "/c/charts/one-0.1.0.tgz"));

  sb_.emplace();
  Outcome tls = Run(settings(false));
  EXPECT_EQ(tls.exitStatus, 1);
  EXPECT_THAT(tls.err, HasSubstr("https://" + host + "/v2/"));
  EXPECT_THAT(tls.err, HasSubstr("while executing *run.RegistryLogin step: exit status 1"));
}

INSTANTIATE_TEST_SUITE_P(RealHelm, RegistriesTest, ::testing::ValuesIn(kHelmMajors), HelmName);

}  // namespace
}  // namespace verdaline::realhelm
