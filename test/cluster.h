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
// An object whose annotation "test.verdaline/outcome" is "fail" fails (a Job,
// a Pod that runs once) or stays unready (a Deployment, a StatefulSet);
// "test.verdaline/log" is a Pod's log.
#pragma once

#include <optional>
#include <string>
#include <string_view>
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

  /// Starts it; a failure fails the test. `issued` is the file of kIssued.
  explicit Cluster(Auth auth = Auth::kToken, const std::string& issued = "");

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
  /// Every request so far: "request" records with method, path,
  /// authorization, content_type, field_manager and status.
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
  explicit ProdClusterTest(Cluster::Auth auth = Cluster::Auth::kToken) : auth_(auth) {}
  void SetUp() override;

  std::optional<Cluster> cluster_;

 private:
  Cluster::Auth auth_;
};

}  // namespace verdaline::realhelm
