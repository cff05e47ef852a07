#include "internal/kube/explain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace verdaline::kube {
namespace {

using nlohmann::json;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// An API of canned answers, keyed by path and query; what is not there is a 404.
struct FakeAPI {
  std::map<std::string, Reply> answers;
  std::vector<std::string> asked;
  std::string unreachable;  ///< a target that fails as a network failure does

  Getter getter() {
    return [this](const std::string& target) -> base::Result<Reply> {
      asked.push_back(target);
      if (target == unreachable) return base::Status::Error("GET https://k8s/x: connection refused");
      auto it = answers.find(target);
      if (it == answers.end()) return Reply{404, json{{"kind", "Status"}, {"message", "not found"}}};
      return it->second;
    };
  }
  void put(const std::string& target, std::string_view body, int status = 200) {
    answers[target] = Reply{status, json::parse(body)};
  }
};

std::string events(std::string_view kind, std::string_view name, std::string_view uid) {
  return Target("/api/v1/namespaces/prod/events",
                {{"fieldSelector", std::string("involvedObject.kind=") + std::string(kind) + ",involvedObject.name=" +
                                       std::string(name) + ",type=Warning" +
                                       (uid.empty() ? "" : ",involvedObject.uid=" + std::string(uid))}});
}

class ExplainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    api_.put("/apis/apps/v1/namespaces/prod/deployments/web", R"({"metadata":{"name":"web","uid":"d1","generation":1},
        "spec":{"replicas":1,"selector":{"matchLabels":{"app":"web"}}},
        "status":{"observedGeneration":1,"updatedReplicas":1,"readyReplicas":0,"conditions":[
        {"type":"Available","status":"False","reason":"MinimumReplicasUnavailable","message":"Deployment does not have minimum availability."}]}})");
    api_.put(Target("/api/v1/namespaces/prod/pods", {{"labelSelector", "app=web"}, {"limit", "100"}}),
             R"({"items":[
        {"metadata":{"name":"web-old","uid":"p0","creationTimestamp":"2026-12-31T09:00:00Z",
         "labels":{"pod-template-hash":"h1"},"ownerReferences":[{"kind":"ReplicaSet","name":"web-h1"}]},
         "status":{"phase":"Running","conditions":[{"type":"Ready","status":"True"}]}},
        {"metadata":{"name":"other-xyz","uid":"p9","creationTimestamp":"2026-12-31T11:00:00Z",
         "labels":{"pod-template-hash":"h9"},"ownerReferences":[{"kind":"ReplicaSet","name":"other-h9"}]},
         "status":{"phase":"Pending"}},
        {"metadata":{"name":"web-abc","uid":"p1","creationTimestamp":"2026-12-31T10:00:00Z",
         "labels":{"pod-template-hash":"h2"},"ownerReferences":[{"kind":"ReplicaSet","name":"web-h2"}]},
         "status":{"phase":"Pending","containerStatuses":[{"name":"web","ready":false,
         "state":{"waiting":{"reason":"ImagePullBackOff","message":"Back-off pulling image \"nope:1\""}}}]}}]})");
    api_.put(events("Pod", "web-abc", "p1"), R"({"items":[
        {"type":"Warning","reason":"Failed","message":"Failed to pull image \"nope:1\": not found","count":2,"lastTimestamp":"2026-12-31T10:00:02Z"},
        {"type":"Warning","reason":"BackOff","message":"Back-off pulling image \"nope:1\"","count":4,"lastTimestamp":"2026-12-31T10:00:09Z"}]})");
    api_.put(events("Deployment", "web", "d1"), R"({"items":[]})");
    api_.put("/apis/apps/v1/namespaces/prod/statefulsets/db",
             R"({"metadata":{"name":"db"},"spec":{"replicas":1},"status":{"readyReplicas":1,"updatedReplicas":1}})");
    api_.put("/apis/batch/v1/namespaces/prod/jobs/migrate", R"({"metadata":{"name":"migrate","uid":"j1"},
        "spec":{"selector":{"matchLabels":{"batch.kubernetes.io/controller-uid":"j1"}}},
        "status":{"failed":1,"conditions":[{"type":"Failed","status":"True","reason":"BackoffLimitExceeded","message":"Job has reached the specified backoff limit"}]}})");
    api_.put(Target("/api/v1/namespaces/prod/pods",
                    {{"labelSelector", "batch.kubernetes.io/controller-uid=j1"}, {"limit", "100"}}),
             R"({"items":[{"metadata":{"name":"migrate-x","uid":"p2","ownerReferences":[{"kind":"Job","uid":"j1"}]},
        "status":{"phase":"Failed",
        "containerStatuses":[{"name":"main","state":{"terminated":{"exitCode":1,"reason":"Error"}}}]}}]})");
    api_.put(events("Job", "migrate", "j1"), R"({"items":[{"type":"Warning","reason":"BackoffLimitExceeded",
        "message":"Job has reached the specified backoff limit","lastTimestamp":"2026-12-31T10:00:00Z"}]})");
    api_.put(events("Pod", "migrate-x", "p2"), R"({"items":[]})");
  }

  FakeAPI api_;
  std::vector<Workload> release_ = {
      {Kind::deployment, "prod", "web"}, {Kind::statefulSet, "prod", "db"}, {Kind::job, "prod", "migrate"}};
};

TEST_F(ExplainTest, NamesEachObjectThatIsNotReadyAndWhy) {
  Account a = Explain(release_, api_.getter());
  EXPECT_EQ(a.read, 3u);
  EXPECT_EQ(a.notReady, 2u);
  EXPECT_THAT(a.lines,
              ElementsAre("  Deployment prod/web: 0 of 1 ready; Available is False (MinimumReplicasUnavailable): "
                          "Deployment does not have minimum availability.",
                          "    Pod web-abc: container web is waiting: ImagePullBackOff: Back-off pulling image \"nope:1\"",
                          "    Pod web-abc: Warning BackOff (4 times): Back-off pulling image \"nope:1\"",
                          "    Pod web-abc: Warning Failed (2 times): Failed to pull image \"nope:1\": not found",
                          "  Job prod/migrate: failed: 0 active, 0 succeeded, 1 failed; Failed is True "
                          "(BackoffLimitExceeded): Job has reached the specified backoff limit",
                          "    Pod migrate-x: container main ended: Error, exit code 1",
                          "    Job migrate: Warning BackoffLimitExceeded: Job has reached the specified backoff limit"));
  for (const std::string& target : api_.asked) EXPECT_THAT(target, Not(HasSubstr("secrets"))) << target;
}

TEST_F(ExplainTest, EverythingReadyGivesNoLines) {
  Account a = Explain({{Kind::statefulSet, "prod", "db"}}, api_.getter());
  EXPECT_EQ(a.read, 1u);
  EXPECT_EQ(a.notReady, 0u);
  EXPECT_THAT(a.lines, IsEmpty());
}

TEST_F(ExplainTest, AForbiddenKindIsOneLineAndTheRestIsRead) {
  const std::string forbidden = R"({"kind":"Status","code":403,"reason":"Forbidden",
      "message":"pods is forbidden: User \"limited\" cannot list resource \"pods\" in API group \"\" in the namespace \"prod\""})";
  api_.put(Target("/api/v1/namespaces/prod/pods", {{"labelSelector", "app=web"}, {"limit", "100"}}), forbidden, 403);
  Account a = Explain(release_, api_.getter());
  EXPECT_THAT(a.lines, Contains("the kubeconfig's identity may not read pods: pods is forbidden: User \"limited\" "
                                "cannot list resource \"pods\" in API group \"\" in the namespace \"prod\""));
  EXPECT_EQ(std::count_if(a.lines.begin(), a.lines.end(), [](const std::string& l) { return l.find("forbidden") != l.npos; }), 1);
  EXPECT_THAT(a.lines, Contains(StartsWith("  Job prod/migrate: failed")));
  EXPECT_THAT(a.lines, Contains(StartsWith("    Job migrate: Warning BackoffLimitExceeded")));
}

TEST_F(ExplainTest, AnUnreachableAPIEndsTheAccountInOneLine) {
  api_.unreachable = "/apis/apps/v1/namespaces/prod/statefulsets/db";
  Account a = Explain(release_, api_.getter());
  EXPECT_EQ(a.lines.back(), "cannot read the release's objects: GET https://k8s/x: connection refused");
  EXPECT_THAT(api_.asked, Not(Contains("/apis/batch/v1/namespaces/prod/jobs/migrate")));
}

TEST_F(ExplainTest, AnObjectTheClusterLacksIsNamedWithItsEvents) {
  api_.put(events("Deployment", "gone", ""), R"({"items":[{"type":"Warning","reason":"FailedCreate",
      "message":"pods \"gone-1\" is forbidden: exceeded quota","lastTimestamp":"2026-12-31T10:00:00Z"}]})");
  Account a = Explain({{Kind::deployment, "prod", "gone"}}, api_.getter());
  EXPECT_EQ(a.notReady, 1u);
  EXPECT_THAT(a.lines, ElementsAre("  Deployment prod/gone: not in the cluster",
                                   "    Deployment gone: Warning FailedCreate: pods \"gone-1\" is forbidden: exceeded quota"));
}

TEST_F(ExplainTest, AnObjectTheAPIFailsToGiveIsNotCalledMissing) {
  api_.put("/apis/apps/v1/namespaces/prod/deployments/web", R"({"kind":"Status","message":"etcd is down"})", 500);
  Account a = Explain({{Kind::deployment, "prod", "web"}, {Kind::statefulSet, "prod", "db"}}, api_.getter());
  EXPECT_EQ(a.read, 1u);
  EXPECT_EQ(a.notReady, 0u);
  EXPECT_THAT(a.lines, ElementsAre("cannot read Deployment: etcd is down"));
}

TEST_F(ExplainTest, AHookTheClusterLacksIsLeftOut) {
  Account a = Explain({{Kind::job, "prod", "pre-upgrade", true}, {Kind::pod, "prod", "test-pod", true}}, api_.getter());
  EXPECT_EQ(a.read, 0u);
  EXPECT_EQ(a.notReady, 0u);
  EXPECT_THAT(a.lines, IsEmpty());
}

TEST_F(ExplainTest, NoRequestStartsAfterTheTimeAllowed) {
  Limits limits;
  limits.time = std::chrono::seconds(0);
  Account a = Explain(release_, api_.getter(), limits);
  EXPECT_EQ(api_.asked.size(), 1u);
  EXPECT_EQ(a.lines.back(), "the reading stopped after 0 s");
}

TEST_F(ExplainTest, IsBoundedInWhatItReadsAndSays) {
  std::vector<Workload> many;
  for (int i = 0; i < 12; ++i) {
    std::string name = "p" + std::to_string(i);
    many.push_back({Kind::pod, "prod", name});
    api_.put("/api/v1/namespaces/prod/pods/" + name,
             R"({"metadata":{"name":")" + name + R"("},"status":{"phase":"Pending","reason":")" +
                 std::string(1000, 'x') + R"("}})");
  }
  Limits limits;
  limits.read = 10;
  limits.explained = 3;
  limits.lineBytes = 80;
  Account a = Explain(many, api_.getter(), limits);
  EXPECT_EQ(a.read, 10u);
  EXPECT_EQ(a.notReady, 10u);
  ASSERT_EQ(a.lines.size(), 3u * 2 + 2);
  EXPECT_EQ(a.lines[a.lines.size() - 2], "  and 7 more not ready");
  EXPECT_EQ(a.lines.back(), "  and 2 more objects not read");
  for (const std::string& line : a.lines) EXPECT_LE(line.size(), 80u) << line;
  EXPECT_THAT(a.lines[1], AllOf(StartsWith("    Pod p0: xxx"), HasSubstr("x...")));
}

}  // namespace
}  // namespace verdaline::kube
