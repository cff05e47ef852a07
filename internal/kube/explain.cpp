#include "internal/kube/explain.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "internal/base/utf8.h"
#include "internal/kube/fields.h"

namespace verdaline::kube {

using nlohmann::json;

namespace {

// `line` cut to at most `most` bytes at a character's start, with "..." where cut.
std::string bounded(std::string line, size_t most) {
  if (line.size() <= most) return line;
  size_t end = 0;
  while (end < line.size()) {
    size_t next = end + std::max<size_t>(1, base::DecodeRune(std::string_view(line).substr(end)).second);
    if (next + 3 > most) break;
    end = next;
  }
  line.resize(end);
  return line + "...";
}

// One reading: the objects, what the identity may not read, and the lines.
class Reading {
 public:
  Reading(const Getter& get, const Limits& limits)
      : get_(get), limits_(limits), until_(std::chrono::steady_clock::now() + limits.time) {}

  void Object(const Workload& w);
  bool Stopped() const { return stopped_; }
  Account Take() && { return std::move(account_); }
  void Say(std::string line) { account_.lines.push_back(bounded(std::move(line), limits_.lineBytes)); }

 private:
  std::optional<json> fetch(const std::string& target, const std::string& plural, bool* notFound = nullptr);
  void explain(const Workload& w, const json& object, const State& s);
  void gone(const Workload& w);
  void sayEvents(std::vector<std::pair<std::string, json>> events);
  std::vector<json> pods(const Workload& w, const json& object);
  std::vector<std::pair<std::string, json>> warnings(std::string_view kind, const json& object, const std::string& ns);

  const Getter& get_;
  const Limits& limits_;
  Account account_;
  std::set<std::string> forbidden_;  ///< the kinds a 403 answered
  size_t explained_ = 0;
  bool stopped_ = false;
  bool asked_ = false;  ///< whether a request was made
  std::chrono::steady_clock::time_point until_;
};

// The answer to `target`, or nullopt for a 403 (one line for its kind), a
// 404 (which sets `notFound`), another failure status (one line), and a
// failure to reach the API (one line, and nothing more is read).
std::optional<json> Reading::fetch(const std::string& target, const std::string& plural, bool* notFound) {
  if (stopped_ || forbidden_.count(plural) != 0) return std::nullopt;
  if (asked_ && std::chrono::steady_clock::now() >= until_) {
    Say(fmt::format("the reading stopped after {} s", std::chrono::ceil<std::chrono::seconds>(limits_.time).count()));
    stopped_ = true;
    return std::nullopt;
  }
  asked_ = true;
  base::Result<Reply> r = get_(target);
  if (!r.ok()) {
    Say("cannot read the release's objects: " + r.status().message());
    stopped_ = true;
    return std::nullopt;
  }
  if (r->status == 200) return std::move(r->body);
  if (r->status == 404 && notFound != nullptr) *notFound = true;
  if (r->status == 403 || r->status == 401) {
    forbidden_.insert(plural);
    Say(fmt::format("the kubeconfig's identity may not read {}: {}", plural, r->Message()));
  } else if (r->status != 404) {
    Say(fmt::format("cannot read {}: {}", plural, r->Message()));
  }
  return std::nullopt;
}

std::vector<json> Reading::pods(const Workload& w, const json& object) {
  if (w.kind == Kind::pod) return {object};
  std::string selector = PodSelector(w.kind, object);
  if (selector.empty()) return {};
  std::optional<json> list =
      fetch(Target(CollectionPath(w.namespace_, "pods"), {{"labelSelector", selector}, {"limit", "100"}}), "pods");
  std::vector<json> out;
  if (!list || !list->contains("items") || !(*list)["items"].is_array()) return out;
  for (json& pod : (*list)["items"]) {
    if (!PodReady(pod) && OwnedBy(w.kind, object, pod)) out.push_back(std::move(pod));
  }
  std::stable_sort(out.begin(), out.end(), [](const json& a, const json& b) {
    return Text(a, {"metadata", "creationTimestamp"}) > Text(b, {"metadata", "creationTimestamp"});
  });
  if (out.size() > limits_.pods) out.resize(limits_.pods);
  return out;
}

// The Warning events of the object `kind` NAME, each with the object it is of.
std::vector<std::pair<std::string, json>> Reading::warnings(std::string_view kind, const json& object,
                                                            const std::string& ns) {
  const std::string name = Text(object, {"metadata", "name"}), uid = Text(object, {"metadata", "uid"});
  std::string fields = fmt::format("involvedObject.kind={},involvedObject.name={},type=Warning", kind, name);
  if (!uid.empty()) fields += ",involvedObject.uid=" + uid;
  std::optional<json> list = fetch(Target(CollectionPath(ns, "events"), {{"fieldSelector", fields}}), "events");
  std::vector<std::pair<std::string, json>> out;
  if (!list) return out;
  for (json& e : NewestWarnings(*list)) out.emplace_back(fmt::format("{} {}", kind, name), std::move(e));
  return out;
}

void Reading::explain(const Workload& w, const json& object, const State& s) {
  std::string line = fmt::format("  {} {}/{}: {}", KindName(w.kind), w.namespace_, w.name, s.summary);
  for (size_t i = 0; i < s.conditions.size() && i < limits_.conditions; ++i) line += "; " + s.conditions[i];
  Say(std::move(line));
  std::vector<std::pair<std::string, json>> events = warnings(KindName(w.kind), object, w.namespace_);
  for (const json& pod : pods(w, object)) {
    std::vector<std::string> reasons = PodReasons(pod, limits_.reasons);
    if (w.kind != Kind::pod || !reasons.empty())
      Say(fmt::format("    Pod {}: {}", Text(pod, {"metadata", "name"}),
                      reasons.empty() ? std::string("not ready") : fmt::format("{}", fmt::join(reasons, "; "))));
    if (w.kind == Kind::pod) continue;  // its events are the object's
    for (auto& e : warnings("Pod", pod, w.namespace_)) events.push_back(std::move(e));
  }
  sayEvents(std::move(events));
}

// The newest of `events`, each event said once.
void Reading::sayEvents(std::vector<std::pair<std::string, json>> events) {
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
    return EventTime(a.second) > EventTime(b.second);
  });
  std::set<std::string> said;
  for (const auto& [of, e] : events) {
    if (said.size() == limits_.events) break;
    std::string text = fmt::format("    {}: {}", of, EventLine(e));
    if (said.insert(text).second) Say(std::move(text));
  }
}

// An object of the release that the cluster does not have: a rollback or a
// failed install deleted it, and its events outlive it.
void Reading::gone(const Workload& w) {
  Say(fmt::format("  {} {}/{}: not in the cluster", KindName(w.kind), w.namespace_, w.name));
  sayEvents(warnings(KindName(w.kind), json{{"metadata", {{"name", w.name}}}}, w.namespace_));
}

void Reading::Object(const Workload& w) {
  bool notFound = false;
  std::optional<json> object = fetch(ObjectPath(w), std::string(KindName(w.kind)), &notFound);
  // Unread, the account cannot say; absent, it is not ready, unless a hook.
  if (!object && (!notFound || w.hook)) return;
  ++account_.read;
  if (!object) {
    ++account_.notReady;
    if (explained_++ < limits_.explained) gone(w);
    return;
  }
  State s = Assess(w.kind, *object);
  if (s.ready) return;
  ++account_.notReady;
  if (explained_++ < limits_.explained) explain(w, *object, s);
}

}  // namespace

Account Explain(const std::vector<Workload>& objects, const Getter& get, const Limits& limits) {
  Reading reading(get, limits);
  size_t i = 0;
  for (; i < objects.size() && i < limits.read && !reading.Stopped(); ++i) reading.Object(objects[i]);
  const bool unread = i < objects.size() && !reading.Stopped();
  Account account = std::move(reading).Take();
  if (account.notReady > limits.explained)
    account.lines.push_back(fmt::format("  and {} more not ready", account.notReady - limits.explained));
  if (unread) account.lines.push_back(fmt::format("  and {} more objects not read", objects.size() - i));
  return account;
}

}  // namespace verdaline::kube
