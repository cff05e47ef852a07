#include "test/cluster.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "internal/aws/sigv4.h"
#include "internal/base/file.h"
#include "test/sandbox.h"

namespace verdaline::realhelm {
namespace {

/// One HTTP/1.0 exchange with 127.0.0.1:`port`: the whole answer, or "" when
/// the connection failed.
std::string exchange(int port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    size_t sent = 0;
    // A write may take only part of the request, so the loop goes on from what was sent. An
    // interrupted call is repeated.
    while (sent < request.size()) {
      ssize_t n = write(fd, request.data() + sent, request.size() - sent);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    char buf[8192];
    // Reads until the peer closes, which ends an HTTP/1.0 answer, so no Content-Length has to be
    // parsed.
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      answer.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  return answer;
}

}  // namespace

namespace {

std::vector<std::string> authArgs(Cluster::Auth auth, const std::string& issued) {
  if (auth == Cluster::Auth::kToken) return {"--token", Cluster::kToken};
  if (auth == Cluster::Auth::kEKSIssued) {
    return {"--auth", "eks", "--eks-cluster", Cluster::kEKSCluster, "--aws-access-key-id", Cluster::kIssuedAccessKeyID,
            "--aws-secret-access-key", Cluster::kIssuedSecretAccessKey, "--aws-session-token",
            Cluster::kIssuedSessionToken};
  }
  if (auth == Cluster::Auth::kIssued) return {"--auth", "issued", "--issued", issued};
  return {"--auth", "eks", "--eks-cluster", Cluster::kEKSCluster, "--aws-access-key-id", Cluster::kAWSAccessKeyID,
          "--aws-secret-access-key", Cluster::kAWSSecretAccessKey};
}

/// cluster.py's arguments for `options`.
std::vector<std::string> clusterArgs(const Cluster::Options& options) {
  std::vector<std::string> args = authArgs(options.auth, options.issued);
  if (options.readyAfter > 0) args.insert(args.end(), {"--ready-after", std::to_string(options.readyAfter)});
  if (options.limited) {
    args.insert(args.end(), {"--limited-token", Cluster::kLimitedToken, "--limited-namespace", Cluster::kLimitedNamespace});
    std::string deny;
    for (const std::string& d : options.limitedDeny) deny += (deny.empty() ? "" : ",") + d;
    if (!deny.empty()) args.insert(args.end(), {"--limited-deny", deny});
  }
  return args;
}

}  // namespace

Cluster::Cluster(Auth auth, const std::string& issued) : Cluster(Options{.auth = auth, .issued = issued}) {}

Cluster::Cluster(const Options& options)
    : server_({.kind = "", .script = "cluster.py", .args = clusterArgs(options)}) {
  if (server_.Ok() && server_.ControlPort() <= 0) ADD_FAILURE() << "the test cluster named no control port";
}

std::vector<std::string> Cluster::Settings(std::vector<std::string> env) const {
  env.insert(env.end(), {sandbox::Env("PLUGIN_KUBE_API_SERVER", Url()), sandbox::Env("PLUGIN_KUBE_TOKEN", kToken),
                         sandbox::Env("PLUGIN_KUBE_CERTIFICATE", Certificates::Get().Base64("ca.crt"))});
  return env;
}

// Leaves PLUGIN_KUBE_TOKEN out, so the client has to derive its token from the AWS key.
std::vector<std::string> Cluster::EKSSettings(std::vector<std::string> env) const {
  env.insert(env.end(), {sandbox::Env("PLUGIN_KUBE_API_SERVER", Url()),
                         sandbox::Env("PLUGIN_KUBE_CERTIFICATE", Certificates::Get().Base64("ca.crt")),
                         sandbox::Env("PLUGIN_EKS_CLUSTER", kEKSCluster), sandbox::Env("PLUGIN_AWS_REGION", kAWSRegion),
                         sandbox::Env("PLUGIN_AWS_ACCESS_KEY_ID", kAWSAccessKeyID),
                         sandbox::Env("PLUGIN_AWS_SECRET_ACCESS_KEY", kAWSSecretAccessKey)});
  return env;
}

std::vector<std::string> Cluster::LimitedSettings(std::vector<std::string> env) const {
  env.insert(env.end(), {sandbox::Env("PLUGIN_KUBE_API_SERVER", Url()), sandbox::Env("PLUGIN_KUBE_TOKEN", kLimitedToken),
                         sandbox::Env("PLUGIN_KUBE_CERTIFICATE", Certificates::Get().Base64("ca.crt"))});
  return env;
}

std::vector<std::string> Cluster::LoginSettings(std::vector<std::string> env) const {
  env.insert(env.end(), {sandbox::Env("PLUGIN_KUBE_API_SERVER", Url()),
                         sandbox::Env("PLUGIN_KUBE_CERTIFICATE", Certificates::Get().Base64("ca.crt"))});
  return env;
}

// Each context needs three fields, since at() throws on a shorter one. The context's name also
// names its user, so names must be unique for each to keep its own token. With no contexts,
// current-context is left out.
std::string Cluster::Kubeconfig(const std::vector<std::vector<std::string>>& contexts) const {
  std::string yaml = "apiVersion: v1\nkind: Config\nclusters:\n- name: test\n  cluster:\n    server: " + Url() +
                     "\n    certificate-authority-data: " + Certificates::Get().Base64("ca.crt") + "\nusers:\n";
  for (const auto& c : contexts) yaml += "- name: " + c.at(0) + "\n  user:\n    token: " + c.at(1) + "\n";
  yaml += "contexts:\n";
  for (const auto& c : contexts)
    yaml += "- name: " + c.at(0) + "\n  context:\n    cluster: test\n    user: " + c.at(0) + "\n    namespace: " + c.at(2) + "\n";
  if (!contexts.empty()) yaml += "current-context: " + contexts.front().at(0) + "\n";
  return yaml;
}

std::string Cluster::control(std::string_view method, std::string_view target, std::string_view body) const {
  std::string request = std::string(method) + " " + std::string(target) + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" +
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
  std::string answer = exchange(server_.ControlPort(), request);
  // The body starts four characters after the blank line's position: in "HTTP/1.0 200
  // OK\r\n\r\n{}" head is 15 and the body is read from 19.
  size_t head = answer.find("\r\n\r\n");
  // rfind from position 0 matches only at the start of the answer. The empty string that exchange
  // returns when it cannot connect fails here too.
  if (answer.rfind("HTTP/1.0 200 ", 0) != 0 || head == std::string::npos) {
    ADD_FAILURE() << "the test cluster's control port answered " << method << " " << target << " with:\n" << answer;
    return "";
  }
  return answer.substr(head + 4);
}

std::vector<ServerEvent> Cluster::Objects(std::string_view resource, std::string_view ns) const {
  std::string target = "/objects?resource=" + aws::URIEncode(resource);
  if (!ns.empty()) target += "&namespace=" + aws::URIEncode(ns);
  return ParseEvents(control("GET", target));
}

std::optional<ServerEvent> Cluster::Object(std::string_view resource, std::string_view ns, std::string_view name) const {
  std::string target = "/objects?resource=" + aws::URIEncode(resource) + "&name=" + aws::URIEncode(name);
  if (!ns.empty()) target += "&namespace=" + aws::URIEncode(ns);
  std::vector<ServerEvent> found = ParseEvents(control("GET", target));
  // When several objects match, the first one listed is returned, so pass a namespace if the name
  // may occur in more than one.
  if (found.empty()) return std::nullopt;
  return found.front();
}

std::vector<ServerEvent> Cluster::Releases(std::string_view ns, std::string_view name) const {
  std::string target = "/releases?namespace=" + aws::URIEncode(ns);
  if (!name.empty()) target += "&name=" + aws::URIEncode(name);
  std::vector<ServerEvent> releases = ParseEvents(control("GET", target));
  // Versions are compared as numbers, because as text "10" would sort before "9". A version that
  // does not parse counts as 0 and comes first.
  auto version = [](const ServerEvent& e) {
    std::string v = e.Field("version");
    int n = 0;
    std::from_chars(v.data(), v.data() + v.size(), n);
    return n;
  };
  // Stable, so records with equal versions, as different releases can have, keep the server's
  // order.
  std::stable_sort(releases.begin(), releases.end(),
                   [&](const ServerEvent& a, const ServerEvent& b) { return version(a) < version(b); });
  return releases;
}

void Cluster::Put(std::string_view resource, std::string_view json) const {
  control("POST", "/objects?resource=" + aws::URIEncode(resource), json);
}

// The name is pasted into the JSON unescaped, so it must hold no quotes or backslashes.
void Cluster::MakeNamespace(std::string_view ns) const {
  Put("namespaces", R"({"metadata": {"name": ")" + std::string(ns) + R"("}})");
}

// The query is sent as given, since encoding it whole would also encode the "&" and "=" between
// its parameters. Callers encode the values themselves where needed.
void Cluster::Fault(std::string_view query) const { control("POST", "/faults?" + std::string(query)); }

std::vector<ServerEvent> Cluster::Requests() const {
  std::vector<ServerEvent> requests = server_.Events();
  // Filters a local copy, so the server's own record of events is left alone.
  std::erase_if(requests, [](const ServerEvent& e) { return e.event != "request"; });
  return requests;
}

std::vector<ServerEvent> Cluster::FaultsMet() const {
  std::vector<ServerEvent> faults = server_.Events();
  std::erase_if(faults, [](const ServerEvent& e) { return e.event != "fault"; });
  return faults;
}

// Keeps the order it is given, so a version 1 superseded by a deployed version 2 reads
// "1:superseded", "2:deployed" when the records come from Releases.
std::vector<std::string> ReleaseStates(const std::vector<ServerEvent>& releases) {
  std::vector<std::string> states;
  for (const ServerEvent& r : releases) states.push_back(r.Field("version") + ":" + r.Field("status"));
  return states;
}

void ProdClusterTest::SetUp() {
  RealHelmTest::SetUp();
  if (IsSkipped() || HasFatalFailure()) return;
  cluster_.emplace(options_);
  ASSERT_TRUE(cluster_->Ok());
  cluster_->MakeNamespace("prod");
}

}  // namespace verdaline::realhelm
