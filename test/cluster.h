// A loopback Kubernetes API for real helm clients to deploy into
// (test/servers/cluster.py): HTTPS on 127.0.0.1 with the test CA's server
// certificate, one bearer token, an in-memory store with simulated
// controllers, and a plain-HTTP control port through which a test injects
// faults and reads back what is deployed:
//
//   Cluster cluster;
//   Options o = With(cluster.Settings({Env("PLUGIN_MODE", "upgrade"), ...}));
//   Run(o);
//   EXPECT_THAT(ReleaseStates(cluster.Releases("prod", "rel")), ElementsAre("1:deployed"));
//   std::optional<ServerEvent> cm = cluster.Object("configmaps", "prod", "rel-c");
//   EXPECT_EQ(cm->Field("data.greeting"), "hi");
//
// Its controllers make what a real cluster's make: a Deployment's
// ReplicaSets, their Pods (NAME-HASH-xxxxx), a StatefulSet's NAME-0..N-1, a
// DaemonSet's one Pod (the one node is "verdaline-node"), a Job's Pods (with
// the job-name and controller-uid labels), each Pod's status as a node
// reports it, and Events ("events" in the Pod's namespace, Warning and
// Normal, with field selectors on involvedObject.*, type and reason).
// Everything is ready (a Job complete) at once, unless
// Options::readyAfter or the annotation "test.verdaline/ready-after"
// (seconds, on the object or its pod template) says how long a Pod takes
// from its making: Pending, then Running unready, then ready, while the
// workload's status counts it. The annotation "test.verdaline/outcome", on
// a workload or its pod template, chooses what its Pods do instead:
//
//   "image-pull"     Pending, ImagePullBackOff; Warning events Failed and BackOff
//   "crash", "oom"   Running, unready, CrashLoopBackOff after 3 restarts, the
//                    last one exit code 1 (Error) or 137 (OOMKilled); a
//                    Warning BackOff event
//   "unschedulable"  Pending, PodScheduled False (Unschedulable); a Warning
//                    FailedScheduling event
//   "fail"           a Job's Pods (at most 3) and a Pod that runs once fail with
//                    exit code 1 and the Job with BackoffLimitExceeded; any
//                    other Pod, as for any other value, stays unready
//
// "test.verdaline/log" is a Pod's log. It refuses with 422 what Kubernetes
// refuses most: a selector that misses its template's labels, a changed
// Deployment selector, Job template or Service clusterIP, and a Secret of
// more than 1 MiB (so a huge release fails). With Options::limited,
// kLimitedToken authenticates as the user "verdaline-limited", who may do
// anything in kLimitedNamespace (made at the start) but read the kinds of
// Options::limitedDeny there, and is refused anything else but discovery
// with Kubernetes' 403: 'secrets is forbidden: User "verdaline-limited"
// cannot list resource "secrets" in API group "" in the namespace "prod"'.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test/real_helm.h"

namespace verdaline::realhelm {

/// A running test cluster, stopped when destroyed.
class Cluster {
 public:
  /// The token it takes.
  static constexpr const char* kToken = "verdaline-cluster-token";

  /// The EKS cluster, region and AWS key that its EKS mode takes tokens for.
  static constexpr const char* kEKSCluster = "verdaline-eks";
  static constexpr const char* kAWSRegion = "eu-west-1";
  static constexpr const char* kAWSAccessKeyID = "AKIAVERDALINETEST";
  static constexpr const char* kAWSSecretAccessKey = "verdaline/test+secret/KEY";
  /// The temporary credentials the STS stand-in (servers/sts.py) issues,
  /// which only it and a cluster in the kEKSIssued mode know.
  static constexpr const char* kIssuedAccessKeyID = "ASIAVERDALINEISSUED";
  static constexpr const char* kIssuedSecretAccessKey = "issued/by+the/STS-stand-in";
  static constexpr const char* kIssuedSessionToken = "IQoJb3JpZ2luissued/session+token==";
  /// How it authenticates: kToken's bearer token, EKS tokens signed with
  /// kAWSAccessKeyID, EKS tokens signed with the issued credentials, or the
  /// tokens a token service stand-in issued (test/servers/token_service.py),
  /// one a line in a file.
  enum class Auth { kToken, kEKS, kEKSIssued, kIssued };

  /// The limited identity's token, and the one namespace it may use.
  static constexpr const char* kLimitedToken = "verdaline-limited-token";
  static constexpr const char* kLimitedNamespace = "team";

  /// How to start it.
  struct Options {
    Auth auth = Auth::kToken;                 ///< how it authenticates
    std::string issued{};                     ///< the file of Auth::kIssued
    double readyAfter = 0;                    ///< seconds from a Pod's making to its readiness
    bool limited = false;                     ///< whether kLimitedToken is taken too
    std::vector<std::string> limitedDeny{};   ///< what it may not read in its namespace ("pods", "events", "deployments.apps")
  };

  /// Starts it; a failure fails the test. `issued` is the file of kIssued.
  explicit Cluster(Auth auth = Auth::kToken, const std::string& issued = "");
  /// Starts it with `options`; a failure fails the test.
  explicit Cluster(const Options& options);

  /// Whether it listens.
  bool Ok() const { return server_.Ok() && server_.ControlPort() > 0; }
  /// "https://127.0.0.1:PORT".
  std::string Url() const { return server_.Url(); }
  /// `env` with the settings that reach the cluster: its URL, the token and
  /// the test CA.
  std::vector<std::string> Settings(std::vector<std::string> env) const;
  /// `env` with the settings that reach it in its EKS mode: its URL, the
  /// test CA, eks_cluster, aws_region and the AWS key, and no token.
  std::vector<std::string> EKSSettings(std::vector<std::string> env) const;
  /// `env` with the settings that reach it as the limited identity: its
  /// URL, kLimitedToken and the test CA (the cluster needs Options::limited).
  std::vector<std::string> LimitedSettings(std::vector<std::string> env) const;
  /// `env` with its URL and the test CA, and no token: for a cloud login.
  std::vector<std::string> LoginSettings(std::vector<std::string> env) const;
  /// A kubeconfig of the contexts `contexts` (name, token, namespace), the
  /// first of them current, each with the cluster's URL and CA.
  std::string Kubeconfig(const std::vector<std::vector<std::string>>& contexts) const;

  /// Every object of `resource` ("configmaps", "deployments.apps") in
  /// `ns` (empty: in every namespace, or cluster-scoped): "object" records
  /// with the fields resource, namespace, name, json, and one per leaf of
  /// the object named by its dotted path ("data.greeting").
  std::vector<ServerEvent> Objects(std::string_view resource, std::string_view ns = "") const;
  /// The object named `name`, or nullopt.
  std::optional<ServerEvent> Object(std::string_view resource, std::string_view ns, std::string_view name) const;
  /// helm's release records in `ns` (of release `name` if given), oldest
  /// revision first: "release" records with the fields name, namespace,
  /// version, status, description, chart, manifest, values (JSON) and
  /// values.PATH for each leaf of the values.
  std::vector<ServerEvent> Releases(std::string_view ns, std::string_view name = "") const;
  /// Stores the JSON object `json` of `resource` as it is.
  void Put(std::string_view resource, std::string_view json) const;
  /// Creates the namespace `ns`.
  void MakeNamespace(std::string_view ns) const;
  /// The whole store as one JSON text (resourceVersion and every object, in a fixed order).
  std::string Store() const { return control("GET", "/store"); }
  /// Injects a fault: `query` holds path=P and any of method, status,
  /// reason, message, delay (seconds) and times.
  void Fault(std::string_view query) const;
  /// Every request so far: "request" records with method, path (with the
  /// query), query (the raw query string), authorization, user (the user it
  /// authenticated as: "verdaline-test", "verdaline-limited", ... or ""),
  /// user_agent (the plugin's own client sends "verdaline", helm its own),
  /// content_type, field_manager and status.
  std::vector<ServerEvent> Requests() const;
  /// Every request that met a fault so far, logged when it arrived: "fault"
  /// records with method and path.
  std::vector<ServerEvent> FaultsMet() const;

 private:
  /// The body of the control port's answer to `method` `target`; a failure fails the test.
  std::string control(std::string_view method, std::string_view target, std::string_view body = "") const;

  Server server_;
};

/// "VERSION:STATUS" of each release record, in order.
std::vector<std::string> ReleaseStates(const std::vector<ServerEvent>& releases);

/// A real-helm test with a test cluster of its own, which has the namespace
/// "prod", started in SetUp unless the test is skipped.
class ProdClusterTest : public RealHelmTest {
 protected:
  explicit ProdClusterTest(Cluster::Auth auth = Cluster::Auth::kToken) { options_.auth = auth; }
  explicit ProdClusterTest(Cluster::Options options) : options_(std::move(options)) {}
  void SetUp() override;

  std::optional<Cluster> cluster_;

 private:
  Cluster::Options options_;
};

}  // namespace verdaline::realhelm
