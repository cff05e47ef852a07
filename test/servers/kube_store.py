"""The test cluster's store: the objects in memory with their history for
watches, the defaults a server fills in and the rejections it makes
(kube_validation.py), and the simulated controllers that make waits end
(kube_controllers.py), run after each write. The kinds it keeps are in
kube_kinds.py. test/servers/cluster.py serves it.
"""

import base64
import contextlib
import copy
import itertools
import queue
import threading
import uuid

from kube_controllers import Controllers
from kube_events import FIELD_LABELS
from kube_kinds import BY_KEY
from kube_objects import ApiError, field_matcher, label_matcher, not_found, now, record_update
from kube_validation import validate


# ---- The store ----------------------------------------------------------------


class Watch:
    """One open watch: the events that match it, queued for its connection."""

    def __init__(self, resource, namespace, labels, fields):
        self.resource, self.namespace = resource, namespace
        self.labels, self.fields = label_matcher(labels), field_matcher(fields, FIELD_LABELS.get(resource.plural))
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
    made so far, for watches that start from an older resourceVersion.

    Every write holds the lock, and so do the controllers, which run when
    the outermost write ends (and when a timer of theirs fires): a reader
    sees an object before the write or after the controllers' answer to
    it. `ready_after` is the seconds a Pod takes to become ready unless its
    annotation says otherwise; `clock` the controllers' time
    (kube_controllers.Clock)."""

    def __init__(self, ready_after=0.0, clock=None):
        self.lock = threading.RLock()
        self.objects = {}
        self.history = []  # (resourceVersion, type, resource, object)
        self.watches = []
        self.version = 0
        self.controllers = Controllers(self, ready_after, clock)
        self._depth = 0
        self._draining = False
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
        match_labels, match_fields = label_matcher(labels), field_matcher(fields, FIELD_LABELS.get(resource.plural))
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

    @contextlib.contextmanager
    def _writing(self):
        """Holds the lock for a write; when the outermost write ends, runs
        the controllers on what it queued."""
        with self.lock:
            self._depth += 1
            try:
                yield
            finally:
                self._depth -= 1
            if self._depth == 0 and not self._draining:
                self._draining = True
                try:
                    self.controllers.drain()
                finally:
                    self._draining = False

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
        with self._writing():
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
            if "spec" in obj or resource.plural in ("deployments", "statefulsets", "daemonsets", "jobs", "replicasets"):
                meta["generation"] = 1
            apply_defaults(resource, obj)
            validate(resource, None, obj)
            if "managedFields" not in meta:
                record_update(None, obj, manager, resource.group_version)
            if dry_run:
                return obj
            meta["resourceVersion"] = self._stamp()
            self.objects[(resource.key, namespace, name)] = obj
            self._changed("ADDED", resource, obj)
            self.controllers.written(resource, obj, True)
        return self.find(resource, namespace, name) or obj

    def replace(self, resource, namespace, name, obj, manager=None, dry_run=False, check_version=True):
        """Stores `obj` in place of the object; 409 when its resourceVersion
        is set and not the stored one's."""
        with self._writing():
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
            keep_allocated(resource, old, obj)
            apply_defaults(resource, obj)
            validate(resource, old, obj)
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
            self.controllers.written(resource, obj, True)
        return self.find(resource, namespace, name) or obj

    def set_status(self, resource, obj, status):
        """Sets an object's status as a controller does."""
        with self._writing():
            key = (resource.key, obj["metadata"].get("namespace"), obj["metadata"]["name"])
            stored = self.objects.get(key)
            if stored is None or stored.get("status") == status:
                return
            stored["status"] = copy.deepcopy(status)
            stored["metadata"]["resourceVersion"] = self._stamp()
            self._changed("MODIFIED", resource, stored)
            self.controllers.written(resource, stored, False)

    def write(self, resource, obj):
        """Stores `obj` as it is, as a controller or node writes what no
        user sets (a Pod's node, an event's count); the object as stored,
        or None if it is gone."""
        with self._writing():
            key = (resource.key, obj["metadata"].get("namespace"), obj["metadata"]["name"])
            stored = self.objects.get(key)
            if stored is None or stored["metadata"]["uid"] != obj["metadata"].get("uid"):
                return None
            if stored == obj:
                return copy.deepcopy(stored)
            obj = copy.deepcopy(obj)
            obj["metadata"]["resourceVersion"] = self._stamp()
            self.objects[key] = obj
            self._changed("MODIFIED", resource, obj)
            self.controllers.written(resource, obj, False)
            return copy.deepcopy(obj)

    def poke(self, resource, namespace, name):
        """Runs the controllers of one object, as a timer of theirs asks."""
        with self._writing():
            self.controllers.enqueue(resource, namespace, name)

    def delete(self, resource, namespace, name, propagation="Background", dry_run=False):
        with self._writing():
            obj = self.get(resource, namespace, name)
            if dry_run:
                return obj
            del self.objects[(resource.key, namespace, name)]
            obj["metadata"]["resourceVersion"] = self._stamp()
            self._changed("DELETED", resource, obj)
            self.controllers.deleted(resource, obj)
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


# ---- Defaults -----------------------------------------------------------------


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
    if resource.plural == "daemonsets" and isinstance(spec, dict):
        spec.setdefault("updateStrategy", {"type": "RollingUpdate", "rollingUpdate": {"maxUnavailable": 1, "maxSurge": 0}})
        spec.setdefault("revisionHistoryLimit", 10)
    if resource.plural == "jobs" and isinstance(spec, dict):
        spec.setdefault("completions", 1)
        spec.setdefault("parallelism", 1)
        spec.setdefault("backoffLimit", 6)
        job_selector(obj)
    if resource.plural == "services":
        spec = obj.setdefault("spec", {})
        spec.setdefault("type", "ClusterIP")
        if spec["type"] != "ExternalName" and not spec.get("clusterIP"):
            n = next(_cluster_ips)
            spec["clusterIP"] = f"10.96.{n // 250}.{n % 250 + 1}"
            spec["clusterIPs"] = [spec["clusterIP"]]
        if spec.get("clusterIP") and not spec.get("clusterIPs"):
            spec["clusterIPs"] = [spec["clusterIP"]]
    if resource.plural == "namespaces":
        obj.setdefault("spec", {"finalizers": ["kubernetes"]})
        obj["status"] = {"phase": "Active"}
        obj["metadata"].setdefault("labels", {})["kubernetes.io/metadata.name"] = obj["metadata"]["name"]
    if resource.plural == "secrets":
        obj.setdefault("type", "Opaque")
        for key, value in (obj.pop("stringData", None) or {}).items():
            obj.setdefault("data", {})[key] = base64.b64encode(value.encode()).decode()


def job_selector(job):
    """The selector and template labels the server gives a Job, by its uid
    (unless spec.manualSelector)."""
    spec, meta = job["spec"], job["metadata"]
    uid = meta.get("uid")
    if not uid or spec.get("manualSelector"):
        return
    labels = {"batch.kubernetes.io/controller-uid": uid, "batch.kubernetes.io/job-name": meta["name"], "controller-uid": uid, "job-name": meta["name"]}
    spec.setdefault("selector", {"matchLabels": {"batch.kubernetes.io/controller-uid": uid}})
    template = spec.setdefault("template", {})
    template.setdefault("metadata", {}).setdefault("labels", {}).update(labels)


def keep_allocated(resource, old, new):
    """What an update leaves out and the server keeps from before: a
    Service's cluster IPs."""
    if resource.plural != "services":
        return
    before, after = old.get("spec") or {}, new.setdefault("spec", {})
    if before.get("clusterIP") and not after.get("clusterIP"):
        after["clusterIP"] = before["clusterIP"]
        after["clusterIPs"] = list(before.get("clusterIPs") or [before["clusterIP"]])
    elif before.get("clusterIP") == after.get("clusterIP") and not after.get("clusterIPs") and before.get("clusterIPs"):
        after["clusterIPs"] = list(before["clusterIPs"])
    elif before.get("clusterIP") != after.get("clusterIP") and after.get("clusterIPs") in (None, before.get("clusterIPs")):
        # A changed clusterIP with the clusterIPs as they were is taken to change the first of them.
        after["clusterIPs"] = [after["clusterIP"]] + list(before.get("clusterIPs") or [None])[1:]
