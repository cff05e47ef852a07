// Real Helm clients in the loop. The tests in real_helm_test.cpp run the built
// plugin in the sandbox (test/sandbox.h) with a real helm behind
// /usr/bin/helm, once for each major version tools/helm_clients.txt lists,
// against servers on 127.0.0.1 that log what reaches them:
//
//   class MyTest : public RealHelmTest {};
//   TEST_P(MyTest, LintsAChart) {
//     Server repo({.kind = "chart-repo", .clientCertificate = true, .root = dir});
//     Options o = With({Env("PLUGIN_MODE", "lint"), Env("PLUGIN_CHART", "./c"),
//                       Env("PLUGIN_ADD_REPOS", "dep=" + repo.url())});
//     o.workFiles = {{"c/Chart.yaml", "apiVersion: v2\nname: c\nversion: 0.1.0\n"}};
//     Outcome r = Run(o);  // r.calls: the argument lists the real helm got
//     EXPECT_EQ(r.exitStatus, 0) << r.err;
//   }
//   INSTANTIATE_TEST_SUITE_P(RealHelm, MyTest, ::testing::ValuesIn(kHelmMajors), HelmName);
//
// The clients come from the cache that tools/fetch_helm.sh fills; a test whose
// client is missing skips and says why (fails where SandboxRequired()).
// Certificates are made with openssl once per test program; servers are
// test/servers/serve.py run by /usr/bin/python3, each on a port the kernel
// picks, and are stopped when their Server object goes.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/status.h"
#include "test/sandbox.h"

namespace verdaline::realhelm {

/// The major versions every real-helm case runs with.
inline constexpr int kHelmMajors[] = {3, 4};

/// "Helm3" or "Helm4", for parameterised test names.
std::string HelmName(const ::testing::TestParamInfo<int>& info);

/// One real helm client of tools/helm_clients.txt.
struct HelmClient {
  int major = 0;         ///< 3 or 4
  std::string version;   ///< "3.17.3"
  std::string path;      ///< the binary in the cache
};

/// The cache tools/fetch_helm.sh fills: $VERDALINE_CACHE_DIR, else
/// ${XDG_CACHE_HOME:-$HOME/.cache}/verdaline.
std::string CacheDir();

/// The client of major version `major`, or why there is none here.
base::Result<HelmClient> FindHelm(int major);

/// A folder for the whole test program, removed when it ends.
const std::string& ScratchDir();
/// A new, empty folder in it, named after `stem`.
std::string NewScratchFolder(std::string_view stem);

/// Runs `argv` to its end with exactly the environment `env`, from `dir`
/// (empty: the current one); its standard output and error together, or a
/// failure that holds them.
base::Result<std::string> RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                  const std::string& dir = "");

/// Test certificates, made with openssl on first use: a CA; signed by it, a
/// server certificate for 127.0.0.1, one for the names files.test and
/// dns.test, and a client certificate (CN "verdaline-client"); and an
/// unrelated CA. Each is a PEM file: "ca.crt", "server.crt" and
/// "server.key", "names.crt" and "names.key", "client.crt" and
/// "client.key", "other-ca.crt".
class Certificates {
 public:
  /// The certificates of this test program; a failure to make them fails the test.
  static const Certificates& Get();
  /// The path of the file `name`.
  std::string Path(std::string_view name) const;
  /// The PEM text of the file `name`.
  std::string Pem(std::string_view name) const;
  /// That text in Base64, as settings carry certificates.
  std::string Base64(std::string_view name) const;

 private:
  std::string dir_;
};

/// Which server of test/servers to start.
struct ServerOptions {
  std::string kind{};                  ///< "chart-repo", "api-probe", ... (serve.py's KINDS); empty for another script
  std::string script = "serve.py";     ///< the server's file in test/servers
  bool tls = true;                     ///< HTTPS with one of Certificates' server certificates
  std::string certificate = "server";  ///< with tls: which one, "server" (127.0.0.1) or "names"
  bool clientCertificate = false;      ///< with tls: require a client certificate the test CA signed
  std::string root{};                  ///< the folder a chart repository serves
  std::vector<std::string> args{};     ///< further arguments for serve.py
};

/// One record of a server's log: "handshake" or "request" (serve.py says
/// which fields each has); also one record of the test cluster's control
/// answers (test/cluster.h).
struct ServerEvent {
  std::string event{};
  std::map<std::string, std::string> fields{};
  /// The field `key`, or "" when the record has none.
  std::string Field(const std::string& key) const;
};

/// The records in `text`, in the format of serve.py's log.
std::vector<ServerEvent> ParseEvents(std::string_view text);

/// A running server on 127.0.0.1, stopped when destroyed.
class Server {
 public:
  /// Starts it and waits until it listens; a failure fails the test.
  explicit Server(const ServerOptions& opts);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  /// Whether it listens.
  bool Ok() const { return port_ > 0; }
  int Port() const { return port_; }
  /// The plain-HTTP control port of a server that has one ("port N control M"), else 0.
  int ControlPort() const { return controlPort_; }
  /// "https://127.0.0.1:PORT" (http without tls).
  std::string Url() const;
  /// Everything logged so far.
  std::vector<ServerEvent> Events() const;
  /// The log once `done` holds for it, or as it is after a few seconds: the
  /// server may log a handshake after the client that failed it has gone.
  std::vector<ServerEvent> EventsWhen(const std::function<bool(const std::vector<ServerEvent>&)>& done) const;

 private:
  std::string scheme_, log_;
  int port_ = 0, controlPort_ = 0;
  pid_t pid_ = -1;
};

/// The files of the source tree's folder `folder` ("examples/hello"), each
/// under the relative path `as`/NAME, for Options::workFiles.
std::map<std::string, std::string> SourceFiles(std::string_view folder, std::string_view as);

/// The path of `relative` in the source tree.
std::string SourcePath(std::string_view relative);

/// Packages each chart folder in `charts` with `helm` into the folder `dir`
/// (made if missing) and writes the index.yaml of a chart repository for
/// them there, as `helm repo index` does.
base::Status MakeChartRepo(const HelmClient& helm, const std::vector<std::string>& charts, const std::string& dir);

/// A fixture for real-helm cases, parameterised by the helm major version:
/// a fresh sandbox per test, with that real helm behind /usr/bin/helm.
class RealHelmTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override;

  int Major() const { return GetParam(); }
  /// Options with `env`, HOME=/root (where helm keeps its repositories),
  /// TMPDIR in the sandbox, the default kubeconfig template, and the real helm.
  sandbox::Options With(std::vector<std::string> env) const;
  /// Runs the plugin; a sandbox failure fails the test.
  sandbox::Outcome Run(const sandbox::Options& o);
  /// Runs the plugin and expects exit status `status`.
  sandbox::Outcome Expect(const sandbox::Options& o, int status);

  HelmClient helm_;
  std::optional<sandbox::Sandbox> sb_;
};

}  // namespace verdaline::realhelm
