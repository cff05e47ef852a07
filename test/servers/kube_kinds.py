"""The kinds of object the test cluster serves, and the annotations by which a
test chooses what its simulated controllers make of an object.
kube_store.py keeps them; test/servers/cluster.py serves them.

The annotations, on a workload or on its pod template's metadata (the Pod's
own annotations win, then its ReplicaSet's, then its owner's):

    test.verdaline/outcome      what becomes of its Pods (kube_kubelet.py):
                                "image-pull", "crash", "oom", "unschedulable",
                                "fail"; any other value leaves a long-running
                                Pod unready
    test.verdaline/ready-after  seconds, as a string, from a Pod's creation to
                                its readiness (or end, for a Pod that runs
                                once); overrides cluster.py's --ready-after
    test.verdaline/log          a Pod's log
"""

OUTCOME = "test.verdaline/outcome"
READY_AFTER = "test.verdaline/ready-after"
LOG = "test.verdaline/log"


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

    @property
    def qualified_kind(self):
        """The kind as Kubernetes' messages name it: "Deployment.apps", "Secret"."""
        return f"{self.kind}.{self.group}" if self.group else self.kind


RESOURCES = [
    Resource("", "v1", "namespaces", "Namespace", False, ["ns"]),
    Resource("", "v1", "secrets", "Secret", True),
    Resource("", "v1", "configmaps", "ConfigMap", True, ["cm"]),
    Resource("", "v1", "services", "Service", True, ["svc"]),
    Resource("", "v1", "serviceaccounts", "ServiceAccount", True, ["sa"]),
    Resource("", "v1", "pods", "Pod", True, ["po"], ["log", "status"]),
    Resource("", "v1", "events", "Event", True, ["ev"]),
    Resource("apps", "v1", "deployments", "Deployment", True, ["deploy"], ["status"]),
    Resource("apps", "v1", "replicasets", "ReplicaSet", True, ["rs"], ["status"]),
    Resource("apps", "v1", "statefulsets", "StatefulSet", True, ["sts"], ["status"]),
    Resource("apps", "v1", "daemonsets", "DaemonSet", True, ["ds"], ["status"]),
    Resource("batch", "v1", "jobs", "Job", True, [], ["status"]),
    Resource("apiextensions.k8s.io", "v1", "customresourcedefinitions", "CustomResourceDefinition", False, ["crd"]),
]
BY_PATH = {(r.group, r.version, r.plural): r for r in RESOURCES}
BY_KEY = {r.key: r for r in RESOURCES}
BY_KIND = {(r.group_version, r.kind): r for r in RESOURCES}


def annotation(obj, key):
    """The annotation `key` of an object, or None."""
    return ((obj or {}).get("metadata", {}).get("annotations") or {}).get(key)
