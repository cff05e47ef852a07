#include "internal/kube/readiness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace verdaline::kube {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(KindOfTest, KnowsTheFiveKindsInTheirGroups) {
  EXPECT_EQ(KindOf("apps/v1", "Deployment"), Kind::deployment);
  EXPECT_EQ(KindOf("extensions/v1beta1", "DaemonSet"), Kind::daemonSet);
  EXPECT_EQ(KindOf("batch/v1", "Job"), Kind::job);
  EXPECT_EQ(KindOf("v1", "Pod"), Kind::pod);
  EXPECT_EQ(KindOf("v1", "Secret"), std::nullopt);
  EXPECT_EQ(KindOf("example.com/v1", "Deployment"), std::nullopt);
  EXPECT_EQ(ObjectPath({Kind::statefulSet, "prod", "db"}), "/apis/apps/v1/namespaces/prod/statefulsets/db");
  EXPECT_EQ(ObjectPath({Kind::pod, "prod", "p"}), "/api/v1/namespaces/prod/pods/p");
}

TEST(AssessTest, ReadsEachKindsStatus) {
  struct Case {
    std::string name;
    Kind kind;
    std::string object;
    bool ready;
    std::string summary;
    std::vector<std::string> conditions;
  } cases[] = {
      {"deployment ready", Kind::deployment,
       R"({"metadata":{"generation":2},"spec":{"replicas":2},"status":{"observedGeneration":2,"replicas":2,
          "updatedReplicas":2,"readyReplicas":2,"availableReplicas":2}})",
       true, "2 of 2 ready", {}},
      {"deployment unavailable", Kind::deployment,
       R"({"metadata":{"generation":1},"spec":{"replicas":2},"status":{"observedGeneration":1,"updatedReplicas":2,
          "readyReplicas":0,"conditions":[
          {"type":"Available","status":"False","reason":"MinimumReplicasUnavailable","message":"Deployment does not have minimum availability."},
          {"type":"Progressing","status":"True","reason":"ReplicaSetUpdated"}]}})",
       false, "0 of 2 ready",
       {"Available is False (MinimumReplicasUnavailable): Deployment does not have minimum availability."}},
      {"deployment not yet seen", Kind::deployment,
       R"({"metadata":{"generation":3},"spec":{"replicas":1},"status":{"observedGeneration":2,"updatedReplicas":1,
          "readyReplicas":1,"availableReplicas":1}})",
       false, "1 of 1 ready, its latest change not yet seen by its controller", {}},
      {"deployment rolling", Kind::deployment,
       R"({"spec":{},"status":{"updatedReplicas":0,"readyReplicas":1,"availableReplicas":1,"conditions":[
          {"type":"ReplicaFailure","status":"True","reason":"FailedCreate","message":"exceeded quota"}]}})",
       false, "1 of 1 ready, 0 updated", {"ReplicaFailure is True (FailedCreate): exceeded quota"}},
      {"statefulset with a partition", Kind::statefulSet,
       R"({"spec":{"replicas":3,"updateStrategy":{"type":"RollingUpdate","rollingUpdate":{"partition":2}}},
          "status":{"readyReplicas":3,"updatedReplicas":1}})",
       true, "3 of 3 ready", {}},
      {"daemonset", Kind::daemonSet,
       R"({"status":{"desiredNumberScheduled":3,"numberReady":1,"updatedNumberScheduled":3,"numberAvailable":1}})",
       false, "1 of 3 ready", {}},
      {"job failed", Kind::job,
       R"({"status":{"failed":3,"conditions":[
          {"type":"FailureTarget","status":"True","reason":"BackoffLimitExceeded","message":"Job has reached the specified backoff limit"},
          {"type":"Failed","status":"True","reason":"BackoffLimitExceeded","message":"Job has reached the specified backoff limit"}]}})",
       false, "failed: 0 active, 0 succeeded, 3 failed",
       {"Failed is True (BackoffLimitExceeded): Job has reached the specified backoff limit"}},
      {"job complete", Kind::job, R"({"status":{"succeeded":1,"conditions":[{"type":"Complete","status":"True"}]}})",
       true, "complete", {}},
      {"job running", Kind::job, R"({"status":{"active":1}})", false, "not complete: 1 active, 0 succeeded, 0 failed",
       {}},
      {"pod pending", Kind::pod, R"({"status":{"phase":"Pending","conditions":[
          {"type":"PodScheduled","status":"False","reason":"Unschedulable"},{"type":"Ready","status":"False"},
          {"type":"Initialized","status":"False","reason":"ContainersNotInitialized","message":"containers with incomplete status: [init]"}]}})",
       false, "phase Pending",
       {"Initialized is False (ContainersNotInitialized): containers with incomplete status: [init]"}},
      {"pod done", Kind::pod, R"({"status":{"phase":"Succeeded"}})", true, "phase Succeeded", {}},
      {"pod ready", Kind::pod, R"({"status":{"phase":"Running","conditions":[{"type":"Ready","status":"True"}]}})", true,
       "phase Running", {}},
  };
  for (const Case& c : cases) {
    State s = Assess(c.kind, json::parse(c.object));
    EXPECT_EQ(s.ready, c.ready) << c.name;
    EXPECT_EQ(s.summary, c.summary) << c.name;
    EXPECT_EQ(s.conditions, c.conditions) << c.name;
  }
}

TEST(PodSelectorTest, WritesTheSelectorAsAQuery) {
  EXPECT_EQ(PodSelector(Kind::deployment, json::parse(R"({"spec":{"selector":{"matchLabels":{"app":"web","tier":"a"},
      "matchExpressions":[{"key":"env","operator":"In","values":["x","y"]},{"key":"canary","operator":"DoesNotExist"},
      {"key":"z","operator":"Exists"},{"key":"q","operator":"NotIn","values":["1"]}]}}})")),
            "app=web,tier=a,env in (x,y),!canary,z,q notin (1)");
  EXPECT_EQ(PodSelector(Kind::job, json::parse(R"({"metadata":{"name":"migrate"}})")), "job-name=migrate");
  EXPECT_EQ(PodSelector(Kind::deployment, json::parse(R"({"metadata":{"name":"web"}})")), "");
}

TEST(OwnedByTest, FollowsTheOwnerReferences) {
  json deployment = json::parse(R"({"metadata":{"name":"web","uid":"d1"}})");
  json job = json::parse(R"({"metadata":{"name":"migrate","uid":"j1"}})");
  auto pod = [](std::string_view labels, std::string_view refs) {
    return json::parse(std::string(R"({"metadata":{"labels":)") + std::string(labels) + R"(,"ownerReferences":)" +
                       std::string(refs) + "}}");
  };
  EXPECT_TRUE(OwnedBy(Kind::deployment, deployment,
                      pod(R"({"pod-template-hash":"h1"})", R"([{"kind":"ReplicaSet","name":"web-h1"}])")));
  EXPECT_FALSE(OwnedBy(Kind::deployment, deployment,
                       pod(R"({"pod-template-hash":"h1"})", R"([{"kind":"ReplicaSet","name":"web-other-h1"}])")));
  EXPECT_FALSE(OwnedBy(Kind::deployment, deployment, pod(R"({})", R"([{"kind":"ReplicaSet","name":"web-"}])")));
  EXPECT_TRUE(OwnedBy(Kind::job, job, pod(R"({})", R"([{"kind":"Job","name":"migrate","uid":"j1"}])")));
  EXPECT_FALSE(OwnedBy(Kind::job, job, pod(R"({})", R"([{"kind":"Job","name":"migrate","uid":"j0"}])")));
  EXPECT_FALSE(OwnedBy(Kind::job, job, json::parse(R"({"metadata":{}})")));
}

TEST(PodReasonsTest, NamesWhatKeepsAPodFromBeingReady) {
  struct Case {
    std::string name, pod;
    std::vector<std::string> reasons;
  } cases[] = {
      {"image", R"({"status":{"phase":"Pending","containerStatuses":[{"name":"web","ready":false,
          "state":{"waiting":{"reason":"ImagePullBackOff","message":"Back-off pulling image \"nope:1\""}}}]}})",
       {"container web is waiting: ImagePullBackOff: Back-off pulling image \"nope:1\""}},
      {"crash", R"({"status":{"phase":"Running","containerStatuses":[{"name":"web","ready":false,"restartCount":3,
          "state":{"waiting":{"reason":"CrashLoopBackOff","message":"back-off 40s"}},
          "lastState":{"terminated":{"exitCode":137,"reason":"OOMKilled"}}}]}})",
       {"container web is waiting: CrashLoopBackOff: back-off 40s; it last ended: OOMKilled, exit code 137"}},
      {"unschedulable", R"({"status":{"phase":"Pending","conditions":[{"type":"PodScheduled","status":"False",
          "reason":"Unschedulable","message":"0/1 nodes are available: 1 Insufficient cpu."}]}})",
       {"not scheduled: Unschedulable: 0/1 nodes are available: 1 Insufficient cpu."}},
      {"failed job pod", R"({"status":{"phase":"Failed","initContainerStatuses":[{"name":"init","state":{"terminated":
          {"exitCode":0,"reason":"Completed"}}}],"containerStatuses":[{"name":"main","state":{"terminated":
          {"exitCode":2,"reason":"Error","message":"no such table"}}},{"name":"side","ready":false,"state":{"running":{}}}]}})",
       {"container main ended: Error, exit code 2: no such table", "container side is running but not ready"}},
      {"evicted", R"({"status":{"phase":"Failed","reason":"Evicted","message":"The node was low on resource: memory."}})",
       {"Evicted: The node was low on resource: memory."}},
      {"bare", R"({"status":{"phase":"Pending"}})", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(PodReasons(json::parse(c.pod), 2), c.reasons) << c.name;
}

TEST(EventsTest, KeepsTheWarningsNewestFirst) {
  json list = json::parse(R"({"items":[
      {"type":"Warning","reason":"Failed","message":"pull","count":2,"lastTimestamp":"2026-12-31T10:00:01Z"},
      {"type":"Normal","reason":"Pulling","lastTimestamp":"2026-12-31T10:00:09Z"},
      {"type":"Warning","reason":"BackOff","message":"back-off","series":{"count":5},"eventTime":"2026-12-31T10:00:05.000001Z"},
      {"type":"Warning","reason":"FailedMount","lastTimestamp":"2026-12-31T10:00:00Z"}]})");
  std::vector<std::string> lines;
  for (const json& e : NewestWarnings(list)) lines.push_back(EventLine(e));
  EXPECT_THAT(lines, ElementsAre("Warning BackOff (5 times): back-off", "Warning Failed (2 times): pull",
                                 "Warning FailedMount"));
  EXPECT_THAT(NewestWarnings(json::parse(R"({"kind":"Status"})")), IsEmpty());
}

}  // namespace
}  // namespace verdaline::kube
