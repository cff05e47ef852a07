"""The test cluster's simulated controllers: what kube-controller-manager and
the node make of the objects in the store (kube_store.py).

Each write to the store queues the object it wrote (if a controller keeps
that kind) and the object's controller (its ownerReference with controller
true); the store runs the queue when its outermost write ends, so that a
request's answer already shows what the controllers made of it. A timer
queues a Pod again when its next stage is due (kube_kubelet.py).

    Deployment   one ReplicaSet per pod template (NAME-HASH, the template's
                 labels with pod-template-hash, the Deployment's annotations),
                 the older ones scaled to 0; its status from theirs
    ReplicaSet   spec.replicas Pods named NAME-<5 random characters>
    StatefulSet  Pods NAME-0 .. NAME-(N-1), a Pod of an older template
                 replaced; currentRevision moves once every Pod is ready
    DaemonSet    one Pod, for the cluster's one node
    Job          Pods until spec.completions succeeded, or until at most 3
                 (spec.backoffLimit + 1 if fewer) failed, when it fails
                 with BackoffLimitExceeded; status.failed then is
                 backoffLimit + 1, as helm reads it
    Pod          the kubelet (kube_kubelet.py)
    CRD          established at once

A Pod is ready, and a Job complete, `ready-after` seconds after the Pod was
made: the annotation test.verdaline/ready-after (kube_kinds.py) of the Pod
or its owners, else the cluster's --ready-after (0: at once, before the
request that made it is answered).
"""

import copy
import hashlib
import json
import random
import threading
import time

from kube_events import NORMAL, WARNING, Recorder
from kube_kinds import BY_KEY, BY_KIND, READY_AFTER, annotation
from kube_kubelet import Kubelet
from kube_objects import now

PODS = BY_KEY["pods"]
DEPLOYMENTS, REPLICASETS = BY_KEY["deployments.apps"], BY_KEY["replicasets.apps"]
STATEFULSETS, DAEMONSETS = BY_KEY["statefulsets.apps"], BY_KEY["daemonsets.apps"]
JOBS = BY_KEY["jobs.batch"]
CRDS = BY_KEY["customresourcedefinitions.apiextensions.k8s.io"]

# The characters Kubernetes makes generated names of.
NAME_ALPHABET = "bcdfghjklmnpqrstvwxz2456789"
# The most failed Pods a Job makes before it fails.
FAILED_PODS = 3
# Syncs in one run of the queue beyond which the controllers are taken to loop.
SYNC_LIMIT = 100000
# The Deployment's annotations a ReplicaSet does not get.
NOT_COPIED = {
    "kubectl.kubernetes.io/last-applied-configuration",
    "deployment.kubernetes.io/revision",
    "deployment.kubernetes.io/revision-history",
    "deployment.kubernetes.io/desired-replicas",
    "deployment.kubernetes.io/max-replicas",
}


class Clock:
    """The controllers' time: monotonic seconds, and callbacks run later on a
    timer thread of their own."""

    def now(self):
        return time.monotonic()

    def later(self, seconds, callback):
        timer = threading.Timer(seconds, callback)
        timer.daemon = True
        timer.start()


class Controllers:
    """The controllers of one store, and their queue of objects to sync."""

    def __init__(self, store, ready_after=0.0, clock=None):
        self.store, self.ready_after = store, float(ready_after)
        self.clock = clock or Clock()
        self.events = Recorder(store)
        self.kubelet = Kubelet(self)
        self.queue = []  # (resource key, namespace, name), each once

    # -- the queue

    def written(self, resource, obj, itself):
        """Queues what a write of `obj` concerns: itself (`itself`: its spec
        or metadata changed) and its controller."""
        meta = obj.get("metadata", {})
        if itself and resource.plural in SYNCS:
            self.enqueue(resource, meta.get("namespace"), meta["name"])
        self._enqueue_controller(obj)

    def deleted(self, resource, obj):
        if resource is PODS:
            self.kubelet.forget(obj)
        self._enqueue_controller(obj)

    def enqueue(self, resource, namespace, name):
        key = (resource.key, namespace, name)
        if key not in self.queue:
            self.queue.append(key)

    def drain(self):
        """Syncs each queued object, until nothing is left to do."""
        for _ in range(SYNC_LIMIT):
            if not self.queue:
                return
            key, namespace, name = self.queue.pop(0)
            resource = BY_KEY[key]
            obj = self.store.find(resource, namespace, name)
            if obj is not None:
                SYNCS[resource.plural](self, obj)
        self.queue.clear()
        raise RuntimeError("the simulated controllers do not settle")

    def later(self, seconds, obj):
        """Syncs `obj` again in `seconds`."""
        meta = obj["metadata"]
        resource = BY_KIND[(obj["apiVersion"], obj["kind"])]
        self.clock.later(seconds, lambda: self.store.poke(resource, meta.get("namespace"), meta["name"]))

    def _enqueue_controller(self, obj):
        ref = controller_of(obj)
        owner = BY_KIND.get((ref.get("apiVersion"), ref.get("kind"))) if ref else None
        if owner is not None and owner.plural in SYNCS:
            self.enqueue(owner, obj["metadata"].get("namespace"), ref.get("name"))

    # -- what the controllers read

    def setting(self, obj, key):
        """The annotation `key` of `obj`, else of its controller, and so on up."""
        for _ in range(4):
            value = annotation(obj, key)
            if value is not None:
                return value
            ref = controller_of(obj)
            owner = BY_KIND.get((ref.get("apiVersion"), ref.get("kind"))) if ref else None
            if owner is None:
                return None
            obj = self.store.find(owner, obj["metadata"].get("namespace"), ref.get("name"))
            if obj is None or obj["metadata"].get("uid") != ref.get("uid"):
                return None
        return None

    def delay(self, obj):
        """The seconds from a Pod's making to its readiness."""
        try:
            return max(0.0, float(self.setting(obj, READY_AFTER)))
        except (TypeError, ValueError):
            return self.ready_after

    def owned(self, resource, owner):
        """The objects of `resource` that `owner` controls."""
        uid = owner["metadata"]["uid"]
        items = self.store.list(resource, owner["metadata"].get("namespace"))[0]
        return [o for o in items if (controller_of(o) or {}).get("uid") == uid]

    # -- what the controllers write

    def set_status(self, resource, obj, status):
        """Sets `status`, keeping the times of the conditions that did not change."""
        keep_condition_times((obj.get("status") or {}).get("conditions"), status.get("conditions"))
        self.store.set_status(resource, obj, status)

    def make_pod(self, resource, owner, name, labels, component):
        """A Pod of `owner`'s template, named `name` (ending in "-": that and
        5 random characters)."""
        meta = owner["metadata"]
        namespace = meta.get("namespace")
        template = owner.get("spec", {}).get("template") or {}
        tmeta = template.get("metadata") or {}
        pod_meta = {"labels": dict(tmeta.get("labels") or {}, **labels), "ownerReferences": [owner_ref(resource, owner)]}
        if name.endswith("-"):
            pod_meta["generateName"] = name
            name = generated_name(self.store, namespace, name)
        pod_meta["name"] = name
        if tmeta.get("annotations"):
            pod_meta["annotations"] = copy.deepcopy(tmeta["annotations"])
        spec = copy.deepcopy(template.get("spec") or {})
        spec.setdefault("restartPolicy", "Always")
        pod = self.store.create(PODS, namespace, {"metadata": pod_meta, "spec": spec}, component)
        return pod

    def delete_pod(self, pod):
        self.store.delete(PODS, pod["metadata"]["namespace"], pod["metadata"]["name"])

    def sync_pods(self, pods):
        for pod in pods:
            self.enqueue(PODS, pod["metadata"].get("namespace"), pod["metadata"]["name"])


# ---- Helpers ------------------------------------------------------------------


def controller_of(obj):
    """The ownerReference of `obj` that is its controller, or None."""
    return next((r for r in obj.get("metadata", {}).get("ownerReferences") or [] if r.get("controller")), None)


def owner_ref(resource, owner):
    meta = owner["metadata"]
    return {"apiVersion": resource.group_version, "kind": resource.kind, "name": meta["name"], "uid": meta["uid"], "controller": True, "blockOwnerDeletion": True}


def generated_name(store, namespace, prefix):
    while True:
        name = prefix + "".join(random.choice(NAME_ALPHABET) for _ in range(5))
        if store.find(PODS, namespace, name) is None:
            return name


def template_hash(template):
    return hashlib.sha256(json.dumps(template, sort_keys=True).encode()).hexdigest()[:10]


def condition(kind, status="True", reason="", message=""):
    return {"type": kind, "status": status, "reason": reason, "message": message, "lastTransitionTime": now(), "lastUpdateTime": now()}


def keep_condition_times(old, new):
    """Gives each condition of `new` that `old` holds unchanged its old times."""
    before = {c.get("type"): c for c in old or []}
    for c in new or []:
        was = before.get(c.get("type"))
        if was and all(was.get(k) == c.get(k) for k in ("status", "reason", "message")):
            for k in ("lastTransitionTime", "lastUpdateTime", "lastProbeTime"):
                if k in was:
                    c[k] = was[k]


def is_ready(pod):
    return any(c.get("type") == "Ready" and c.get("status") == "True" for c in (pod.get("status") or {}).get("conditions", []))


def replicas(obj):
    return (obj.get("spec") or {}).get("replicas", 1)


def generation(obj):
    return obj["metadata"].get("generation", 1)


def counted(obj, field):
    return (obj.get("status") or {}).get(field, 0)


def scaled(value, total, round_up):
    """An int-or-percent value of `total`."""
    if isinstance(value, str) and value.endswith("%"):
        part = int(value[:-1]) * total
        return -(-part // 100) if round_up else part // 100
    return int(value)


def max_unavailable(dep):
    """How many of a Deployment's Pods may be unavailable while it counts
    as available, as the deployment controller reckons it."""
    spec = dep.get("spec") or {}
    wanted = replicas(dep)
    strategy = spec.get("strategy") or {}
    if strategy.get("type") == "Recreate" or wanted == 0:
        return 0
    rolling = strategy.get("rollingUpdate") or {}
    surge = scaled(rolling.get("maxSurge", "25%"), wanted, True)
    unavailable = scaled(rolling.get("maxUnavailable", "25%"), wanted, False)
    if surge == 0 and unavailable == 0:
        unavailable = 1
    return min(unavailable, wanted)


# ---- The controllers ----------------------------------------------------------


def sync_deployment(ctl, dep):
    """Keeps one ReplicaSet per pod template, the current one scaled to
    spec.replicas and the others to 0, and the Deployment's status."""
    store, meta, spec = ctl.store, dep["metadata"], dep.get("spec") or {}
    namespace, wanted = meta["namespace"], replicas(dep)
    digest = template_hash(spec.get("template", {}))
    current_name = f"{meta['name']}-{digest}"
    for rs in ctl.owned(REPLICASETS, dep):
        before = replicas(rs)
        if rs["metadata"]["name"] != current_name and before != 0:
            rs["spec"]["replicas"] = 0
            store.replace(REPLICASETS, namespace, rs["metadata"]["name"], rs)
            scaling(ctl, dep, rs["metadata"]["name"], before, 0)
    template = copy.deepcopy(spec.get("template", {}))
    template.setdefault("metadata", {}).setdefault("labels", {})["pod-template-hash"] = digest
    selector = copy.deepcopy(spec.get("selector", {}))
    selector.setdefault("matchLabels", {})["pod-template-hash"] = digest
    annotations = {k: v for k, v in (meta.get("annotations") or {}).items() if k not in NOT_COPIED}
    wanted_spec = {"replicas": wanted, "selector": selector, "template": template}
    rs = store.find(REPLICASETS, namespace, current_name)
    if rs is None:
        rs_meta = {"name": current_name, "labels": template["metadata"]["labels"], "ownerReferences": [owner_ref(DEPLOYMENTS, dep)]}
        if annotations:
            rs_meta["annotations"] = annotations
        store.create(REPLICASETS, namespace, {"metadata": rs_meta, "spec": wanted_spec}, "kube-controller-manager")
        scaling(ctl, dep, current_name, 0, wanted)
    elif rs["spec"] != wanted_spec or (rs["metadata"].get("annotations") or {}) != annotations:
        before = replicas(rs)
        rs["spec"] = wanted_spec
        rs["metadata"]["annotations"] = annotations
        store.replace(REPLICASETS, namespace, current_name, rs)
        scaling(ctl, dep, current_name, before, wanted)
    ctl.set_status(DEPLOYMENTS, dep, deployment_status(dep, ctl.owned(REPLICASETS, dep), current_name))


def scaling(ctl, dep, name, before, after):
    if before != after:
        way = "up" if after > before else "down"
        ctl.events.record(DEPLOYMENTS, dep, NORMAL, "ScalingReplicaSet", f"Scaled {way} replica set {name} from {before} to {after}", "deployment-controller")


def deployment_status(dep, sets, current_name):
    wanted = replicas(dep)
    current = next((rs for rs in sets if rs["metadata"]["name"] == current_name), None)
    total = sum(counted(rs, "replicas") for rs in sets)
    available = sum(counted(rs, "availableReplicas") for rs in sets)
    updated = counted(current, "replicas") if current else 0
    status = {
        "observedGeneration": generation(dep),
        "replicas": total,
        "updatedReplicas": updated,
        "readyReplicas": sum(counted(rs, "readyReplicas") for rs in sets),
        "availableReplicas": available,
    }
    unavailable = sum(replicas(rs) for rs in sets) - available
    if unavailable > 0:
        status["unavailableReplicas"] = unavailable
    if available >= wanted - max_unavailable(dep):
        available_condition = condition("Available", "True", "MinimumReplicasAvailable", "Deployment has minimum availability.")
    else:
        available_condition = condition("Available", "False", "MinimumReplicasUnavailable", "Deployment does not have minimum availability.")
    if updated == wanted and total == wanted and available == wanted:
        progressing = condition("Progressing", "True", "NewReplicaSetAvailable", f'ReplicaSet "{current_name}" has successfully progressed.')
    else:
        progressing = condition("Progressing", "True", "ReplicaSetUpdated", f'ReplicaSet "{current_name}" is progressing.')
    status["conditions"] = [available_condition, progressing]
    return status


def sync_replicaset(ctl, rs):
    """Keeps spec.replicas Pods, taking the unready and the newest away first."""
    wanted = replicas(rs)
    pods = ctl.owned(PODS, rs)
    for _ in range(wanted - len(pods)):
        pod = ctl.make_pod(REPLICASETS, rs, rs["metadata"]["name"] + "-", {}, "replicaset-controller")
        ctl.events.record(REPLICASETS, rs, NORMAL, "SuccessfulCreate", f"Created pod: {pod['metadata']['name']}", "replicaset-controller")
    if len(pods) > wanted:
        order = sorted(pods, key=lambda p: (is_ready(p), -int(p["metadata"].get("resourceVersion", 0))))
        for pod in order[: len(pods) - wanted]:
            ctl.delete_pod(pod)
            ctl.events.record(REPLICASETS, rs, NORMAL, "SuccessfulDelete", f"Deleted pod: {pod['metadata']['name']}", "replicaset-controller")
    pods = ctl.owned(PODS, rs)
    ctl.sync_pods(pods)
    ready = sum(1 for p in pods if is_ready(p))
    status = {"replicas": len(pods), "fullyLabeledReplicas": len(pods), "readyReplicas": ready, "availableReplicas": ready, "observedGeneration": generation(rs)}
    ctl.set_status(REPLICASETS, rs, status)


def sync_statefulset(ctl, sts):
    """Keeps Pods NAME-0 .. NAME-(N-1) of the current template."""
    name, wanted = sts["metadata"]["name"], replicas(sts)
    revision = f"{name}-{template_hash(sts.get('spec', {}).get('template', {}))}"
    for pod in ctl.owned(PODS, sts):
        ordinal = pod["metadata"]["name"].rsplit("-", 1)[-1]
        stale = pod["metadata"].get("labels", {}).get("controller-revision-hash") != revision
        if stale or not ordinal.isdigit() or int(ordinal) >= wanted:
            ctl.delete_pod(pod)
            ctl.events.record(STATEFULSETS, sts, NORMAL, "SuccessfulDelete", f"delete Pod {pod['metadata']['name']} in StatefulSet {name} successful", "statefulset-controller")
    have = {p["metadata"]["name"] for p in ctl.owned(PODS, sts)}
    for i in range(wanted):
        pod_name = f"{name}-{i}"
        if pod_name not in have:
            labels = {"controller-revision-hash": revision, "statefulset.kubernetes.io/pod-name": pod_name, "apps.kubernetes.io/pod-index": str(i)}
            ctl.make_pod(STATEFULSETS, sts, pod_name, labels, "statefulset-controller")
            ctl.events.record(STATEFULSETS, sts, NORMAL, "SuccessfulCreate", f"create Pod {pod_name} in StatefulSet {name} successful", "statefulset-controller")
    pods = ctl.owned(PODS, sts)
    ctl.sync_pods(pods)
    ready = sum(1 for p in pods if is_ready(p))
    updated = sum(1 for p in pods if p["metadata"].get("labels", {}).get("controller-revision-hash") == revision)
    current_revision = (sts.get("status") or {}).get("currentRevision") or revision
    if updated == wanted and ready == wanted and len(pods) == wanted:
        current_revision = revision
    status = {
        "observedGeneration": generation(sts),
        "replicas": len(pods),
        "readyReplicas": ready,
        "availableReplicas": ready,
        "currentReplicas": sum(1 for p in pods if p["metadata"].get("labels", {}).get("controller-revision-hash") == current_revision),
        "updatedReplicas": updated,
        "currentRevision": current_revision,
        "updateRevision": revision,
        "collisionCount": 0,
    }
    ctl.set_status(STATEFULSETS, sts, status)


def sync_daemonset(ctl, ds):
    """Keeps one Pod of the current template on the cluster's one node."""
    name = ds["metadata"]["name"]
    revision = template_hash(ds.get("spec", {}).get("template", {}))
    pods = ctl.owned(PODS, ds)
    for n, pod in enumerate(pods):
        if pod["metadata"].get("labels", {}).get("controller-revision-hash") != revision or n > 0:
            ctl.delete_pod(pod)
            ctl.events.record(DAEMONSETS, ds, NORMAL, "SuccessfulDelete", f"Deleted pod: {pod['metadata']['name']}", "daemonset-controller")
    if not ctl.owned(PODS, ds):
        labels = {"controller-revision-hash": revision, "pod-template-generation": str(generation(ds))}
        pod = ctl.make_pod(DAEMONSETS, ds, name + "-", labels, "daemonset-controller")
        ctl.events.record(DAEMONSETS, ds, NORMAL, "SuccessfulCreate", f"Created pod: {pod['metadata']['name']}", "daemonset-controller")
    pods = ctl.owned(PODS, ds)
    ctl.sync_pods(pods)
    scheduled = [p for p in pods if p.get("spec", {}).get("nodeName")]
    ready = sum(1 for p in scheduled if is_ready(p))
    status = {
        "desiredNumberScheduled": 1,
        "currentNumberScheduled": len(scheduled),
        "updatedNumberScheduled": sum(1 for p in scheduled if p["metadata"].get("labels", {}).get("controller-revision-hash") == revision),
        "numberReady": ready,
        "numberAvailable": ready,
        "numberUnavailable": 1 - ready,
        "numberMisscheduled": 0,
        "observedGeneration": generation(ds),
    }
    ctl.set_status(DAEMONSETS, ds, status)


def job_finished(job):
    return any(c.get("type") in ("Complete", "Failed") and c.get("status") == "True" for c in (job.get("status") or {}).get("conditions", []))


def sync_job(ctl, job):
    """Runs Pods until enough succeed or too many fail."""
    if job_finished(job):
        return
    spec, old = job.get("spec") or {}, job.get("status") or {}
    completions, parallelism = spec.get("completions", 1), spec.get("parallelism", 1)
    backoff = spec.get("backoffLimit", 6)
    pods = ctl.owned(PODS, job)
    succeeded = [p for p in pods if (p.get("status") or {}).get("phase") == "Succeeded"]
    failed = [p for p in pods if (p.get("status") or {}).get("phase") == "Failed"]
    active = [p for p in pods if p not in succeeded and p not in failed]
    status = {"startTime": old.get("startTime") or now(), "active": len(active), "ready": sum(1 for p in active if is_ready(p)), "terminating": 0, "uncountedTerminatedPods": {}}
    if succeeded:
        status["succeeded"] = len(succeeded)
    if failed:
        status["failed"] = len(failed)
    if len(succeeded) >= completions:
        status.update(active=0, ready=0, completionTime=now())
        status["conditions"] = [
            condition("SuccessCriteriaMet", reason="CompletionsReached", message="Reached expected number of succeeded pods"),
            condition("Complete", reason="CompletionsReached", message="Reached expected number of succeeded pods"),
        ]
        ctl.events.record(JOBS, job, NORMAL, "Completed", "Job completed", "job-controller")
    elif len(failed) >= min(FAILED_PODS, backoff + 1):
        for pod in active:
            ctl.delete_pod(pod)
        status.update(active=0, ready=0, failed=backoff + 1)
        status["conditions"] = [
            condition("FailureTarget", reason="BackoffLimitExceeded", message="Job has reached the specified backoff limit"),
            condition("Failed", reason="BackoffLimitExceeded", message="Job has reached the specified backoff limit"),
        ]
        ctl.events.record(JOBS, job, WARNING, "BackoffLimitExceeded", "Job has reached the specified backoff limit", "job-controller")
    else:
        uid, name = job["metadata"]["uid"], job["metadata"]["name"]
        labels = {"batch.kubernetes.io/job-name": name, "job-name": name, "batch.kubernetes.io/controller-uid": uid, "controller-uid": uid}
        for _ in range(min(parallelism, completions - len(succeeded)) - len(active)):
            pod = ctl.make_pod(JOBS, job, name + "-", labels, "job-controller")
            ctl.events.record(JOBS, job, NORMAL, "SuccessfulCreate", f"Created pod: {pod['metadata']['name']}", "job-controller")
        ctl.sync_pods(active)
    ctl.set_status(JOBS, job, status)


def sync_pod(ctl, pod):
    ctl.kubelet.sync(pod)


def sync_crd(ctl, crd):
    names = crd.get("spec", {}).get("names", {})
    status = {
        "acceptedNames": names,
        "conditions": [condition("NamesAccepted", reason="NoConflicts"), condition("Established", reason="InitialNamesAccepted")],
        "storedVersions": [v["name"] for v in crd.get("spec", {}).get("versions", []) if v.get("storage")],
    }
    ctl.set_status(CRDS, crd, status)


SYNCS = {
    "deployments": sync_deployment,
    "replicasets": sync_replicaset,
    "statefulsets": sync_statefulset,
    "daemonsets": sync_daemonset,
    "jobs": sync_job,
    "pods": sync_pod,
    "customresourcedefinitions": sync_crd,
}
