// Private chart sources with a real helm behind /usr/bin/helm, once with each
// major version: a chart repository that asks for HTTP Basic credentials and
// the login handshake of an OCI registry, both on loopback servers. The
// passwords must reach helm on its standard input and nowhere else.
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
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The two user names and the two passwords all differ, so a header or a file that holds one of
// them tells which login it came from. PrivateChartsTest searches for both passwords after a run,
// whichever one the run was given.
constexpr const char* kRepoUser = "alice";
constexpr const char* kRepoPassword = "repo-pw-8d41-SECRET";
constexpr const char* kOciUser = "bot";
constexpr const char* kOciPassword = "oci-pw-2e90-SECRET";

// Builds the whole Authorization value of HTTP Basic, so that tests can compare a logged header
// exactly. The user and password are joined by a colon and then encoded: "a" and "b" give "a:b"
// and so "Basic YTpi".
std::string basicAuth(const std::string& user, const std::string& password) {
  return "Basic " + base::EncodeBase64(user + ":" + password);
}

/// The files under `dirs` (recursively) whose bytes contain `text`.
std::vector<std::string> filesHolding(const std::vector<std::string>& dirs, const std::string& text) {
  std::vector<std::string> found;
  for (const std::string& dir : dirs) {
    std::error_code ec;
    // The error_code overloads keep the walk from throwing when a folder can't be opened or read
    // further. An error ends the walk of that folder, and the outer loop goes on with the next
    // one.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      base::Result<std::string> bytes = base::ReadFile(it->path().string());
      if (bytes.ok() && bytes->find(text) != std::string::npos) found.push_back(it->path().string());
    }
  }
  return found;
}

/// The requests a server logged, as "METHOD PATH STATUS AUTHORIZATION".
std::vector<std::string> requestsOf(const std::vector<ServerEvent>& events) {
  std::vector<std::string> lines;
  for (const ServerEvent& e : events) {
    // Handshakes and other events are dropped, so a count or an index taken from this list is
    // valid for this list alone and not for the raw events of the server.
    if (e.event != "request") continue;
    // The authorization comes last, after a space that is there even when the request carried
    // none. A line for such a request therefore ends in a blank, as in "GET /v2/ 401 ", and the
    // expectations below rely on that blank.
    lines.push_back(e.Field("method") + " " + e.Field("path") + " " + e.Field("status") + " " + e.Field("authorization"));
  }
  return lines;
}

// Fixture for the private sources. RunFresh replaces the sandbox, and the password check and the
// tests then look into the current one, so files of a run have to be examined before the next
// RunFresh.
class PrivateChartsTest : public RealHelmTest {
 protected:
  /// A fresh sandbox, so that helm remembers no repository or login of an
  /// earlier run.
  Outcome RunFresh(const Options& o) {
    // This destroys the previous sandbox with its files. Paths taken from sb_ before the call are
    // stale afterwards.
    sb_.emplace();
    Options fresh = o;
    for (std::string& e : fresh.env) {
      // The caller built its options while the previous sandbox was still in place, so a TMPDIR
      // entry among them names a folder that is gone. The prefix includes the equals sign, so that
      // a longer variable name doesn't match.
      if (e.rfind("TMPDIR=", 0) == 0) e = Env("TMPDIR", sb_->Tmp());
    }
    return Run(fresh);
  }
  /// Checks that neither password is in an argument list, the plugin's
  /// output, or a file of the sandbox, except the repository password in
  /// `repoPasswordFiles` (relative to the sandbox's /root).
  void ExpectPasswordsOnlyOnStdin(const Outcome& r, const std::vector<std::string>& repoPasswordFiles = {}) {
    for (const char* pw : {kRepoPassword, kOciPassword}) {
      EXPECT_THAT(r.out, Not(HasSubstr(pw)));
      EXPECT_THAT(r.err, Not(HasSubstr(pw)));
      for (const sandbox::HelmCall& call : r.calls) {
        // The argument list is printed into one string, so a password is also found when it is
        // only a part of an argument, for example inside a URL.
        EXPECT_THAT(::testing::PrintToString(call.args), Not(HasSubstr(pw)));
      }
      std::vector<std::string> want;
      // This compares pointers, not text. It works because the loop takes its values from the same
      // two constants; a copy of the password in another buffer wouldn't be equal.
      if (pw == kRepoPassword) {
        for (const std::string& rel : repoPasswordFiles) want.push_back(sb_->Root() + "/" + rel);
      }
      // The lists must be equal, so the check fails in both directions: when a password turns up
      // in an unexpected file, and when an exempted file doesn't hold it. The order counts as
      // well, which matters once more than one file is exempted, since a directory walk has no
      // fixed order.
      EXPECT_EQ(filesHolding({sb_->Root(), sb_->Tmp(), sb_->Work()}, pw), want) << "the files that hold " << pw;
    }
  }
  /// A folder of this test program's scratch space.
  std::string Folder(const std::string& name) const {
    // The major version is part of the name, so the runs for different helm versions don't share a
    // folder. The same name gives the same path within a test, which lets a test fill a folder and
    // later pass it to a server by name.
    std::string dir = ScratchDir() + "/private-" + name + "-" + std::to_string(Major());
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
  }
};

// helm's own store: `helm repo add` keeps the password of a repository in its
// repositories file, in the clear; it is helm's file, not one the plugin writes.
constexpr const char* kHelmRepositories = ".config/helm/repositories.yaml";

// Runs lint with two repositories registered, first with the right credentials and then twice with
// bad ones. The server logs show what helm sent to whom, and the recorded calls show how the
// plugin handed the password over.
TEST_P(PrivateChartsTest, BasicAuthRepositoryGetsItsCredentialsAndNoOtherDoes) {
  // A chart "dep" in both repositories, and a chart "c" that depends on the
  // one from the private repository, so that the dependency update fetches
  // the archive with the credentials helm keeps.
  const std::string charts = Folder("charts");
  fs::create_directories(charts + "/dep");
  // The temporary stream is closed at the end of the statement, so the chart file is complete on
  // disk before helm packages the folder in the next step.
  std::ofstream(charts + "/dep/Chart.yaml") << "apiVersion: v2\nname: dep\nversion: 0.1.0\n";
  ASSERT_TRUE(MakeChartRepo(helm_, {charts + "/dep"}, Folder("priv")).ok());
  ASSERT_TRUE(MakeChartRepo(helm_, {charts + "/dep"}, Folder("pub")).ok());
  Server priv({.kind = "basic-chart-repo", .root = Folder("priv"),
               .args = {"--username", kRepoUser, "--password", kRepoPassword}});
  Server pub({.kind = "chart-repo", .root = Folder("pub")});
  ASSERT_TRUE(priv.Ok() && pub.Ok());

  const Certificates& certs = Certificates::Get();
  // Builds the options for one run from the settings that differ between the cases. Lint mode
  // needs no cluster, and the "@priv" alias in the chart ties the dependency to the repository
  // registered under that name.
  auto settings = [&](std::vector<std::string> extra) {
    extra.insert(extra.end(), {Env("PLUGIN_MODE", "lint"), Env("PLUGIN_CHART", "./c"), Env("PLUGIN_DEBUG", "true"),
                               Env("PLUGIN_ADD_REPOS", "priv=" + priv.Url() + ",pub=" + pub.Url()),
                               Env("PLUGIN_REPO_CA_CERTIFICATE", certs.Base64("ca.crt")),
                               Env("PLUGIN_UPDATE_DEPENDENCIES", "true")});
    Options o = With(extra);
    o.workFiles = {{"c/Chart.yaml", "apiVersion: v2\nname: c\nversion: 0.1.0\ndependencies:\n  - name: dep\n"
                                    "    version: 0.1.0\n    repository: \"@priv\"\n"}};
    return o;
  };
  const std::string right = basicAuth(kRepoUser, kRepoPassword);

  {
    SCOPED_TRACE("with the right credentials");
    // The servers live through all the cases and their logs keep growing, so the count before the
    // run marks where its own requests begin.
    size_t seenPriv = requestsOf(priv.Events()).size(), seenPub = requestsOf(pub.Events()).size();
    Outcome r = RunFresh(settings({Env("PLUGIN_REPO_PRIV_USERNAME", kRepoUser),
                                   Env("PLUGIN_REPO_PRIV_PASSWORD", kRepoPassword)}));
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    // Two repositories are added, then the dependency is updated and the chart linted, which makes
    // four calls.
    ASSERT_EQ(r.calls.size(), 4u);
    // The path of the CA file is chosen at run time, so element 7 is matched against itself: its
    // place after --ca-file is checked, but not its value.
    EXPECT_THAT(r.calls[0].args, ElementsAre("--debug", "repo", "add", "--username", kRepoUser, "--password-stdin",
                                             "--ca-file", r.calls[0].args[7], "priv", priv.Url()));
    // The comparison is exact, so a line break added after the password would fail it too.
    EXPECT_EQ(r.calls[0].stdinData, kRepoPassword);
    for (size_t i = 1; i < r.calls.size(); ++i) EXPECT_TRUE(r.calls[i].stdinIsDevNull) << i;
    EXPECT_TRUE(fs::exists(sb_->Work() + "/c/charts/dep-0.1.0.tgz")) << "the dependency was fetched";

    std::vector<std::string> privRequests = requestsOf(priv.Events());
    privRequests.erase(privRequests.begin(), privRequests.begin() + static_cast<long>(seenPriv));
    ASSERT_THAT(privRequests, Not(IsEmpty()));
    for (const std::string& line : privRequests) {
      // A line ending in status 200 and the full header also rules out a first attempt without
      // credentials that the server answers with 401. The registry login below does begin with
      // such an attempt.
      EXPECT_THAT(line, EndsWith(" 200 " + right)) << "every request to the private repository carries the credentials";
    }
    EXPECT_THAT(privRequests, ::testing::Contains(HasSubstr("GET /dep-0.1.0.tgz 200")));
    std::vector<std::string> pubRequests = requestsOf(pub.Events());
    pubRequests.erase(pubRequests.begin(), pubRequests.begin() + static_cast<long>(seenPub));
    ASSERT_THAT(pubRequests, Not(IsEmpty()));
    // Nothing may follow the blank after the status, which means that the request had no
    // Authorization header.
    for (const std::string& line : pubRequests) EXPECT_THAT(line, EndsWith(" 200 ")) << "no credentials elsewhere";
    ExpectPasswordsOnlyOnStdin(r, {kHelmRepositories});
  }

  // One failing run: the settings it adds and the header the server should then have logged. The
  // second case gives its password without the PLUGIN_ prefix, and the expected header shows that
  // this spelling is taken as well.
  struct Failing {
    const char* what;
    std::vector<std::string> env;
    std::string authorization;
  } failing[] = {
      {"without credentials", {}, ""},
      {"with a wrong password",
       {Env("PLUGIN_REPO_PRIV_USERNAME", kRepoUser), Env("REPO_PRIV_PASSWORD", "wrong-password")},
       basicAuth(kRepoUser, "wrong-password")},
  };
  for (const Failing& f : failing) {
    SCOPED_TRACE(f.what);
    size_t seen = requestsOf(priv.Events()).size();
    Outcome r = RunFresh(settings(f.env));
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_THAT(r.err, HasSubstr("401 Unauthorized"));
    EXPECT_THAT(r.err, EndsWith("\nwhile executing *run.AddRepo step: exit status 1\n"));
    // The private repository is listed first, so its refusal ends the run before the second one is
    // added, and before the dependency update and the lint.
    ASSERT_EQ(r.calls.size(), 1u);
    std::vector<std::string> requests = requestsOf(priv.Events());
    ASSERT_GT(requests.size(), seen);
    EXPECT_EQ(requests.back(), "GET /index.yaml 401 " + f.authorization);
    ExpectPasswordsOnlyOnStdin(r);
  }
}

// Checks the login against a registry that wants Basic credentials: the right password, a wrong
// one, a registry that also demands a client certificate, and on Helm 4 a missing CA.
TEST_P(PrivateChartsTest, RegistryLoginAnswersTheBasicChallenge) {
  Server registry({.kind = "oci-registry", .args = {"--username", kOciUser, "--password", kOciPassword}});
  ASSERT_TRUE(registry.Ok());
  // The registry is named by host and port without a scheme, which is the form that helm registry
  // login takes.
  const std::string host = "127.0.0.1:" + std::to_string(registry.Port());
  const Certificates& certs = Certificates::Get();
  auto settings = [&](const std::string& password, bool ca, std::vector<std::string> env) {
    env.insert(env.end(), {Env("PLUGIN_MODE", "lint"), Env("PLUGIN_CHART", "./c"), Env("PLUGIN_DEBUG", "true"),
                           Env("PLUGIN_OCI_USERNAME", kOciUser), Env("PLUGIN_OCI_PASSWORD", password)});
    if (ca) env.push_back(Env("PLUGIN_REPO_CA_CERTIFICATE", certs.Base64("ca.crt")));
    Options o = With(env);
    o.workFiles = {{"c/Chart.yaml", "apiVersion: v2\nname: c\nversion: 0.1.0\n"}};
    return o;
  };

  {
    SCOPED_TRACE("the right password");
    size_t seen = requestsOf(registry.Events()).size();
    Outcome r = RunFresh(settings(kOciPassword, true, {Env("PLUGIN_OCI_REGISTRY", host)}));
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_THAT(r.out + r.err, HasSubstr("Login Succeeded"));
    ASSERT_EQ(r.calls.size(), 2u);
    const std::vector<std::string>& login = r.calls[0].args;
    EXPECT_THAT(login, ElementsAre("--debug", "registry", "login", "--ca-file", login[4], host, "--username",
                                   kOciUser, "--password-stdin"));
    EXPECT_EQ(r.calls[0].stdinData, kOciPassword);
    EXPECT_TRUE(r.calls[1].stdinIsDevNull);
    std::vector<std::string> requests = requestsOf(registry.Events());
    requests.erase(requests.begin(), requests.begin() + static_cast<long>(seen));
    ASSERT_THAT(requests, Not(IsEmpty()));
    // The client first asks without credentials, is answered with 401 and then repeats the request
    // with the Basic header. That is why the first and the last request are checked and not each
    // one.
    EXPECT_EQ(requests.front(), "GET /v2/ 401 ");
    EXPECT_EQ(requests.back(), "GET /v2/ 200 " + basicAuth(kOciUser, kOciPassword));
    // helm keeps the login, Base64-encoded, for the later steps.
    base::Result<std::string> stored = base::ReadFile(sb_->Root() + "/.config/helm/registry/config.json");
    ASSERT_TRUE(stored.ok()) << stored.status().message();
    EXPECT_THAT(*stored, HasSubstr(base::EncodeBase64(std::string(kOciUser) + ":" + kOciPassword)));
    // No file is exempted here although helm stored the login: its config file holds user and
    // password in Base64, so the plain text of the password isn't in it.
    ExpectPasswordsOnlyOnStdin(r);
  }
  {
    SCOPED_TRACE("a wrong password");
    Outcome r = RunFresh(settings("wrong-password", true, {Env("PLUGIN_OCI_REGISTRY", host)}));
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_THAT(r.err, HasSubstr("401"));
    EXPECT_THAT(r.err, EndsWith("\nwhile executing *run.RegistryLogin step: exit status 1\n"));
    EXPECT_EQ(r.calls.size(), 1u) << "no step after a failed login";
    EXPECT_EQ(requestsOf(registry.Events()).back(), "GET /v2/ 401 " + basicAuth(kOciUser, "wrong-password"));
    ExpectPasswordsOnlyOnStdin(r);
  }
  {
    SCOPED_TRACE("a registry that asks for a client certificate");
    // This server is new, so its log needs no offset. Its first event is the TLS handshake, whose
    // peer is the name in the client certificate; the Basic login comes on top of that.
    Server strict({.kind = "oci-registry", .clientCertificate = true,
                   .args = {"--username", kOciUser, "--password", kOciPassword}});
    ASSERT_TRUE(strict.Ok());
    const std::string strictHost = "127.0.0.1:" + std::to_string(strict.Port());
    Outcome r = RunFresh(settings(kOciPassword, true,
                                  {Env("PLUGIN_OCI_REGISTRY", strictHost),
                                   Env("PLUGIN_REPO_CERTIFICATE", certs.Base64("client.crt")),
                                   Env("PLUGIN_REPO_KEY", certs.Base64("client.key"))}));
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_THAT(r.calls[0].args, ::testing::Contains("--key-file"));
    std::vector<ServerEvent> events = strict.Events();
    ASSERT_THAT(events, Not(IsEmpty()));
    EXPECT_EQ(events.front().Field("peer"), "verdaline-client");
    EXPECT_EQ(requestsOf(events).back(), "GET /v2/ 200 " + basicAuth(kOciUser, kOciPassword));
  }
  if (Major() >= 4) {
    // Helm 3 does not verify a registry on a loopback address; Helm 4 does,
    // and trusts it only through the CA file the plugin passes.
    SCOPED_TRACE("no CA certificate");
    Outcome r = RunFresh(settings(kOciPassword, false, {Env("PLUGIN_OCI_REGISTRY", host)}));
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_THAT(r.err, HasSubstr("certificate signed by unknown authority"));
  }
}

// The login is what lets a later step reach the registry: an oci://
// dependency comes through `dependency update` with the credentials helm kept.
// Helm 3 speaks plain HTTP to a registry on a loopback address when it pulls,
// so its registry is plain HTTP here; Helm 4 speaks HTTPS, and the dependency
// step, which gets no certificate options, trusts the test CA through
// SSL_CERT_FILE.
TEST_P(PrivateChartsTest, OciDependencyComesThroughTheLogin) {
  // The folder names differ from those of the repository test above, so the two tests don't write
  // into each other's charts when they run in one program.
  const std::string charts = Folder("oci-charts"), root = Folder("oci-root");
  fs::create_directories(charts + "/dep");
  std::ofstream(charts + "/dep/Chart.yaml") << "apiVersion: v2\nname: dep\nversion: 0.1.0\n";
  ASSERT_TRUE(MakeChartRepo(helm_, {charts + "/dep"}, root).ok());
  Server registry({.kind = "oci-registry", .tls = Major() >= 4, .root = root,
                   .args = {"--username", kOciUser, "--password", kOciPassword}});
  ASSERT_TRUE(registry.Ok());
  const std::string host = "127.0.0.1:" + std::to_string(registry.Port());
  const Certificates& certs = Certificates::Get();
  // Both runs get the same chart and the same trust settings and differ only in the three login
  // settings, so the login alone decides whether the pull works.
  auto settings = [&](bool login) {
    std::vector<std::string> env = {Env("PLUGIN_MODE", "lint"), Env("PLUGIN_CHART", "./c"),
                                    Env("PLUGIN_UPDATE_DEPENDENCIES", "true"),
                                    Env("PLUGIN_REPO_CA_CERTIFICATE", certs.Base64("ca.crt")),
                                    Env("SSL_CERT_FILE", certs.Path("ca.crt"))};
    if (login) {
      env.insert(env.end(), {Env("PLUGIN_OCI_REGISTRY", host), Env("PLUGIN_OCI_USERNAME", kOciUser),
                             Env("PLUGIN_OCI_PASSWORD", kOciPassword)});
    }
    Options o = With(env);
    o.workFiles = {{"c/Chart.yaml", "apiVersion: v2\nname: c\nversion: 0.1.0\ndependencies:\n  - name: dep\n"
                                    "    version: 0.1.0\n    repository: oci://" + host + "/charts\n"}};
    return o;
  };

  {
    SCOPED_TRACE("after the login");
    size_t seen = requestsOf(registry.Events()).size();
    Outcome r = RunFresh(settings(true));
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    ASSERT_EQ(r.calls.size(), 3u);
    // Debug is off in this test, so "registry" is element 0 and "login" element 1. With --debug in
    // front, as in the login test, they would move up by one.
    EXPECT_EQ(r.calls[0].args[1], "login");
    EXPECT_THAT(r.calls[1].args, ElementsAre("dependency", "update", "./c"));
    EXPECT_TRUE(fs::exists(sb_->Work() + "/c/charts/dep-0.1.0.tgz")) << "the dependency was pulled";
    std::vector<std::string> requests = requestsOf(registry.Events());
    requests.erase(requests.begin(), requests.begin() + static_cast<long>(seen));
    // The repository path and the dependency's name are joined: "/charts" and "dep" at version
    // 0.1.0 give charts/dep/manifests/0.1.0. The method is left open, since a client may resolve a
    // tag with HEAD or GET.
    EXPECT_THAT(requests, ::testing::Contains(HasSubstr("/v2/charts/dep/manifests/0.1.0 200 " +
                                                        basicAuth(kOciUser, kOciPassword))));
    EXPECT_THAT(requests, ::testing::Contains(::testing::StartsWith("GET /v2/charts/dep/blobs/sha256:")));
    ExpectPasswordsOnlyOnStdin(r);
  }
  {
    SCOPED_TRACE("without the login");
    Outcome r = RunFresh(settings(false));
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_THAT(r.err, EndsWith("\nwhile executing *run.DepUpdate step: exit status 1\n"));
    EXPECT_FALSE(fs::exists(sb_->Work() + "/c/charts/dep-0.1.0.tgz"));
  }
}

// Runs each test of the suite once for every major version in the list. GoogleTest reports a
// parameterized suite that is never instantiated as a failure.
INSTANTIATE_TEST_SUITE_P(RealHelm, PrivateChartsTest, ::testing::ValuesIn(kHelmMajors), HelmName);

}  // namespace
}  // namespace verdaline::realhelm
