#include "internal/kube/readiness.h"

#include <fmt/format.h>

#include <algorithm>

#include "internal/kube/fields.h"

namespace verdaline::kube {

using nlohmann::json;

namespace {

struct KindRow {
  Kind kind;
  std::string_view name, apiVersion, plural;
  std::vector<std::string_view> groups;  ///< the API groups the manifest may give it in
};

const std::vector<KindRow>& rows() {
  static const std::vector<KindRow> kRows = {
      {Kind::deployment, "Deployment", "apps/v1", "deployments", {"apps", "extensions"}},
      {Kind::statefulSet, "StatefulSet", "apps/v1", "statefulsets", {"apps"}},
      {Kind::daemonSet, "DaemonSet", "apps/v1", "daemonsets", {"apps", "extensions"}},
      {Kind::job, "Job", "batch/v1", "jobs", {"batch"}},
      {Kind::pod, "Pod", "v1", "pods", {""}},
  };
  return kRows;
}

const KindRow& row(Kind kind) {
  return *std::find_if(rows().begin(), rows().end(), [&](const KindRow& r) { return r.kind == kind; });
}

// "REASON: MESSAGE", either part left out where it is empty.
std::string reasonAndMessage(const json& j) {
  std::string reason = Text(j, {"reason"}), message = Text(j, {"message"});
  if (reason.empty() || message.empty()) return reason + message;
  return reason + ": " + message;
}

// A condition is failing where it is False, or, for the kinds that report
// a failure as a condition, True.
std::vector<std::string> failingConditions(const json& object) {
  std::vector<std::string> out;
  const json& conditions = At(object, {"status", "conditions"});
  if (!conditions.is_array()) return out;
  for (const json& c : conditions) {
    std::string type = Text(c, {"type"}), status = Text(c, {"status"});
    const bool failure = type == "Failed" || type == "ReplicaFailure" || type == "FailureTarget";
    if (type == "FailureTarget") continue;  // the Job's Failed condition says it again
    if (failure ? status != "True" : status != "False") continue;
    std::string line = fmt::format("{} is {}", type, status);
    if (std::string why = Text(c, {"reason"}); !why.empty()) line += " (" + why + ")";
    if (std::string message = Text(c, {"message"}); !message.empty()) line += ": " + message;
    out.push_back(std::move(line));
  }
  return out;
}

bool hasCondition(const json& object, std::string_view type) {
  const json& conditions = At(object, {"status", "conditions"});
  if (!conditions.is_array()) return false;
  return std::any_of(conditions.begin(), conditions.end(),
                     [&](const json& c) { return Text(c, {"type"}) == type && Text(c, {"status"}) == "True"; });
}

// Whether the controller has seen the object's latest spec.
bool observed(const json& object) {
  return Number(object, {"status", "observedGeneration"}, -1) >= Number(object, {"metadata", "generation"}, -1);
}

State replicas(const json& o, long long wanted, long long ready, long long updated, long long available) {
  State s;
  s.ready = observed(o) && ready >= wanted && updated >= wanted && available >= wanted;
  s.summary = fmt::format("{} of {} ready", ready, wanted);
  if (updated < wanted) s.summary += fmt::format(", {} updated", updated);
  if (!observed(o)) s.summary += ", its latest change not yet seen by its controller";
  return s;
}

State assessJob(const json& o) {
  State s;
  if (hasCondition(o, "Complete")) return {true, "complete", {}};
  s.summary = hasCondition(o, "Failed") ? "failed" : "not complete";
  s.summary += fmt::format(": {} active, {} succeeded, {} failed", Number(o, {"status", "active"}),
                           Number(o, {"status", "succeeded"}), Number(o, {"status", "failed"}));
  return s;
}

State assessPod(const json& o) {
  std::string phase = Text(o, {"status", "phase"});
  return {PodReady(o), "phase " + (phase.empty() ? std::string("unknown") : phase), {}};
}

State assess(Kind kind, const json& o) {
  switch (kind) {
    case Kind::deployment:
      return replicas(o, Number(o, {"spec", "replicas"}, 1), Number(o, {"status", "readyReplicas"}),
                      Number(o, {"status", "updatedReplicas"}), Number(o, {"status", "availableReplicas"}));
    case Kind::statefulSet: {
      const long long wanted = Number(o, {"spec", "replicas"}, 1);
      const bool onDelete = Text(o, {"spec", "updateStrategy", "type"}) == "OnDelete";
      const long long partition = Number(o, {"spec", "updateStrategy", "rollingUpdate", "partition"});
      const long long updated = onDelete ? wanted : Number(o, {"status", "updatedReplicas"}) + partition;
      const long long ready = Number(o, {"status", "readyReplicas"});
      return replicas(o, wanted, ready, updated, ready);
    }
    case Kind::daemonSet:
      return replicas(o, Number(o, {"status", "desiredNumberScheduled"}), Number(o, {"status", "numberReady"}),
                      Number(o, {"status", "updatedNumberScheduled"}), Number(o, {"status", "numberAvailable"}));
    case Kind::job:
      return assessJob(o);
    case Kind::pod:
      return assessPod(o);
  }
  return {};
}

// One requirement of a selector's matchExpressions as a query writes it.
std::string requirement(const json& e) {
  std::string key = Text(e, {"key"}), op = Text(e, {"operator"});
  std::vector<std::string> values;
  if (const json& v = At(e, {"values"}); v.is_array()) {
    for (const json& x : v) values.push_back(x.is_string() ? x.get<std::string>() : "");
  }
  if (op == "Exists") return key;
  if (op == "DoesNotExist") return "!" + key;
  return fmt::format("{} {} ({})", key, op == "NotIn" ? "notin" : "in", fmt::join(values, ","));
}

std::string containerReason(const json& status) {
  const std::string name = Text(status, {"name"});
  if (const json& waiting = At(status, {"state", "waiting"}); waiting.is_object()) {
    std::string line = fmt::format("container {} is waiting: {}", name, reasonAndMessage(waiting));
    if (const json& last = At(status, {"lastState", "terminated"}); last.is_object())
      line += fmt::format("; it last ended: {}, exit code {}", Text(last, {"reason"}), Number(last, {"exitCode"}));
    return line;
  }
  if (const json& ended = At(status, {"state", "terminated"}); ended.is_object()) {
    if (Number(ended, {"exitCode"}) == 0) return "";
    std::string line = fmt::format("container {} ended: {}, exit code {}", name, Text(ended, {"reason"}),
                                   Number(ended, {"exitCode"}));
    if (std::string message = Text(ended, {"message"}); !message.empty()) line += ": " + message;
    return line;
  }
  if (At(status, {"ready"}) == false && At(status, {"state", "running"}).is_object())
    return fmt::format("container {} is running but not ready", name);
  return "";
}

}  // namespace

std::optional<Kind> KindOf(std::string_view apiVersion, std::string_view kind) {
  const size_t slash = apiVersion.find('/');
  const std::string_view group = slash == std::string_view::npos ? std::string_view() : apiVersion.substr(0, slash);
  for (const KindRow& r : rows()) {
    if (r.name == kind && std::find(r.groups.begin(), r.groups.end(), group) != r.groups.end()) return r.kind;
  }
  return std::nullopt;
}

std::string_view KindName(Kind kind) { return row(kind).name; }

std::string CollectionPath(std::string_view ns, std::string_view plural) {
  return fmt::format("/api/v1/namespaces/{}/{}", ns, plural);
}

std::string ObjectPath(const Workload& w) {
  const KindRow& r = row(w.kind);
  const std::string root = r.apiVersion == "v1" ? "/api/v1" : fmt::format("/apis/{}", r.apiVersion);
  return fmt::format("{}/namespaces/{}/{}/{}", root, w.namespace_, r.plural, w.name);
}

State Assess(Kind kind, const json& object) {
  State s = assess(kind, object);
  if (s.ready) return s;
  s.conditions = failingConditions(object);
  // A Pod's readiness conditions say again what its containers' states say.
  if (kind == Kind::pod) {
    std::erase_if(s.conditions, [](const std::string& c) {
      return c.starts_with("Ready ") || c.starts_with("ContainersReady ") || c.starts_with("PodScheduled ");
    });
  }
  return s;
}

std::string PodSelector(Kind kind, const json& object) {
  std::vector<std::string> parts;
  if (const json& labels = At(object, {"spec", "selector", "matchLabels"}); labels.is_object()) {
    for (const auto& [key, value] : labels.items()) parts.push_back(key + "=" + (value.is_string() ? value.get<std::string>() : ""));
  }
  if (const json& exprs = At(object, {"spec", "selector", "matchExpressions"}); exprs.is_array()) {
    for (const json& e : exprs) parts.push_back(requirement(e));
  }
  if (parts.empty() && kind == Kind::job) {
    if (std::string name = Text(object, {"metadata", "name"}); !name.empty()) parts.push_back("job-name=" + name);
  }
  return fmt::format("{}", fmt::join(parts, ","));
}

bool OwnedBy(Kind kind, const json& owner, const json& pod) {
  const json& refs = At(pod, {"metadata", "ownerReferences"});
  if (!refs.is_array()) return false;
  const std::string name = Text(owner, {"metadata", "name"}), uid = Text(owner, {"metadata", "uid"});
  const std::string hash = Text(pod, {"metadata", "labels", "pod-template-hash"});
  if (kind == Kind::deployment && hash.empty()) return false;
  const std::string replicaSet = name + "-" + hash;
  return std::any_of(refs.begin(), refs.end(), [&](const json& ref) {
    if (kind == Kind::deployment) return Text(ref, {"kind"}) == "ReplicaSet" && Text(ref, {"name"}) == replicaSet;
    if (!uid.empty()) return Text(ref, {"uid"}) == uid;
    return Text(ref, {"kind"}) == KindName(kind) && Text(ref, {"name"}) == name;
  });
}

bool PodReady(const json& pod) {
  std::string phase = Text(pod, {"status", "phase"});
  return phase == "Succeeded" || (phase == "Running" && hasCondition(pod, "Ready"));
}

std::vector<std::string> PodReasons(const json& pod, size_t most) {
  std::vector<std::string> out;
  const json& conditions = At(pod, {"status", "conditions"});
  if (conditions.is_array()) {
    for (const json& c : conditions) {
      if (Text(c, {"type"}) == "PodScheduled" && Text(c, {"status"}) == "False")
        out.push_back("not scheduled: " + reasonAndMessage(c));
    }
  }
  for (const char* list : {"initContainerStatuses", "containerStatuses"}) {
    const json& statuses = At(pod, {"status", list});
    if (!statuses.is_array()) continue;
    for (const json& status : statuses) {
      if (std::string line = containerReason(status); !line.empty()) out.push_back(std::move(line));
    }
  }
  if (out.empty()) {
    if (std::string why = reasonAndMessage(At(pod, {"status"})); !why.empty()) out.push_back(why);
  }
  if (out.size() > most) out.resize(most);
  return out;
}

std::string EventTime(const json& e) {
  for (const char* key : {"lastTimestamp", "eventTime", "firstTimestamp"}) {
    if (std::string t = Text(e, {key}); !t.empty()) return t;
  }
  return Text(e, {"metadata", "creationTimestamp"});
}

std::string EventLine(const json& e) {
  std::string line = "Warning " + Text(e, {"reason"});
  long long count = Number(e, {"count"}, 0);
  if (count == 0) count = Number(e, {"series", "count"}, 1);
  if (count > 1) line += fmt::format(" ({} times)", count);
  if (std::string message = Text(e, {"message"}); !message.empty()) line += ": " + message;
  return line;
}

std::vector<json> NewestWarnings(const json& list) {
  std::vector<json> out;
  const json& items = At(list, {"items"});
  if (!items.is_array()) return out;
  for (const json& e : items) {
    if (Text(e, {"type"}) == "Warning") out.push_back(e);
  }
  // RFC 3339 times of one zone order as their texts do.
  std::stable_sort(out.begin(), out.end(), [](const json& a, const json& b) { return EventTime(a) > EventTime(b); });
  return out;
}

}  // namespace verdaline::kube
