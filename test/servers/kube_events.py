"""Events as the test cluster's components record them (core/v1 Event, the
form `kubectl get events` and `kubectl describe` read): one object per
involved object, reason, message, type and source, whose count and
lastTimestamp grow when the same thing happens again. kube_store.py serves
them; the controllers of kube_controllers.py and kube_kubelet.py record them.

FIELD_LABELS are the field selectors the API server takes on events; any
other is refused, as Kubernetes refuses it.
"""

import time

from kube_kinds import BY_KEY
from kube_objects import now

# The node every Pod runs on: the cluster has one.
NODE = "verdaline-node"

# label -> the path it selects on, for the field selectors of events.
FIELD_LABELS = {
    "events": {
        "metadata.name": ("metadata", "name"),
        "metadata.namespace": ("metadata", "namespace"),
        "involvedObject.kind": ("involvedObject", "kind"),
        "involvedObject.namespace": ("involvedObject", "namespace"),
        "involvedObject.name": ("involvedObject", "name"),
        "involvedObject.uid": ("involvedObject", "uid"),
        "involvedObject.apiVersion": ("involvedObject", "apiVersion"),
        "involvedObject.resourceVersion": ("involvedObject", "resourceVersion"),
        "involvedObject.fieldPath": ("involvedObject", "fieldPath"),
        "reason": ("reason",),
        "reportingComponent": ("reportingComponent",),
        "source": ("source", "component"),
        "type": ("type",),
    },
}

WARNING, NORMAL = "Warning", "Normal"


class Recorder:
    """Records the events of one store."""

    def __init__(self, store):
        self.store = store
        self.names = {}  # what makes an event the same one -> its name

    def record(self, resource, obj, kind, reason, message, component, field_path="", count=1):
        """Records that `reason` happened to `obj` (of `resource`) `count`
        times more; the event, as stored."""
        events = BY_KEY["events"]
        meta = obj["metadata"]
        namespace = meta.get("namespace") or "default"
        same = (namespace, meta["uid"], field_path, kind, reason, message, component)
        stamp = now()
        known = self.names.get(same)
        existing = self.store.find(events, namespace, known) if known else None
        if existing is not None:
            existing["count"] = existing.get("count", 1) + count
            existing["lastTimestamp"] = stamp
            return self.store.write(events, existing)
        involved = {
            "apiVersion": resource.group_version,
            "kind": resource.kind,
            "name": meta["name"],
            "namespace": namespace,
            "uid": meta["uid"],
            "resourceVersion": meta.get("resourceVersion", ""),
        }
        if field_path:
            involved["fieldPath"] = field_path
        host = NODE if component == "kubelet" else ""
        event = {
            "metadata": {"name": self._name(events, namespace, meta["name"]), "namespace": namespace},
            "involvedObject": involved,
            "reason": reason,
            "message": message,
            "type": kind,
            "count": count,
            "firstTimestamp": stamp,
            "lastTimestamp": stamp,
            "source": {"component": component, "host": host} if host else {"component": component},
            "reportingComponent": component,
            "reportingInstance": host,
            "eventTime": None,
        }
        self.names[same] = event["metadata"]["name"]
        return self.store.create(events, namespace, event, component)

    def _name(self, events, namespace, name):
        """NAME.<hex of the time in nanoseconds>, as client-go names events."""
        stamp = time.time_ns()
        while self.store.find(events, namespace, f"{name}.{stamp:x}") is not None:
            stamp += 1
        return f"{name}.{stamp:x}"
