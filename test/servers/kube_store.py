"""The test cluster's store: the kinds it keeps, the objects in memory with
their history for watches, the defaults a server fills in, and the simulated
controllers that make waits end. test/servers/cluster.py serves it.
"""

import base64
import copy
import hashlib
import itertools
import json
import queue
import threading
import uuid

from kube_objects import ApiError, field_matcher, label_matcher, not_found, now, record_update

OUTCOME = "test.verdaline/outcome"
LOG = "test.verdaline/log"


# ---- The kinds served --------------------------------------------------------


class Resource:
    """One kind of object the server keeps."""

    def __init__(self, group, version, plural, kind, namespaced, short=(), subresources=()):
        self.group, self.version, self.plural, self.kind = group, version, plural, kind
        self.namespaced = namespaced
        self.short = list(short)
        self.subresources = list(subresources)

    @property
    def group_version(self):
        return f"{self.group}/{self.version}" if self.group else self.version

    @property
    def key(self):
        """How the store names the kind: "deployments.apps", "secrets"."""
        return f"{self.plural}.{self.group}" if self.group else self.plural


RESOURCES = [
    Resource("", "v1", "namespaces", "Namespace", False, ["ns"]),
    Resource("", "v1", "secrets", "Secret", True),
    Resource("", "v1", "configmaps", "ConfigMap", True, ["cm"]),
    Resource("", "v1", "services", "Service", True, ["svc"]),
    Resource("", "v1", "serviceaccounts", "ServiceAccount", True, ["sa"]),
    Resource("", "v1", "pods", "Pod", True, ["po"], ["log", "status"]),
    Resource("apps", "v1", "deployments", "Deployment", True, ["deploy"], ["status"]),
    Resource("apps", "v1", "replicasets", "ReplicaSet", True, ["rs"], ["status"]),
    Resource("apps", "v1", "statefulsets", "StatefulSet", True, ["sts"], ["status"]),
    Resource("batch", "v1", "jobs", "Job", True, [], ["status"]),
    Resource("apiextensions.k8s.io", "v1", "customresourcedefinitions", "CustomResourceDefinition", False, ["crd"]),
]
BY_PATH = {(r.group, r.version, r.plural): r for r in RESOURCES}
BY_KEY = {r.key: r for r in RESOURCES}


# ---- The store ----------------------------------------------------------------


class Watch:
    """One open watch: the events that match it, queued for its connection."""

    def __init__(self, resource, namespace, labels, fields):
        self.resource, self.namespace = resource, namespace
        self.labels, self.fields = label_matcher(labels), field_matcher(fields)
        self.events = queue.Queue()

    def matches(self, resource, obj):
        meta = obj.get("metadata", {})
        return (
            resource is self.resource
            and (self.namespace is None or meta.get("namespace") == self.namespace)
            and self.labels(meta.get("labels"))
            and self.fields(obj)
        )


class Store:
    """Every object, by (resource key, namespace, name), and every change
    made so far, for watches that start from an older resourceVersion."""

    def __init__(self):
        self.lock = threading.RLock()
        self.objects = {}
        self.history = []  # (resourceVersion, type, resource, object)
        self.watches = []
        self.version = 0
        for ns in ("default", "kube-system"):
            self.create(BY_KEY["namespaces"], None, {"metadata": {"name": ns}}, "cluster")

    # -- reading

    def get(self, resource, namespace, name):
        with self.lock:
            obj = self.objects.get((resource.key, namespace, name))
            if obj is None:
                raise not_found(resource, name)
            return copy.deepcopy(obj)

    def find(self, resource, namespace, name):
        with self.lock:
            return copy.deepcopy(self.objects.get((resource.key, namespace, name)))

    def list(self, resource, namespace=None, labels="", fields=""):
        """The matching objects and the resourceVersion they are as of."""
        match_labels, match_fields = label_matcher(labels), field_matcher(fields)
        with self.lock:
            items = [
                copy.deepcopy(obj)
                for (key, ns, _), obj in sorted(self.objects.items(), key=lambda kv: (kv[0][1] or "", kv[0][2]))
                if key == resource.key
                and (namespace is None or ns == namespace)
                and match_labels(obj["metadata"].get("labels"))
                and match_fields(obj)
            ]
            return items, self.version

    def namespace_exists(self, name):
        with self.lock:
            return ("namespaces", None, name) in self.objects

    # -- writing

    def _stamp(self):
        self.version += 1
        return str(self.version)

    def _changed(self, kind, resource, obj):
        self.history.append((self.version, kind, resource, copy.deepcopy(obj)))
        for w in self.watches:
            if w.matches(resource, obj):
                w.events.put({"type": kind, "object": copy.deepcopy(obj)})

    def _check_namespace(self, resource, namespace):
        if resource.namespaced and not self.namespace_exists(namespace):
            raise ApiError(404, "NotFound", f'namespaces "{namespace}" not found', {"name": namespace, "kind": "namespaces"})

    def create(self, resource, namespace, obj, manager, dry_run=False):
        with self.lock:
            self._check_namespace(resource, namespace)
            meta = obj.setdefault("metadata", {})
            if not meta.get("name") and meta.get("generateName"):
                meta["name"] = meta["generateName"] + uuid.uuid4().hex[:5]
            name = meta.get("name")
            if not name:
                raise ApiError(422, "Invalid", f"{resource.kind} is invalid: metadata.name: Required value: name or generateName is required")
            if (resource.key, namespace, name) in self.objects:
                raise ApiError(409, "AlreadyExists", f'{resource.key} "{name}" already exists', {"name": name, "group": resource.group, "kind": resource.plural})
            obj["apiVersion"], obj["kind"] = resource.group_version, resource.kind
            if resource.namespaced:
                meta["namespace"] = namespace
            meta.pop("resourceVersion", None)
            meta["uid"] = str(uuid.uuid4())
            meta["creationTimestamp"] = now()
            if "spec" in obj or resource.plural in ("deployments", "statefulsets", "jobs", "replicasets"):
                meta["generation"] = 1
            apply_defaults(resource, obj)
            if "managedFields" not in meta:
                record_update(None, obj, manager, resource.group_version)
            if dry_run:
                return obj
            meta["resourceVersion"] = self._stamp()
            self.objects[(resource.key, namespace, name)] = obj
            self._changed("ADDED", resource, obj)
            reconcile(self, resource, obj)
            return self.get(resource, namespace, name)

    def replace(self, resource, namespace, name, obj, manager=None, dry_run=False, check_version=True):
        """Stores `obj` in place of the object; 409 when its resourceVersion
        is set and not the stored one's."""
        with self.lock:
            old = self.get(resource, namespace, name)
            meta = obj.setdefault("metadata", {})
            wanted = meta.get("resourceVersion")
            if check_version and wanted and wanted != old["metadata"]["resourceVersion"]:
                raise ApiError(
                    409,
                    "Conflict",
                    f'Operation cannot be fulfilled on {resource.key} "{name}": the object has been modified; please apply your changes to the latest version and try again',
                    {"name": name, "group": resource.group, "kind": resource.plural},
                )
            obj["apiVersion"], obj["kind"] = resource.group_version, resource.kind
            for kept in ("uid", "creationTimestamp", "namespace", "name"):
                if kept in old["metadata"]:
                    meta[kept] = old["metadata"][kept]
            if "status" in old and "status" not in obj:
                obj["status"] = old["status"]
            apply_defaults(resource, obj)
            if "generation" in old["metadata"]:
                changed = strip(old) != strip(obj)
                meta["generation"] = old["metadata"]["generation"] + (1 if changed else 0)
            if manager is not None:
                meta["managedFields"] = old["metadata"].get("managedFields", [])
                record_update(old, obj, manager, resource.group_version)
            if dry_run:
                return obj
            if strip(old, False) == strip(obj, False):
                return old  # an update that changes nothing makes no new version
            meta["resourceVersion"] = self._stamp()
            self.objects[(resource.key, namespace, name)] = obj
            self._changed("MODIFIED", resource, obj)
            reconcile(self, resource, obj)
            return self.get(resource, namespace, name)

    def set_status(self, resource, obj, status):
        """Sets an object's status as a controller does."""
        with self.lock:
            key = (resource.key, obj["metadata"].get("namespace"), obj["metadata"]["name"])
            stored = self.objects.get(key)
            if stored is None or stored.get("status") == status:
                return
            stored["status"] = status
            stored["metadata"]["resourceVersion"] = self._stamp()
            self._changed("MODIFIED", resource, stored)

    def delete(self, resource, namespace, name, propagation="Background", dry_run=False):
        with self.lock:
            obj = self.get(resource, namespace, name)
            if dry_run:
                return obj
            del self.objects[(resource.key, namespace, name)]
            obj["metadata"]["resourceVersion"] = self._stamp()
            self._changed("DELETED", resource, obj)
            if propagation != "Orphan":
                self._delete_owned(obj["metadata"]["uid"])
            if resource.plural == "namespaces":
                for key in [k for k in self.objects if k[1] == name]:
                    self.delete(BY_KEY[key[0]], key[1], key[2])
            return obj

    def _delete_owned(self, uid):
        for key, obj in list(self.objects.items()):
            if key in self.objects and any(ref.get("uid") == uid for ref in obj["metadata"].get("ownerReferences", [])):
                self.delete(BY_KEY[key[0]], key[1], key[2])

    # -- watching

    def watch(self, resource, namespace, labels, fields, since, initial):
        """A new watch, with the changes after resourceVersion `since` (or,
        with `initial`, every matching object and a bookmark) queued."""
        w = Watch(resource, namespace, labels, fields)
        with self.lock:
            if initial:
                for obj in self.list(resource, namespace, labels, fields)[0]:
                    w.events.put({"type": "ADDED", "object": obj})
                mark = {"kind": resource.kind, "apiVersion": resource.group_version}
                mark["metadata"] = {"resourceVersion": str(self.version), "annotations": {"k8s.io/initial-events-end": "true"}}
                w.events.put({"type": "BOOKMARK", "object": mark})
            elif since:
                for version, kind, res, obj in self.history:
                    if version > since and w.matches(res, obj):
                        w.events.put({"type": kind, "object": copy.deepcopy(obj)})
            self.watches.append(w)
        return w

    def unwatch(self, w):
        with self.lock:
            self.watches.remove(w)


def strip(obj, metadata_too=True):
    """An object without what a write of it does not change: its status and
    metadata (or only the metadata a server sets)."""
    if metadata_too:
        return {k: v for k, v in obj.items() if k not in ("metadata", "status")}
    meta = {k: v for k, v in obj.get("metadata", {}).items() if k not in ("resourceVersion", "managedFields", "generation")}
    return dict(obj, metadata=meta)


# ---- Defaults and simulated controllers --------------------------------------


_cluster_ips = itertools.count(1)


def apply_defaults(resource, obj):
    """The defaults a server fills in that helm's readiness checks read."""
    spec = obj.get("spec")
    if resource.plural in ("deployments", "statefulsets", "replicasets") and isinstance(spec, dict):
        spec.setdefault("replicas", 1)
    if resource.plural == "deployments" and isinstance(spec, dict):
        spec.setdefault("strategy", {"type": "RollingUpdate", "rollingUpdate": {"maxUnavailable": "25%", "maxSurge": "25%"}})
        spec.setdefault("revisionHistoryLimit", 10)
    if resource.plural == "statefulsets" and isinstance(spec, dict):
        spec.setdefault("updateStrategy", {"type": "RollingUpdate", "rollingUpdate": {"partition": 0}})
    if resource.plural == "jobs" and isinstance(spec, dict):
        spec.setdefault("completions", 1)
        spec.setdefault("parallelism", 1)
        spec.setdefault("backoffLimit", 6)
    if resource.plural == "services":
        spec = obj.setdefault("spec", {})
        spec.setdefault("type", "ClusterIP")
        if spec["type"] != "ExternalName" and "clusterIP" not in spec:
            n = next(_cluster_ips)
            spec["clusterIP"] = f"10.96.{n // 250}.{n % 250 + 1}"
            spec["clusterIPs"] = [spec["clusterIP"]]
    if resource.plural == "namespaces":
        obj.setdefault("spec", {"finalizers": ["kubernetes"]})
        obj["status"] = {"phase": "Active"}
        obj["metadata"].setdefault("labels", {})["kubernetes.io/metadata.name"] = obj["metadata"]["name"]
    if resource.plural == "secrets":
        obj.setdefault("type", "Opaque")
        for key, value in (obj.pop("stringData", None) or {}).items():
            obj.setdefault("data", {})[key] = base64.b64encode(value.encode()).decode()


def outcome(obj):
    return obj.get("metadata", {}).get("annotations", {}).get(OUTCOME, "")


def reconcile(store, resource, obj):
    """What the cluster's controllers would make of a new or changed object."""
    handler = CONTROLLERS.get(resource.plural)
    if handler:
        handler(store, obj)


def condition(kind, status="True", reason="", message=""):
    return {"type": kind, "status": status, "reason": reason, "message": message, "lastTransitionTime": now(), "lastUpdateTime": now()}


def replicas_status(obj, ready):
    wanted = obj["spec"].get("replicas", 1)
    count = wanted if ready else 0
    return {
        "observedGeneration": obj["metadata"].get("generation", 1),
        "replicas": wanted,
        "updatedReplicas": wanted,
        "readyReplicas": count,
        "availableReplicas": count,
    }


def template_hash(template):
    return hashlib.sha256(json.dumps(template, sort_keys=True).encode()).hexdigest()[:10]


def control_deployment(store, dep):
    """Keeps one ReplicaSet per pod template, the current one scaled up and
    ready (unless the Deployment is marked), and the Deployment's status."""
    ready = not outcome(dep)
    meta, spec = dep["metadata"], dep["spec"]
    digest = template_hash(spec.get("template", {}))
    rs_res = BY_KEY["replicasets.apps"]
    owner = {"apiVersion": "apps/v1", "kind": "Deployment", "name": meta["name"], "uid": meta["uid"], "controller": True, "blockOwnerDeletion": True}
    for rs in store.list(rs_res, meta["namespace"])[0]:
        refs = rs["metadata"].get("ownerReferences", [])
        if any(r.get("uid") == meta["uid"] for r in refs) and not rs["metadata"]["name"].endswith("-" + digest):
            rs["spec"]["replicas"] = 0
            store.replace(rs_res, meta["namespace"], rs["metadata"]["name"], rs)
    template = copy.deepcopy(spec.get("template", {}))
    template.setdefault("metadata", {}).setdefault("labels", {})["pod-template-hash"] = digest
    selector = copy.deepcopy(spec.get("selector", {}))
    selector.setdefault("matchLabels", {})["pod-template-hash"] = digest
    rs = {
        "metadata": {"name": f"{meta['name']}-{digest}", "labels": template["metadata"]["labels"], "ownerReferences": [owner]},
        "spec": {"replicas": spec.get("replicas", 1), "selector": selector, "template": template},
    }
    current = store.find(rs_res, meta["namespace"], rs["metadata"]["name"])
    if current is None:
        current = store.create(rs_res, meta["namespace"], rs, "kube-controller-manager")
    elif current["spec"] != rs["spec"]:
        current["spec"] = rs["spec"]
        current = store.replace(rs_res, meta["namespace"], rs["metadata"]["name"], current)
    store.set_status(rs_res, current, replicas_status(current, ready))
    status = replicas_status(dep, ready)
    if ready:
        status["conditions"] = [
            condition("Available", reason="MinimumReplicasAvailable", message="Deployment has minimum availability."),
            condition("Progressing", reason="NewReplicaSetAvailable", message=f'ReplicaSet "{rs["metadata"]["name"]}" has successfully progressed.'),
        ]
    else:
        status["unavailableReplicas"] = status["replicas"]
        status["conditions"] = [
            condition("Available", "False", "MinimumReplicasUnavailable", "Deployment does not have minimum availability."),
            condition("Progressing", reason="ReplicaSetUpdated", message=f'ReplicaSet "{rs["metadata"]["name"]}" is progressing.'),
        ]
    store.set_status(BY_KEY["deployments.apps"], dep, status)


def control_statefulset(store, sts):
    status = replicas_status(sts, not outcome(sts))
    revision = f"{sts['metadata']['name']}-{template_hash(sts['spec'].get('template', {}))}"
    status.update(currentReplicas=status["readyReplicas"], currentRevision=revision, updateRevision=revision, collisionCount=0)
    store.set_status(BY_KEY["statefulsets.apps"], sts, status)


def control_job(store, job):
    if job.get("status", {}).get("conditions"):
        return  # finished already
    status = {"startTime": now(), "active": 0, "ready": 0}
    if outcome(job) == "fail":
        status["failed"] = job["spec"].get("backoffLimit", 6) + 1
        status["conditions"] = [
            condition("FailureTarget", reason="BackoffLimitExceeded", message="Job has reached the specified backoff limit"),
            condition("Failed", reason="BackoffLimitExceeded", message="Job has reached the specified backoff limit"),
        ]
    else:
        status["succeeded"] = job["spec"].get("completions", 1)
        status["completionTime"] = now()
        status["conditions"] = [
            condition("SuccessCriteriaMet", reason="CompletionsReached", message="Reached expected number of succeeded pods"),
            condition("Complete", reason="CompletionsReached", message="Reached expected number of succeeded pods"),
        ]
    store.set_status(BY_KEY["jobs.batch"], job, status)


def control_pod(store, pod):
    if pod.get("status", {}).get("phase") in ("Succeeded", "Failed"):
        return
    spec = pod.get("spec", {})
    runs_once = spec.get("restartPolicy", "Always") in ("Never", "OnFailure")
    failed = outcome(pod) == "fail"
    containers = [c.get("name", "") for c in spec.get("containers", [])]
    if runs_once:
        code = 1 if failed else 0
        state = {"terminated": {"exitCode": code, "reason": "Error" if failed else "Completed", "startedAt": now(), "finishedAt": now()}}
        phase, ready = ("Failed" if failed else "Succeeded"), False
    else:
        state, phase, ready = {"running": {"startedAt": now()}}, "Running", not outcome(pod)
    status = {
        "phase": phase,
        "conditions": [condition("Ready", "True" if ready else "False"), condition("ContainersReady", "True" if ready else "False")],
        "containerStatuses": [{"name": c, "ready": ready, "restartCount": 0, "state": state, "image": "", "imageID": ""} for c in containers],
        "startTime": now(),
        "podIP": "10.244.0.10",
        "hostIP": "127.0.0.1",
    }
    for c in status["conditions"]:
        c.pop("lastUpdateTime")
    store.set_status(BY_KEY["pods"], pod, status)


def control_crd(store, crd):
    names = crd.get("spec", {}).get("names", {})
    status = {
        "acceptedNames": names,
        "conditions": [condition("NamesAccepted", reason="NoConflicts"), condition("Established", reason="InitialNamesAccepted")],
        "storedVersions": [v["name"] for v in crd.get("spec", {}).get("versions", []) if v.get("storage")],
    }
    store.set_status(BY_KEY["customresourcedefinitions.apiextensions.k8s.io"], crd, status)


CONTROLLERS = {
    "deployments": control_deployment,
    "statefulsets": control_statefulset,
    "jobs": control_job,
    "pods": control_pod,
    "customresourcedefinitions": control_crd,
}
