"""Tests of the test cluster's simulated controllers and node
(kube_controllers.py, kube_kubelet.py): the Pods each workload makes, the
states its outcome annotation gives them, the Events recorded, and readiness
that takes time, on a clock the test moves.

    /usr/bin/python3 -m unittest kube_controllers_test   (from test/servers)
"""

import unittest

from kube_kinds import BY_KEY, OUTCOME, READY_AFTER
from kube_objects import ApiError
from kube_store import Store

PODS, EVENTS = BY_KEY["pods"], BY_KEY["events"]
DEPLOYMENTS, REPLICASETS = BY_KEY["deployments.apps"], BY_KEY["replicasets.apps"]
STATEFULSETS, DAEMONSETS, JOBS = BY_KEY["statefulsets.apps"], BY_KEY["daemonsets.apps"], BY_KEY["jobs.batch"]
NS = "default"


class FakeClock:
    """A clock that moves only when the test says, running the callbacks
    that fall due."""

    def __init__(self):
        self.time, self.timers = 0.0, []

    def now(self):
        return self.time

    def later(self, seconds, callback):
        self.timers.append((self.time + seconds, callback))

    def advance(self, seconds):
        self.time += seconds
        while True:
            due = sorted((t for t in self.timers if t[0] <= self.time), key=lambda t: t[0])
            if not due:
                return
            self.timers = [t for t in self.timers if t[0] > self.time]
            for _, callback in due:
                callback()


def workload(name, replicas=1, image="web:1", annotations=None, template_annotations=None, restart=None):
    template = {"metadata": {"labels": {"app": name}}, "spec": {"containers": [{"name": "main", "image": image}]}}
    if template_annotations:
        template["metadata"]["annotations"] = template_annotations
    if restart:
        template["spec"]["restartPolicy"] = restart
    obj = {"metadata": {"name": name}, "spec": {"replicas": replicas, "selector": {"matchLabels": {"app": name}}, "template": template}}
    if annotations:
        obj["metadata"]["annotations"] = annotations
    return obj


def job(name, annotations=None, backoff=None, restart="Never"):
    obj = workload(name, annotations=annotations, restart=restart)
    del obj["spec"]["replicas"], obj["spec"]["selector"]
    if backoff is not None:
        obj["spec"]["backoffLimit"] = backoff
    return obj


def ready(pod):
    return next((c["status"] for c in pod["status"]["conditions"] if c["type"] == "Ready"), None)


class ControllerTest(unittest.TestCase):
    def setUp(self):
        self.clock = FakeClock()
        self.store = Store(clock=self.clock)

    def pods(self, selector=""):
        return self.store.list(PODS, NS, selector)[0]

    def warnings(self, name):
        return sorted((e["reason"], e["message"], e["count"]) for e in self.store.list(EVENTS, NS, "", f"involvedObject.name={name},type=Warning")[0])

    def test_a_deployment_makes_a_replicaset_that_makes_its_pods(self):
        dep = self.store.create(DEPLOYMENTS, NS, workload("web", replicas=2), "helm")
        sets = self.store.list(REPLICASETS, NS)[0]
        self.assertEqual(len(sets), 1)
        rs = sets[0]
        digest = rs["metadata"]["labels"]["pod-template-hash"]
        self.assertEqual(rs["metadata"]["name"], "web-" + digest)
        pods = self.pods("app=web")
        self.assertEqual(len(pods), 2)
        for pod in pods:
            meta = pod["metadata"]
            self.assertRegex(meta["name"], "^web-" + digest + "-[bcdfghjklmnpqrstvwxz2456789]{5}$")
            self.assertEqual(meta["labels"], {"app": "web", "pod-template-hash": digest})
            self.assertEqual(meta["ownerReferences"], [{"apiVersion": "apps/v1", "kind": "ReplicaSet", "name": rs["metadata"]["name"], "uid": rs["metadata"]["uid"], "controller": True, "blockOwnerDeletion": True}])
            self.assertEqual((pod["status"]["phase"], ready(pod), pod["spec"]["nodeName"]), ("Running", "True", "verdaline-node"))
        status = self.store.get(DEPLOYMENTS, NS, "web")["status"]
        self.assertEqual((status["readyReplicas"], status["availableReplicas"], status["observedGeneration"]), (2, 2, dep["metadata"]["generation"]))
        self.assertEqual([c["reason"] for c in status["conditions"]], ["MinimumReplicasAvailable", "NewReplicaSetAvailable"])

    def test_scaling_and_a_new_template_remove_and_replace_pods(self):
        self.store.create(DEPLOYMENTS, NS, workload("web", replicas=3), "helm")
        self.store.replace(DEPLOYMENTS, NS, "web", workload("web", replicas=1), "helm")
        first = self.pods("app=web")
        self.assertEqual(len(first), 1)
        self.store.replace(DEPLOYMENTS, NS, "web", workload("web", replicas=1, image="web:2"), "helm")
        pods = self.pods("app=web")
        self.assertEqual([p["spec"]["containers"][0]["image"] for p in pods], ["web:2"])
        self.assertNotEqual(pods[0]["metadata"]["name"], first[0]["metadata"]["name"])
        sets = {rs["spec"]["template"]["spec"]["containers"][0]["image"]: rs for rs in self.store.list(REPLICASETS, NS)[0]}
        self.assertEqual((sets["web:1"]["spec"]["replicas"], sets["web:1"]["status"]["replicas"]), (0, 0), "the old ReplicaSet is scaled to 0 and loses its Pods")
        self.assertEqual(self.store.get(DEPLOYMENTS, NS, "web")["status"]["replicas"], 1)
        scaled = [e["message"] for e in self.store.list(EVENTS, NS, "", "reason=ScalingReplicaSet")[0]]
        self.assertIn(f"Scaled down replica set {sets['web:1']['metadata']['name']} from 3 to 1", scaled)
        self.assertIn(f"Scaled down replica set {sets['web:1']['metadata']['name']} from 1 to 0", scaled)

    def test_deleting_an_owner_deletes_its_pods(self):
        cases = [(DEPLOYMENTS, workload("web")), (STATEFULSETS, workload("db")), (DAEMONSETS, workload("agent")), (JOBS, job("once"))]
        for resource, obj in cases:
            with self.subTest(resource.kind):
                name = obj["metadata"]["name"]
                self.store.create(resource, NS, obj, "helm")
                self.assertEqual(len(self.pods(f"app={name}")), 1)
                self.store.delete(resource, NS, name)
                self.assertEqual(self.pods(f"app={name}"), [])

    def test_each_outcome_gives_its_pods_state_and_events(self):
        pull = 'Failed to pull image "web:1": rpc error: code = NotFound desc = failed to pull and unpack image "web:1": not found'
        cases = [
            # outcome, phase, Ready, waiting reason, restarts, last exit code, last reason, Warning reasons
            ("", "Running", "True", None, 0, None, None, []),
            ("image-pull", "Pending", "False", "ImagePullBackOff", 0, None, None, ["BackOff", "Failed"]),
            ("crash", "Running", "False", "CrashLoopBackOff", 3, 1, "Error", ["BackOff"]),
            ("oom", "Running", "False", "CrashLoopBackOff", 3, 137, "OOMKilled", ["BackOff"]),
            ("fail", "Running", "False", None, 0, None, None, []),
            ("unready", "Running", "False", None, 0, None, None, []),
        ]
        for n, (outcome, phase, is_ready, waiting, restarts, code, reason, warned) in enumerate(cases):
            for place in ("workload", "template"):
                with self.subTest(outcome=outcome, place=place):
                    name = f"w{n}{place[0]}"
                    marks = {OUTCOME: outcome} if outcome else None
                    obj = workload(name, annotations=marks) if place == "workload" else workload(name, template_annotations=marks)
                    self.store.create(DEPLOYMENTS, NS, obj, "helm")
                    [pod] = self.pods(f"app={name}")
                    pod_name = pod["metadata"]["name"]
                    self.assertEqual((pod["status"]["phase"], ready(pod)), (phase, is_ready))
                    [container] = pod["status"]["containerStatuses"]
                    self.assertEqual(container.get("state", {}).get("waiting", {}).get("reason"), waiting)
                    self.assertEqual(container["restartCount"], restarts)
                    last = container["lastState"].get("terminated", {})
                    self.assertEqual((last.get("exitCode"), last.get("reason")), (code, reason))
                    self.assertEqual(sorted({e[0] for e in self.warnings(pod_name)}), warned)
                    status = self.store.get(DEPLOYMENTS, NS, name)["status"]
                    self.assertEqual(status["readyReplicas"], 1 if is_ready == "True" else 0)
                    available = status["conditions"][0]
                    expected = ("True", "MinimumReplicasAvailable") if is_ready == "True" else ("False", "MinimumReplicasUnavailable")
                    self.assertEqual((available["status"], available["reason"]), expected)
                    if outcome == "image-pull":
                        self.assertEqual(container["state"]["waiting"]["message"], 'Back-off pulling image "web:1"')
                        self.assertIn(("Failed", pull, 1), self.warnings(pod_name))
                    if outcome == "crash":
                        who = f"{pod_name}_{NS}({pod['metadata']['uid']})"
                        self.assertEqual(container["state"]["waiting"]["message"], f"back-off 40s restarting failed container=main pod={who}")
                        self.assertEqual(self.warnings(pod_name), [("BackOff", f"Back-off restarting failed container main in pod {who}", 3)])

    def test_an_unschedulable_pod_is_pending_with_the_schedulers_reason(self):
        self.store.create(DEPLOYMENTS, NS, workload("big", annotations={OUTCOME: "unschedulable"}), "helm")
        [pod] = self.pods("app=big")
        message = "0/1 nodes are available: 1 Insufficient cpu. preemption: 0/1 nodes are available: 1 No preemption victims found for incoming pod."
        self.assertEqual(pod["status"]["phase"], "Pending")
        self.assertEqual([(c["type"], c["status"], c["reason"], c["message"]) for c in pod["status"]["conditions"]], [("PodScheduled", "False", "Unschedulable", message)])
        self.assertNotIn("containerStatuses", pod["status"])
        self.assertNotIn("nodeName", pod["spec"])
        [event] = self.store.list(EVENTS, NS, "", f"involvedObject.uid={pod['metadata']['uid']}")[0]
        self.assertEqual((event["type"], event["reason"], event["message"], event["source"]["component"]), ("Warning", "FailedScheduling", message, "default-scheduler"))

    def test_a_statefulset_keeps_numbered_pods_of_its_template(self):
        self.store.create(STATEFULSETS, NS, workload("db", replicas=3), "helm")
        self.assertEqual([p["metadata"]["name"] for p in self.pods("app=db")], ["db-0", "db-1", "db-2"])
        self.assertEqual(self.pods("app=db")[1]["metadata"]["labels"]["statefulset.kubernetes.io/pod-name"], "db-1")
        self.store.replace(STATEFULSETS, NS, "db", workload("db", replicas=2, image="db:2"), "helm")
        pods = self.pods("app=db")
        self.assertEqual([(p["metadata"]["name"], p["spec"]["containers"][0]["image"]) for p in pods], [("db-0", "db:2"), ("db-1", "db:2")])
        status = self.store.get(STATEFULSETS, NS, "db")["status"]
        self.assertEqual((status["replicas"], status["readyReplicas"], status["updatedReplicas"], status["currentReplicas"]), (2, 2, 2, 2))
        self.assertEqual(status["currentRevision"], status["updateRevision"])
        self.assertEqual(status["updateRevision"], pods[0]["metadata"]["labels"]["controller-revision-hash"])

    def test_a_statefulset_whose_new_pods_are_unready_keeps_its_current_revision(self):
        self.store.create(STATEFULSETS, NS, workload("db"), "helm")
        self.store.replace(STATEFULSETS, NS, "db", workload("db", image="db:2", template_annotations={OUTCOME: "crash"}), "helm")
        status = self.store.get(STATEFULSETS, NS, "db")["status"]
        self.assertNotEqual(status["currentRevision"], status["updateRevision"])
        self.assertEqual((status["readyReplicas"], status["updatedReplicas"], status["currentReplicas"]), (0, 1, 0))

    def test_a_daemonset_makes_one_pod_for_the_node(self):
        self.store.create(DAEMONSETS, NS, workload("agent"), "helm")
        [pod] = self.pods("app=agent")
        self.assertRegex(pod["metadata"]["name"], "^agent-[a-z0-9]{5}$")
        self.assertEqual(pod["metadata"]["ownerReferences"][0]["kind"], "DaemonSet")
        status = self.store.get(DAEMONSETS, NS, "agent")["status"]
        expected = {"desiredNumberScheduled": 1, "currentNumberScheduled": 1, "updatedNumberScheduled": 1, "numberReady": 1, "numberAvailable": 1, "numberUnavailable": 0, "observedGeneration": 1}
        self.assertEqual({k: status[k] for k in expected}, expected)
        self.store.replace(DAEMONSETS, NS, "agent", workload("agent", image="agent:2", annotations={OUTCOME: "image-pull"}), "helm")
        [replaced] = self.pods("app=agent")
        self.assertNotEqual(replaced["metadata"]["name"], pod["metadata"]["name"])
        status = self.store.get(DAEMONSETS, NS, "agent")["status"]
        self.assertEqual((status["numberReady"], status["numberUnavailable"], status["observedGeneration"]), (0, 1, 2))

    def test_a_jobs_pods_succeed_or_fail_it(self):
        cases = [
            # name, annotations, backoffLimit, failed Pods, condition, status.failed
            ("ok", None, None, 0, "Complete", None),
            ("bad", {OUTCOME: "fail"}, None, 3, "Failed", 7),
            ("once", {OUTCOME: "fail"}, 0, 1, "Failed", 1),
            ("oom", {OUTCOME: "oom"}, 1, 2, "Failed", 2),
        ]
        for name, annotations, backoff, failed, kind, count in cases:
            with self.subTest(name):
                created = self.store.create(JOBS, NS, job(name, annotations, backoff), "helm")
                uid = created["metadata"]["uid"]
                pods = self.pods(f"batch.kubernetes.io/controller-uid={uid}")
                self.assertEqual(len(pods), max(failed, 1))
                for pod in pods:
                    labels = pod["metadata"]["labels"]
                    self.assertEqual((labels["job-name"], labels["batch.kubernetes.io/job-name"], labels["controller-uid"]), (name, name, uid))
                    self.assertRegex(pod["metadata"]["name"], f"^{name}-[a-z0-9]{{5}}$")
                self.assertEqual(sum(p["status"]["phase"] == "Failed" for p in pods), failed)
                status = self.store.get(JOBS, NS, name)["status"]
                self.assertEqual([c["type"] for c in status["conditions"]][-1], kind)
                self.assertEqual(status.get("failed"), count)
                job_warnings = self.warnings(name)
                self.assertEqual(job_warnings, [("BackoffLimitExceeded", "Job has reached the specified backoff limit", 1)] if failed else [])
        oom = self.pods("job-name=oom")[0]["status"]["containerStatuses"][0]["state"]["terminated"]
        self.assertEqual((oom["exitCode"], oom["reason"]), (137, "OOMKilled"))


class ReadyAfterTest(unittest.TestCase):
    def setUp(self):
        self.clock = FakeClock()
        self.store = Store(ready_after=4, clock=self.clock)

    def pod(self, selector):
        [pod] = self.store.list(PODS, NS, selector)[0]
        return pod

    def test_a_deployment_is_ready_only_once_its_pods_are(self):
        self.store.create(DEPLOYMENTS, NS, workload("web"), "helm")
        watch = self.store.watch(DEPLOYMENTS, NS, "", "", 0, False)
        stages = []
        for step in (0, 2, 2):
            self.clock.advance(step)
            pod, dep = self.pod("app=web"), self.store.get(DEPLOYMENTS, NS, "web")
            waiting = pod["status"]["containerStatuses"][0]["state"].get("waiting", {}).get("reason")
            stages.append((pod["status"]["phase"], ready(pod), waiting, dep["status"]["readyReplicas"], dep["status"]["conditions"][0]["status"]))
        self.assertEqual(stages, [("Pending", "False", "ContainerCreating", 0, "False"), ("Running", "False", None, 0, "False"), ("Running", "True", None, 1, "True")])
        seen = [watch.events.get_nowait()["object"]["status"]["readyReplicas"] for _ in range(watch.events.qsize())]
        self.assertEqual(seen[-1], 1, "a watch sees the status the timer wrote")
        self.assertEqual(self.store.get(DEPLOYMENTS, NS, "web")["status"]["observedGeneration"], 1)

    def test_the_annotation_overrides_the_clusters_time(self):
        cases = [("quick", {READY_AFTER: "0"}, None, "True"), ("slow", None, {READY_AFTER: "10"}, "False"), ("plain", None, None, "True")]
        for name, annotations, template_annotations, _ in cases:
            with self.subTest(name):
                self.store.create(DEPLOYMENTS, NS, workload(name, annotations=annotations, template_annotations=template_annotations), "helm")
        self.clock.advance(5)
        for name, _, _, after_five in cases:
            with self.subTest(name):
                self.assertEqual(ready(self.pod(f"app={name}")), after_five)

    def test_a_new_template_takes_the_time_again(self):
        self.store.create(DEPLOYMENTS, NS, workload("web"), "helm")
        self.clock.advance(4)
        self.store.replace(DEPLOYMENTS, NS, "web", workload("web", image="web:2"), "helm")
        status = self.store.get(DEPLOYMENTS, NS, "web")["status"]
        self.assertEqual((status["observedGeneration"], status["readyReplicas"], status["conditions"][1]["reason"]), (2, 0, "ReplicaSetUpdated"))
        self.clock.advance(4)
        status = self.store.get(DEPLOYMENTS, NS, "web")["status"]
        self.assertEqual((status["readyReplicas"], status["conditions"][1]["reason"]), (1, "NewReplicaSetAvailable"))

    def test_a_job_is_active_until_its_pod_ends(self):
        self.store.create(JOBS, NS, job("migrate"), "helm")
        status = self.store.get(JOBS, NS, "migrate")["status"]
        self.assertEqual((status["active"], status.get("conditions")), (1, None))
        self.clock.advance(4)
        status = self.store.get(JOBS, NS, "migrate")["status"]
        self.assertEqual((status["active"], status["succeeded"], status["conditions"][-1]["type"]), (0, 1, "Complete"))
        self.assertEqual(self.pod("job-name=migrate")["status"]["phase"], "Succeeded")


class EventTest(unittest.TestCase):
    def setUp(self):
        self.store = Store()
        self.store.create(DEPLOYMENTS, NS, workload("web", annotations={OUTCOME: "image-pull"}), "helm")
        self.store.create(DEPLOYMENTS, NS, workload("db"), "helm")
        self.web = self.store.list(PODS, NS, "app=web")[0][0]

    def test_a_repeated_event_counts_up_in_one_object(self):
        recorder = self.store.controllers.events
        before = len(self.store.list(EVENTS, NS)[0])
        for _ in range(3):
            recorder.record(PODS, self.web, "Warning", "BackOff", "again", "kubelet", "spec.containers{main}")
        same = [e for e in self.store.list(EVENTS, NS)[0] if e["message"] == "again"]
        self.assertEqual(len(same), 1)
        self.assertEqual(same[0]["count"], 3)
        self.assertEqual(len(self.store.list(EVENTS, NS)[0]), before + 1)
        self.assertRegex(same[0]["metadata"]["name"], "^" + self.web["metadata"]["name"] + r"\.[0-9a-f]+$")
        involved = same[0]["involvedObject"]
        self.assertEqual((involved["kind"], involved["name"], involved["uid"], involved["fieldPath"]), ("Pod", self.web["metadata"]["name"], self.web["metadata"]["uid"], "spec.containers{main}"))

    def test_field_selectors_choose_events(self):
        name, uid = self.web["metadata"]["name"], self.web["metadata"]["uid"]
        cases = [
            (f"involvedObject.name={name},type=Warning", {"Failed", "BackOff"}),
            (f"involvedObject.name=={name},type!=Warning", {"Scheduled", "Pulling"}),
            (f"involvedObject.uid={uid},reason=BackOff", {"BackOff"}),
            ("involvedObject.kind=Deployment", {"ScalingReplicaSet"}),
            ("involvedObject.kind=ReplicaSet,involvedObject.namespace=default", {"SuccessfulCreate"}),
            ("type=Warning,reason!=Failed", {"BackOff"}),
            ("involvedObject.namespace=elsewhere", set()),
        ]
        for selector, reasons in cases:
            with self.subTest(selector):
                self.assertEqual({e["reason"] for e in self.store.list(EVENTS, NS, "", selector)[0]}, reasons)

    def test_an_unknown_field_is_refused(self):
        with self.assertRaises(ApiError) as refused:
            self.store.list(EVENTS, NS, "", "involvedObject.nam=x")
        self.assertEqual((refused.exception.code, refused.exception.message), (400, "field label not supported: involvedObject.nam"))


if __name__ == "__main__":
    unittest.main()
