"""A loopback Kubernetes API server: the part of one that helm's client uses.

    /usr/bin/python3 cluster.py --log FILE --cert F --key F --token T [--auth MODE]

Listens on 127.0.0.1 at two ports the kernel picks and prints
"port N control M" on a line of its own once both accept connections; runs
until it is sent SIGTERM.

Port N speaks HTTPS and serves the Kubernetes API to clients that
authenticate (AUTH_MODES says how; "token" takes "Authorization: Bearer T"
and answers 401 to anything else):

  - discovery: /version, /api, /apis and each group version's resource list
    (legacy discovery; a request for the aggregated kind gets the legacy one,
    as from a server that lacks it), and OpenAPI v3 documents for every kind
    served, /openapi/v2 being absent;
  - the kinds of RESOURCES, kept in memory: create, get, list and watch with
    label and field selectors, update (409 on a stale resourceVersion),
    strategic-merge, JSON merge, JSON and server-side apply patches (each
    field manager's fields recorded in managedFields), delete with
    propagation to owned objects, dryRun=All; objects of a namespace only
    once the namespace exists. Bodies are JSON, or Kubernetes' protobuf
    encoding for Secrets (server-side apply bodies: JSON, the YAML helm sends);
  - simulated controllers (reconcile below): Deployments and StatefulSets are
    ready at once, Jobs complete, Pods with restartPolicy Never or OnFailure
    succeed and others run; pods/NAME/log answers the Pod's log. An object
    whose annotation "test.verdaline/outcome" is "fail" fails instead (a Job
    or run-once Pod) or stays unready (anything else); "test.verdaline/log"
    is a Pod's log.

Port M speaks plain HTTP, for the test only (CONTROL below): faults to
inject, and the store read back in the record format of serve.py's log.

Every request to port N is appended to the log as an "event request" record
with the fields method, path, authorization, content_type, field_manager and
status (serve.py's log format); handshakes are logged as serve.py logs them.
"""

import argparse
import base64
import copy
import datetime
import gzip
import hashlib
import http.server
import itertools
import json
import queue
import signal
import socket
import sys
import threading
import time
import urllib.parse
import uuid

import serve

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
VERBS = ["create", "delete", "get", "list", "patch", "update", "watch"]

VERSION = {
    "major": "1",
    "minor": "32",
    "gitVersion": "v1.32.0",
    "gitCommit": "0000000000000000000000000000000000000000",
    "gitTreeState": "clean",
    "buildDate": "2026-01-01T00:00:00Z",
    "goVersion": "go1.23.0",
    "compiler": "gc",
    "platform": "linux/amd64",
}


def groups():
    """group -> its versions, in the order RESOURCES names them."""
    found = {}
    for r in RESOURCES:
        found.setdefault(r.group, [])
        if r.version not in found[r.group]:
            found[r.group].append(r.version)
    return found


def resource_list(group, version):
    """The APIResourceList of one group version, or None if not served."""
    served = [r for r in RESOURCES if (r.group, r.version) == (group, version)]
    if not served:
        return None
    entries = []
    for r in served:
        entries.append(
            {
                "name": r.plural,
                "singularName": r.kind.lower(),
                "namespaced": r.namespaced,
                "kind": r.kind,
                "verbs": VERBS,
                "shortNames": r.short,
            }
        )
        for sub in r.subresources:
            verbs = ["get"] if sub == "log" else ["get", "patch", "update"]
            entries.append({"name": f"{r.plural}/{sub}", "singularName": "", "namespaced": r.namespaced, "kind": r.kind, "verbs": verbs})
    gv = f"{group}/{version}" if group else version
    return {"kind": "APIResourceList", "apiVersion": "v1", "groupVersion": gv, "resources": entries}


def api_groups():
    listed = []
    for group, versions in groups().items():
        if not group:
            continue
        gvs = [{"groupVersion": f"{group}/{v}", "version": v} for v in versions]
        listed.append({"name": group, "versions": gvs, "preferredVersion": gvs[0]})
    return {"kind": "APIGroupList", "apiVersion": "v1", "groups": listed}


# ---- OpenAPI v3 ---------------------------------------------------------------
#
# Helm validates what it sends against the server's OpenAPI documents unless
# the server validates it itself: a PATCH operation that takes the query
# parameter fieldValidation says so. Each document therefore names, for every
# kind, the object's path with that PATCH operation, and a schema that takes
# any fields.


def openapi_path(group, version):
    return f"api/{version}" if not group else f"apis/{group}/{version}"


def openapi_root():
    paths = {}
    for group, versions in groups().items():
        for v in versions:
            name = openapi_path(group, v)
            digest = hashlib.sha256(name.encode()).hexdigest()[:16].upper()
            paths[name] = {"serverRelativeURL": f"/openapi/v3/{name}?hash={digest}"}
    return {"paths": paths}


def openapi_document(name):
    """The OpenAPI v3 document of the group version at "api/v1",
    "apis/apps/v1", ...; None if there is none."""
    served = [r for r in RESOURCES if openapi_path(r.group, r.version) == name]
    if not served:
        return None
    paths, schemas = {}, {}
    for r in served:
        gvk = {"group": r.group, "version": r.version, "kind": r.kind}
        prefix = "/" + openapi_path(r.group, r.version)
        item = f"{prefix}/namespaces/{{namespace}}/{r.plural}/{{name}}" if r.namespaced else f"{prefix}/{r.plural}/{{name}}"
        field_validation = {"name": "fieldValidation", "in": "query", "schema": {"type": "string", "uniqueItems": True}}
        paths[item] = {
            "patch": {
                "operationId": f"patch{r.kind}",
                "parameters": [field_validation, {"name": "fieldManager", "in": "query", "schema": {"type": "string"}}],
                "responses": {"200": {"description": "OK"}},
                "x-kubernetes-action": "patch",
                "x-kubernetes-group-version-kind": gvk,
            }
        }
        schema_name = f"io.k8s.verdaline.{r.group or 'core'}.{r.version}.{r.kind}"
        schemas[schema_name] = {
            "type": "object",
            "properties": {"apiVersion": {"type": "string"}, "kind": {"type": "string"}, "metadata": {"type": "object"}},
            "x-kubernetes-preserve-unknown-fields": True,
            "x-kubernetes-group-version-kind": [gvk],
        }
    return {
        "openapi": "3.0.0",
        "info": {"title": "Kubernetes", "version": VERSION["gitVersion"]},
        "paths": paths,
        "components": {"schemas": schemas},
    }


# ---- Protobuf ---------------------------------------------------------------
#
# Helm 3's client sends Secrets in Kubernetes' protobuf encoding: the magic
# "k8s\0", then a runtime.Unknown whose raw bytes are a core/v1 Secret. No
# Debian package reads these messages without their generated code, so this
# reads the few fields a Secret has, as k8s.io/api's generated.proto numbers
# them.


def pb_fields(data):
    """(field number, wire type, value) for each field of one message; a
    length-delimited value is bytes, a varint an int."""
    i = 0
    while i < len(data):
        key, i = pb_varint(data, i)
        number, wire = key >> 3, key & 7
        if wire == 0:
            value, i = pb_varint(data, i)
        elif wire == 2:
            size, i = pb_varint(data, i)
            value, i = data[i : i + size], i + size
        elif wire == 1:
            value, i = data[i : i + 8], i + 8
        elif wire == 5:
            value, i = data[i : i + 4], i + 4
        else:
            raise ValueError(f"protobuf wire type {wire}")
        yield number, wire, value


def pb_varint(data, i):
    value = shift = 0
    while True:
        b = data[i]
        i += 1
        value |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            return value, i


def pb_map_entry(data):
    key = value = b""
    for number, _, v in pb_fields(data):
        if number == 1:
            key = v
        elif number == 2:
            value = v
    return key.decode(), value


def pb_time(data):
    seconds = next((v for n, _, v in pb_fields(data) if n == 1), 0)
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


OBJECT_META_STRINGS = {1: "name", 2: "generateName", 3: "namespace", 5: "uid", 6: "resourceVersion"}


def pb_object_meta(data):
    meta = {}
    for number, _, v in pb_fields(data):
        if number in OBJECT_META_STRINGS:
            meta[OBJECT_META_STRINGS[number]] = v.decode()
        elif number == 7:
            meta["generation"] = v
        elif number == 8:
            meta["creationTimestamp"] = pb_time(v)
        elif number in (11, 12):
            k, value = pb_map_entry(v)
            meta.setdefault("labels" if number == 11 else "annotations", {})[k] = value.decode()
        elif number == 14:
            meta.setdefault("finalizers", []).append(v.decode())
    return meta


def pb_secret(data):
    secret = {"apiVersion": "v1", "kind": "Secret"}
    for number, _, v in pb_fields(data):
        if number == 1:
            secret["metadata"] = pb_object_meta(v)
        elif number == 2:
            k, value = pb_map_entry(v)
            secret.setdefault("data", {})[k] = base64.b64encode(value).decode()
        elif number == 3:
            secret["type"] = v.decode()
        elif number == 4:
            k, value = pb_map_entry(v)
            secret.setdefault("stringData", {})[k] = value.decode()
        elif number == 5:
            secret["immutable"] = bool(v)
    return secret


PROTOBUF = "application/vnd.kubernetes.protobuf"


def decode_protobuf(body):
    """The object in a protobuf body (a Secret or DeleteOptions); raises
    ValueError for anything else."""
    if not body.startswith(b"k8s\x00"):
        raise ValueError("protobuf body without the k8s magic")
    kind, raw = "", b""
    for number, _, v in pb_fields(body[4:]):
        if number == 1:
            kind = next((t.decode() for n, _, t in pb_fields(v) if n == 2), "")
        elif number == 2:
            raw = v
    if kind == "Secret":
        return pb_secret(raw)
    if kind == "DeleteOptions":
        policy = next((v.decode() for n, _, v in pb_fields(raw) if n == 6), None)
        return {"kind": "DeleteOptions", "propagationPolicy": policy} if policy else {"kind": "DeleteOptions"}
    raise ValueError(f"cannot read a protobuf {kind or 'object'}")


# ---- Patches ------------------------------------------------------------------


def merge_patch(target, patch):
    """RFC 7386 JSON merge patch."""
    if not isinstance(patch, dict):
        return copy.deepcopy(patch)
    result = copy.deepcopy(target) if isinstance(target, dict) else {}
    for key, value in patch.items():
        if value is None:
            result.pop(key, None)
        else:
            result[key] = merge_patch(result.get(key), value)
    return result


# The keys by which a strategic-merge patch merges lists of objects, as the
# core and apps types declare them (patchMergeKey).
MERGE_KEYS = ("name", "containerPort", "mountPath", "devicePath", "ip", "topologyKey", "type")


def merge_key(items):
    for key in MERGE_KEYS:
        if items and all(isinstance(i, dict) and key in i for i in items):
            return key
    return None


def strategic_merge(target, patch):
    """A strategic-merge patch as the built-in types take it: maps merge,
    null deletes, "$patch: replace|delete" and "$retainKeys" apply, lists of
    objects with a merge key merge by it, other lists are replaced; the
    "$setElementOrder/" and "$deleteFromPrimitiveList/" directives are
    honoured as far as the order of merged lists goes."""
    if not isinstance(patch, dict):
        return copy.deepcopy(patch)
    directive = patch.get("$patch")
    if directive == "replace":
        return {k: copy.deepcopy(v) for k, v in patch.items() if k != "$patch"}
    if directive == "delete":
        return None
    result = copy.deepcopy(target) if isinstance(target, dict) else {}
    retain = patch.get("$retainKeys")
    for key, value in patch.items():
        if key.startswith("$"):
            if key.startswith("$deleteFromPrimitiveList/"):
                name = key.split("/", 1)[1]
                result[name] = [v for v in result.get(name, []) if v not in value]
            continue
        if value is None:
            result.pop(key, None)
        elif isinstance(value, list):
            result[key] = merge_list(result.get(key), value)
        else:
            merged = strategic_merge(result.get(key), value)
            if merged is None:
                result.pop(key, None)
            else:
                result[key] = merged
    if retain is not None:
        result = {k: v for k, v in result.items() if k in retain}
    return result


def merge_list(current, patch):
    key = merge_key([i for i in patch if not (isinstance(i, dict) and "$patch" in i and len(i) <= 2)]) or merge_key(patch)
    if not key or not isinstance(current, list) or merge_key(current) != key:
        return [strategic_merge(None, i) if isinstance(i, dict) else i for i in patch if not (isinstance(i, dict) and i.get("$patch"))]
    result = copy.deepcopy(current)
    for item in patch:
        at = next((n for n, c in enumerate(result) if c.get(key) == item.get(key)), None)
        if item.get("$patch") == "delete":
            if at is not None:
                del result[at]
        elif at is None:
            result.append(strategic_merge(None, item))
        else:
            result[at] = strategic_merge(result[at], item)
    return result


def json_patch(target, operations):
    """RFC 6902 JSON patch."""
    doc = copy.deepcopy(target)
    for op in operations:
        path = [p.replace("~1", "/").replace("~0", "~") for p in op["path"].split("/")[1:]]
        parent = doc
        for part in path[:-1]:
            parent = parent[int(part)] if isinstance(parent, list) else parent[part]
        last = path[-1] if path else None
        kind = op["op"]
        if kind in ("add", "replace"):
            if isinstance(parent, list):
                index = len(parent) if last == "-" else int(last)
                if kind == "add":
                    parent.insert(index, op["value"])
                else:
                    parent[index] = op["value"]
            else:
                parent[last] = op["value"]
        elif kind == "remove":
            del parent[int(last) if isinstance(parent, list) else last]
        elif kind == "test":
            here = parent[int(last)] if isinstance(parent, list) else parent.get(last)
            if here != op["value"]:
                raise ApiError(422, "Invalid", f"the test operation at {op['path']} failed")
        else:
            raise ApiError(400, "BadRequest", f"unsupported JSON patch operation {kind}")
    return doc


# ---- Field ownership ----------------------------------------------------------
#
# Each field manager owns a set of field paths (tuples of keys; a list is
# owned whole). managedFields shows them as the API server does, in the
# FieldsV1 form ({"f:data": {"f:key": {}}}).

IDENTITY = {("apiVersion",), ("kind",), ("metadata", "name"), ("metadata", "namespace")}
OWN_META = ("labels", "annotations", "ownerReferences", "finalizers")


def field_paths(obj, prefix=()):
    """The leaf paths of an object a manager takes ownership of."""
    paths = set()
    for key, value in obj.items():
        path = prefix + (key,)
        if path in IDENTITY or path == ("status",):
            continue
        if path[0] == "metadata" and len(path) == 2 and key not in OWN_META:
            continue
        if isinstance(value, dict) and value:
            paths |= field_paths(value, path)
        else:
            paths.add(path)
    return paths


def fields_v1(paths):
    tree = {}
    for path in sorted(paths):
        node = tree
        for key in path:
            node = node.setdefault("f:" + key, {})
    return tree


def paths_of_fields_v1(tree, prefix=()):
    paths = set()
    for key, value in tree.items():
        if not key.startswith("f:"):
            continue
        path = prefix + (key[2:],)
        paths |= paths_of_fields_v1(value, path) if value else {path}
    return paths


def lookup(obj, path):
    for key in path:
        if not isinstance(obj, dict) or key not in obj:
            return None
        obj = obj[key]
    return obj


def remove_path(obj, path):
    parents = []
    for key in path[:-1]:
        if not isinstance(obj, dict) or key not in obj:
            return
        parents.append((obj, key))
        obj = obj[key]
    if isinstance(obj, dict):
        obj.pop(path[-1], None)
    for parent, key in reversed(parents):  # drop maps left empty
        if parent[key] == {}:
            del parent[key]


def managers(obj):
    """(manager, operation) -> owned paths, from an object's managedFields."""
    owned = {}
    for entry in obj.get("metadata", {}).get("managedFields", []) or []:
        owned[(entry.get("manager", ""), entry.get("operation", "Update"))] = paths_of_fields_v1(entry.get("fieldsV1", {}))
    return owned


def set_managers(obj, owned, api_version):
    stamp = now()
    entries = []
    for (manager, operation), paths in owned.items():
        if paths:
            entries.append(
                {
                    "manager": manager,
                    "operation": operation,
                    "apiVersion": api_version,
                    "time": stamp,
                    "fieldsType": "FieldsV1",
                    "fieldsV1": fields_v1(paths),
                }
            )
    obj.setdefault("metadata", {})["managedFields"] = entries


def record_update(old, new, manager, api_version):
    """Gives `manager` the fields an update or patch changed, taking them
    from every other manager."""
    owned = managers(old) if old else {}
    before = field_paths(old) if old else set()
    after = field_paths(new)
    changed = {p for p in after if p not in before or lookup(old, p) != lookup(new, p)}
    for key in owned:
        owned[key] = {p for p in owned[key] if p in after and p not in changed}
    key = (manager, "Update")
    owned[key] = owned.get(key, set()) | changed
    set_managers(new, owned, api_version)


def server_side_apply(live, applied, manager, force, api_version):
    """The object after `manager` applies `applied` to `live` (None: a new
    object): its fields set, the fields it applied before and no longer
    applies removed unless another manager owns them. A field another
    manager owns with a different value is a conflict unless `force`."""
    obj = copy.deepcopy(live) if live else {}
    owned = managers(obj)
    mine = (manager, "Apply")
    applying = field_paths(applied)
    conflicts = []
    for other, paths in owned.items():
        if other == mine:
            continue
        for path in sorted(paths & applying):
            if lookup(obj, path) != lookup(applied, path):
                conflicts.append((other[0], path))
    if conflicts and not force:
        text = "; ".join(f'conflict with "{m}": .{".".join(p)}' for m, p in conflicts)
        raise ApiError(409, "Conflict", f"Apply failed with {len(conflicts)} conflict{'s' if len(conflicts) > 1 else ''}: {text}")
    for path in owned.get(mine, set()) - applying:
        if not any(path in paths for other, paths in owned.items() if other != mine):
            remove_path(obj, path)
    for other in owned:
        if other != mine:
            owned[other] -= applying
    obj = merge_applied(obj, applied)
    owned[mine] = applying
    set_managers(obj, owned, api_version)
    return obj


def merge_applied(obj, applied):
    result = dict(obj)
    for key, value in applied.items():
        if isinstance(value, dict) and isinstance(result.get(key), dict):
            result[key] = merge_applied(result[key], value)
        else:
            result[key] = copy.deepcopy(value)
    return result


# ---- Selectors ----------------------------------------------------------------


def split_selector(text):
    """The requirements of a selector, split at commas outside parentheses."""
    parts, depth, current = [], 0, ""
    for ch in text:
        if ch == "(":
            depth += 1
        elif ch == ")":
            depth -= 1
        if ch == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += ch
    if current.strip():
        parts.append(current.strip())
    return parts


def label_matcher(text):
    """A predicate on a labels map for a label selector."""
    tests = []
    for req in split_selector(text or ""):
        for op in (" notin ", " in "):
            if op in req:
                key, values = req.split(op, 1)
                wanted = {v.strip() for v in values.strip().strip("()").split(",")}
                key = key.strip()
                if op == " in ":
                    tests.append(lambda labels, k=key, w=wanted: labels.get(k) in w)
                else:
                    tests.append(lambda labels, k=key, w=wanted: labels.get(k) not in w)
                break
        else:
            if "!=" in req:
                key, value = req.split("!=", 1)
                tests.append(lambda labels, k=key.strip(), v=value.strip(): labels.get(k) != v)
            elif "=" in req:
                key, value = req.replace("==", "=").split("=", 1)
                tests.append(lambda labels, k=key.strip(), v=value.strip(): labels.get(k) == v)
            elif req.startswith("!"):
                tests.append(lambda labels, k=req[1:].strip(): k not in labels)
            else:
                tests.append(lambda labels, k=req: k in labels)
    return lambda labels: all(t(labels or {}) for t in tests)


def field_matcher(text):
    """A predicate on an object for a field selector (metadata.name=x, ...)."""
    tests = []
    for req in split_selector(text or ""):
        negate = "!=" in req
        key, value = req.replace("!=", "=").replace("==", "=").split("=", 1)
        path = tuple(key.strip().split("."))
        tests.append(lambda obj, p=path, v=value.strip(), n=negate: (str(lookup(obj, p) or "") == v) != n)
    return lambda obj: all(t(obj) for t in tests)


# ---- Errors -------------------------------------------------------------------


class ApiError(Exception):
    """A failure answered as a Status object."""

    def __init__(self, code, reason, message, details=None):
        super().__init__(message)
        self.code, self.reason, self.message, self.details = code, reason, message, details

    def status(self):
        body = {"kind": "Status", "apiVersion": "v1", "metadata": {}, "status": "Failure", "message": self.message, "reason": self.reason, "code": self.code}
        if self.details:
            body["details"] = self.details
        return body


def not_found(resource, name):
    return ApiError(404, "NotFound", f'{resource.key} "{name}" not found', {"name": name, "group": resource.group, "kind": resource.plural})


def now():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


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


# ---- Authentication -----------------------------------------------------------


class TokenAuth:
    """Bearer tokens: only the one the server was started with."""

    def __init__(self, args):
        self.token = args.token

    def user(self, headers):
        """The user a request authenticates as, or None."""
        if self.token and headers.get("Authorization", "") == "Bearer " + self.token:
            return "verdaline-test"
        return None


AUTH_MODES = {"token": TokenAuth}


# ---- Faults -------------------------------------------------------------------


class Faults:
    """Faults a test injects: requests whose method and path match are
    delayed, refused with a status, or both, a number of times or always."""

    def __init__(self):
        self.lock = threading.Lock()
        self.rules = []

    def add(self, rule):
        with self.lock:
            self.rules.append(rule)

    def clear(self):
        with self.lock:
            self.rules = []

    def take(self, method, path):
        """The rule that applies to this request, used up once."""
        with self.lock:
            for rule in self.rules:
                if rule["method"] in ("", method) and rule["path"] in path and rule["times"] != 0:
                    rule["times"] -= 1
                    return dict(rule)
        return None


# ---- The API ------------------------------------------------------------------


class Request:
    """Where an API request goes: the resource, namespace, name and
    subresource its path names."""

    def __init__(self, path):
        self.resource = None
        self.namespace = None
        self.name = None
        self.subresource = None
        parts = [p for p in path.split("/") if p]
        if parts[:1] == ["api"] and len(parts) >= 2:
            group, version, rest = "", parts[1], parts[2:]
        elif parts[:1] == ["apis"] and len(parts) >= 3:
            group, version, rest = parts[1], parts[2], parts[3:]
        else:
            return
        self.group, self.version = group, version
        if len(rest) >= 2 and rest[0] == "namespaces" and len(rest) != 2:
            self.namespace, rest = rest[1], rest[2:]
        if not rest:
            return
        self.resource = BY_PATH.get((group, version, rest[0]))
        self.name = rest[1] if len(rest) > 1 else None
        self.subresource = rest[2] if len(rest) > 2 else None
        if self.resource is not None and not self.resource.namespaced:
            self.namespace = None


class KubeAPI(serve.LoggingHandler):
    """The Kubernetes API on the HTTPS port."""

    store = None
    auth = None
    faults = None

    def reply(self, status, body=b"", content_type="application/json", headers=()):
        self.log_request_event(status)
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        head = [f"HTTP/1.1 {status} {http.HTTPStatus(status).phrase}", f"Content-Type: {content_type}", f"Content-Length: {len(data)}"]
        head += [f"{k}: {v}" for k, v in headers]
        self.wfile.write(("\r\n".join(head) + "\r\n\r\n").encode() + data)

    def log_request_event(self, status):
        serve.log_event(
            "request",
            method=self.command,
            path=self.path,
            authorization=self.headers.get("Authorization", ""),
            content_type=self.headers.get("Content-Type", ""),
            field_manager=self.query.get("fieldManager", ""),
            status=str(status),
        )

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def handle_one(self):
        url = urllib.parse.urlsplit(self.path)
        self.query = {k: v[-1] for k, v in urllib.parse.parse_qs(url.query).items()}
        data = self.body()
        if self.auth.user(self.headers) is None:
            self.reply(401, ApiError(401, "Unauthorized", "Unauthorized").status())
            return
        fault = self.faults.take(self.command, self.path)
        if fault:
            time.sleep(fault["delay"])
            if fault["status"]:
                self.reply(fault["status"], ApiError(fault["status"], fault["reason"], fault["message"]).status())
                return
        try:
            self.route(url.path, data)
        except ApiError as e:
            self.reply(e.code, e.status())
        except (ValueError, KeyError, TypeError, IndexError) as e:
            self.reply(400, ApiError(400, "BadRequest", f"the request could not be read: {e}").status())

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = handle_one

    def route(self, path, data):
        if self.command == "GET":
            found = self.discovery(path)
            if found is not None:
                self.reply(200, found)
                return
        req = Request(path)
        if req.resource is None:
            raise ApiError(404, "NotFound", "the server could not find the requested resource")
        if req.subresource == "log" and req.resource.plural == "pods" and self.command == "GET":
            pod = self.store.get(req.resource, req.namespace, req.name)
            log = pod["metadata"].get("annotations", {}).get(LOG, "")
            self.reply(200, log.encode(), "text/plain")
            return
        if req.subresource is not None and req.subresource != "status":
            raise ApiError(404, "NotFound", "the server could not find the requested resource")
        handler = {
            ("GET", False): self.list_or_watch,
            ("GET", True): self.get_one,
            ("POST", False): self.create,
            ("PUT", True): self.update,
            ("PATCH", True): self.patch,
            ("DELETE", True): self.delete,
        }.get((self.command, req.name is not None))
        if handler is None:
            raise ApiError(405, "MethodNotAllowed", f"the server does not allow this method on the requested resource")
        handler(req, data)

    def discovery(self, path):
        """The discovery or OpenAPI document at `path`, or None."""
        if path == "/version":
            return VERSION
        if path == "/api":
            return {"kind": "APIVersions", "versions": ["v1"], "serverAddressByClientCIDRs": [{"clientCIDR": "0.0.0.0/0", "serverAddress": "127.0.0.1"}]}
        if path == "/apis":
            return api_groups()
        if path == "/openapi/v3":
            return openapi_root()
        if path.startswith("/openapi/v3/"):
            doc = openapi_document(path[len("/openapi/v3/") :])
            if doc is None:
                raise ApiError(404, "NotFound", "the server could not find the requested resource")
            return doc
        parts = [p for p in path.split("/") if p]
        if parts[:1] == ["api"] and len(parts) == 2:
            return resource_list("", parts[1])
        if parts[:1] == ["apis"] and len(parts) == 2:
            versions = groups().get(parts[1])
            if versions:
                gvs = [{"groupVersion": f"{parts[1]}/{v}", "version": v} for v in versions]
                return {"kind": "APIGroup", "apiVersion": "v1", "name": parts[1], "versions": gvs, "preferredVersion": gvs[0]}
        if parts[:1] == ["apis"] and len(parts) == 3:
            return resource_list(parts[1], parts[2])
        return None

    # -- verbs

    def decode(self, data):
        if self.headers.get("Content-Type", "").startswith(PROTOBUF):
            return decode_protobuf(data)
        # Server-side apply takes YAML; the helm clients send JSON, which is YAML too.
        return json.loads(data) if data else {}

    def manager(self):
        return self.query.get("fieldManager") or self.headers.get("User-Agent", "unknown").split("/")[0]

    def dry_run(self):
        return self.query.get("dryRun") == "All"

    def check_namespace(self, req):
        if req.resource.namespaced and req.namespace is None and self.command != "GET":
            raise ApiError(400, "BadRequest", "the namespace of the object is required")

    def get_one(self, req, _):
        self.reply(200, self.store.get(req.resource, req.namespace, req.name))

    def list_or_watch(self, req, _):
        labels, fields = self.query.get("labelSelector", ""), self.query.get("fieldSelector", "")
        if self.query.get("watch") in ("true", "1"):
            self.stream(req, labels, fields)
            return
        items, version = self.store.list(req.resource, req.namespace, labels, fields)
        kind = req.resource.kind + "List"
        self.reply(200, {"kind": kind, "apiVersion": req.resource.group_version, "metadata": {"resourceVersion": str(version)}, "items": items})

    def stream(self, req, labels, fields):
        """A watch: each event a line of JSON in a chunk of its own, until
        timeoutSeconds pass or the client goes."""
        since = int(self.query.get("resourceVersion") or 0)
        initial = self.query.get("sendInitialEvents") == "true"
        limit = time.monotonic() + min(int(self.query.get("timeoutSeconds") or 300), 300)
        w = self.store.watch(req.resource, req.namespace, labels, fields, since, initial)
        self.log_request_event(200)
        try:
            head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
            self.wfile.write(head.encode())
            self.wfile.flush()
            while time.monotonic() < limit:
                try:
                    event = w.events.get(timeout=min(0.5, max(0.01, limit - time.monotonic())))
                except queue.Empty:
                    continue
                line = json.dumps(event).encode() + b"\n"
                self.wfile.write(f"{len(line):x}\r\n".encode() + line + b"\r\n")
                self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")
        except OSError:
            self.close_connection = True
        finally:
            self.store.unwatch(w)

    def create(self, req, data):
        self.check_namespace(req)
        obj = self.decode(data)
        created = self.store.create(req.resource, req.namespace, obj, self.manager(), self.dry_run())
        self.reply(201, created)

    def update(self, req, data):
        obj = self.decode(data)
        if req.subresource == "status":
            current = self.store.get(req.resource, req.namespace, req.name)
            current["status"] = obj.get("status", {})
            obj = current
        self.reply(200, self.store.replace(req.resource, req.namespace, req.name, obj, self.manager(), self.dry_run()))

    def patch(self, req, data):
        kind = self.headers.get("Content-Type", "").split(";")[0].strip()
        if kind == "application/apply-patch+yaml":
            self.apply(req, self.decode(data))
            return
        patch = json.loads(data)
        current = self.store.get(req.resource, req.namespace, req.name)
        if kind == "application/strategic-merge-patch+json":
            patched = strategic_merge(current, patch)
        elif kind == "application/merge-patch+json":
            patched = merge_patch(current, patch)
        elif kind == "application/json-patch+json":
            patched = json_patch(current, patch)
        else:
            raise ApiError(415, "UnsupportedMediaType", f"the body of the request was in an unknown format - accepted media types include: application/json-patch+json, application/merge-patch+json, application/apply-patch+yaml, application/strategic-merge-patch+json")
        self.reply(200, self.store.replace(req.resource, req.namespace, req.name, patched, self.manager(), self.dry_run(), check_version=False))

    def apply(self, req, applied):
        manager = self.query.get("fieldManager")
        if not manager:
            raise ApiError(422, "Invalid", "PatchOptions.meta.k8s.io is invalid: fieldManager: Required value: is required for apply patch")
        force = self.query.get("force") == "true"
        with self.store.lock:
            live = self.store.find(req.resource, req.namespace, req.name)
            obj = server_side_apply(live, applied, manager, force, req.resource.group_version)
            obj.setdefault("metadata", {})["name"] = req.name
            if live is None:
                self.reply(201, self.store.create(req.resource, req.namespace, obj, manager, self.dry_run()))
            else:
                self.reply(200, self.store.replace(req.resource, req.namespace, req.name, obj, None, self.dry_run(), check_version=False))

    def delete(self, req, data):
        options = self.decode(data) if data else {}
        propagation = self.query.get("propagationPolicy") or options.get("propagationPolicy") or "Background"
        obj = self.store.delete(req.resource, req.namespace, req.name, propagation, self.dry_run())
        self.reply(200, obj)


# ---- Control ------------------------------------------------------------------
#
# The plain-HTTP port a test uses; its answers are records in the format of
# serve.py's log, which the tests already read:
#
#   GET    /objects?resource=R[&namespace=N][&name=X]  "object" records: resource,
#          namespace, name, json (the object), and one field per leaf
#          of the object, named by its dotted path ("data.greeting")
#   GET    /releases?namespace=N[&name=X]  "release" records of helm's release
#          Secrets: name, namespace, version, status, description, chart,
#          manifest, values (JSON), and values.PATH for each leaf of them
#   POST   /objects?resource=R  stores the JSON object of the body as it is
#   POST   /faults?path=P[&method=M][&status=S][&reason=R][&message=T][&delay=SECONDS][&times=N]
#   DELETE /faults


def leaves(value, prefix=""):
    """(dotted path, text) for each leaf of a JSON value."""
    if isinstance(value, dict):
        for key, item in value.items():
            yield from leaves(item, f"{prefix}.{key}" if prefix else key)
    elif isinstance(value, list):
        for n, item in enumerate(value):
            yield from leaves(item, f"{prefix}.{n}" if prefix else str(n))
    else:
        yield prefix, value if isinstance(value, str) else json.dumps(value)


def record(event, fields):
    out = bytearray()
    for key, value in [("event", event)] + list(fields):
        data = str(value).encode()
        out += f"{key} {len(data)}\n".encode() + data + b"\n"
    return bytes(out)


def decode_release(secret):
    """The release a helm.sh/release.v1 Secret holds: base64 of gzipped JSON."""
    raw = base64.b64decode(base64.b64decode(secret["data"]["release"]))
    return json.loads(gzip.decompress(raw) if raw[:2] == b"\x1f\x8b" else raw)


class Control(http.server.BaseHTTPRequestHandler):
    """The control port."""

    store = None
    faults = None

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass

    def answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_one(self):
        url = urllib.parse.urlsplit(self.path)
        query = {k: v[-1] for k, v in urllib.parse.parse_qs(url.query).items()}
        length = int(self.headers.get("Content-Length") or 0)
        data = self.rfile.read(length) if length else b""
        try:
            body = self.route(url.path, query, data)
        except (ApiError, ValueError, KeyError) as e:
            self.answer(400, f"{e}\n".encode())
            return
        if body is None:
            self.answer(404, b"no such control\n")
        else:
            self.answer(200, body)

    do_GET = do_POST = do_DELETE = handle_one

    def route(self, path, query, data):
        if (self.command, path) == ("GET", "/objects"):
            resource = BY_KEY[query["resource"]]
            items = self.store.list(resource, query.get("namespace"))[0]
            return b"".join(
                record("object", [("resource", resource.key), ("namespace", o["metadata"].get("namespace", "")), ("name", o["metadata"]["name"]), ("json", json.dumps(o))] + list(leaves(o)))
                for o in items
                if query.get("name") in (None, o["metadata"]["name"])
            )
        if (self.command, path) == ("GET", "/releases"):
            return b"".join(self.release_record(s) for s in self.store.list(BY_KEY["secrets"], query.get("namespace"), "owner=helm")[0] if query.get("name") in (None, s["metadata"]["labels"].get("name")))
        if (self.command, path) == ("POST", "/objects"):
            resource = BY_KEY[query["resource"]]
            obj = json.loads(data)
            self.store.create(resource, obj["metadata"].get("namespace"), obj, "verdaline-test")
            return b""
        if (self.command, path) == ("POST", "/faults"):
            self.faults.add(
                {
                    "method": query.get("method", ""),
                    "path": query["path"],
                    "status": int(query.get("status", 0)),
                    "reason": query.get("reason", "InternalError"),
                    "message": query.get("message", "a fault the test injected"),
                    "delay": float(query.get("delay", 0)),
                    "times": int(query.get("times", -1)),
                }
            )
            return b""
        if (self.command, path) == ("DELETE", "/faults"):
            self.faults.clear()
            return b""
        return None

    @staticmethod
    def release_record(secret):
        labels = secret["metadata"].get("labels", {})
        release = decode_release(secret)
        info = release.get("info", {})
        chart = release.get("chart", {}).get("metadata", {})
        values = release.get("config") or {}
        fields = [
            ("name", labels.get("name", "")),
            ("namespace", secret["metadata"].get("namespace", "")),
            ("version", labels.get("version", "")),
            ("status", labels.get("status", "")),
            ("info_status", info.get("status", "")),
            ("description", info.get("description", "")),
            ("chart", f"{chart.get('name', '')}-{chart.get('version', '')}"),
            ("manifest", release.get("manifest", "")),
            ("values", json.dumps(values, sort_keys=True)),
        ]
        fields += [(f"values.{path}", text) for path, text in leaves(values)]
        return record("release", fields)


# ---- Main ---------------------------------------------------------------------


class ControlServer(http.server.ThreadingHTTPServer):
    """The control port's server."""

    daemon_threads = True

    def finish_request(self, request, client_address):
        request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        super().finish_request(request, client_address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--auth", choices=sorted(AUTH_MODES), default="token")
    parser.add_argument("--token", default="")
    args = parser.parse_args()

    serve.open_log(args.log)
    store, faults = Store(), Faults()
    KubeAPI.store, KubeAPI.faults, KubeAPI.auth = store, faults, AUTH_MODES[args.auth](args)
    Control.store, Control.faults = store, faults
    api = serve.Server(("127.0.0.1", 0), KubeAPI)
    api.tls = serve.server_tls(args.cert, args.key)
    control = ControlServer(("127.0.0.1", 0), Control)
    threading.Thread(target=control.serve_forever, daemon=True).start()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print(f"port {api.server_address[1]} control {control.server_address[1]}", flush=True)
    api.serve_forever()


if __name__ == "__main__":
    main()
