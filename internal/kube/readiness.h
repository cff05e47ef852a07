// Whether a Deployment, StatefulSet, DaemonSet, Job or Pod is ready, read
// from the object the API answers, and, where it is not, why: its counts
// and failing conditions, its Pods' waiting and terminated reasons, and the
// Warning events the cluster recorded of it. Plain functions of JSON
// values, read through fields.h; explain.h reads the objects.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace verdaline::kube {

/// The kinds whose readiness is read.
enum class Kind { deployment, statefulSet, daemonSet, job, pod };

/// One object of a release that can be ready.
struct Workload {
  Kind kind = Kind::pod;
  std::string namespace_{};
  std::string name{};
  bool hook = false;  ///< one of the release's hooks, which come and go: its absence says nothing
};

/// The kind that `kind` of the API group of `apiVersion` is, or nullopt
/// ("Deployment" of "apps/v1" is Kind::deployment; a ConfigMap is none).
std::optional<Kind> KindOf(std::string_view apiVersion, std::string_view kind);
/// "Deployment", "StatefulSet", ...
std::string_view KindName(Kind kind);
/// The API path of the object: "/apis/apps/v1/namespaces/NS/deployments/NAME".
std::string ObjectPath(const Workload& w);
/// The API path of the namespace's objects of `plural` ("pods", "events").
std::string CollectionPath(std::string_view ns, std::string_view plural);

/// What an object's status says.
struct State {
  bool ready = false;
  std::string summary{};                ///< "0 of 2 ready", "failed", "phase Pending"
  std::vector<std::string> conditions{};  ///< the failing ones: "Available is False (REASON): MESSAGE"
};

/// The state of `object`, an object of `kind` as the API answers it.
State Assess(Kind kind, const nlohmann::json& object);

/// The label selector of a Deployment's, StatefulSet's, DaemonSet's or
/// Job's Pods, as a query's labelSelector ("app=web,tier in (a,b)"); for a
/// Job without one, its job-name label. Empty when it has none.
std::string PodSelector(Kind kind, const nlohmann::json& object);

/// Whether `pod` belongs to `owner`, an object of `kind`, as its
/// ownerReferences say: a Deployment's through the ReplicaSet named for it
/// and the Pod's template hash, the others directly. A selector can match
/// the Pods of other owners too.
bool OwnedBy(Kind kind, const nlohmann::json& owner, const nlohmann::json& pod);

/// Whether `pod` is ready or done.
bool PodReady(const nlohmann::json& pod);

/// Why `pod` is not ready, at most `most` reasons: "not scheduled:
/// Unschedulable: MESSAGE", "container web is waiting: CrashLoopBackOff:
/// MESSAGE; it last ended: Error, exit code 1", "container job ended:
/// OOMKilled, exit code 137".
std::vector<std::string> PodReasons(const nlohmann::json& pod, size_t most);

/// One Warning event: "Warning REASON (3 times): MESSAGE".
std::string EventLine(const nlohmann::json& event);

/// When `event` last happened, as its RFC 3339 text.
std::string EventTime(const nlohmann::json& event);

/// The Warning events of an event list, newest first.
std::vector<nlohmann::json> NewestWarnings(const nlohmann::json& list);

}  // namespace verdaline::kube
