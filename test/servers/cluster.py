"""A loopback Kubernetes API server: the part of one that helm's client uses.

    /usr/bin/python3 cluster.py --log FILE --cert F --key F --token T [--auth MODE]
                                [--ready-after SECONDS]
                                [--limited-token T --limited-namespace NS [--limited-deny LIST]]

Listens on 127.0.0.1 at two ports the kernel picks and prints
"port N control M" on a line of its own once both accept connections; runs
until it is sent SIGTERM.

Port N speaks HTTPS and serves the Kubernetes API to clients that
authenticate (AUTH_MODES says how; "token" takes "Authorization: Bearer T"
and answers 401 to anything else; "eks", with --eks-cluster,
--aws-access-key-id and --aws-secret-access-key, takes EKS tokens signed with
that key for that cluster, and with --aws-session-token only those that carry
that session token too, eks_auth.py; "issued", with --issued FILE, takes
the tokens a token service stand-in wrote to that file, token_service.py).
With --limited-token, "Authorization: Bearer T" is also taken, as the user
"verdaline-limited", who may do anything in the namespace --limited-namespace
(made at the start) but get, list or watch the kinds of --limited-deny there
(resource keys, comma-separated: "pods,events,deployments.apps"), and
nothing elsewhere but discovery: anything else is Kubernetes' 403, worded as
RBAC words it (kube_access.py):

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
  - the rejections users meet most, 422 Invalid as Kubernetes words them
    (kube_validation.py): a selector that does not match its template, a
    changed Deployment selector, Job template or Service clusterIP, a Secret
    of more than 1 MiB;
  - simulated controllers (kube_controllers.py, kube_kubelet.py):
    Deployments make ReplicaSets, which make Pods, as StatefulSets,
    DaemonSets and Jobs do; Pods run, become ready, or for restartPolicy
    Never or OnFailure succeed, and the scheduler, the kubelet and the
    controllers record Events (kube_events.py); pods/NAME/log answers the
    Pod's log. A Pod is ready (a Job complete) --ready-after seconds after it
    is made (default 0: before the request that made it is answered), and
    a timer writes its new status, which watches see; the annotation
    "test.verdaline/ready-after" of an object or its pod template overrides
    it. "test.verdaline/outcome" of a workload or its pod template chooses
    what its Pods do instead: "image-pull", "crash", "oom", "unschedulable",
    or "fail" (a Job or run-once Pod fails; anything else stays unready, as
    for any other value); "test.verdaline/log" is a Pod's log. kube_kinds.py
    and kube_kubelet.py say what each gives.

Port M speaks plain HTTP, for the test only (CONTROL below): faults to
inject, and the store read back in the record format of serve.py's log.

The kinds are in kube_kinds.py; the store in kube_store.py, its rejections
in kube_validation.py, its controllers in kube_controllers.py and
kube_kubelet.py, their Events in kube_events.py; how objects are decoded,
patched and owned, in kube_objects.py; who may do what, in kube_access.py.

Every request to port N is appended to the log as an "event request" record
with the fields method, path, query (the raw query string), authorization,
user (the user it authenticated as, or ""), user_agent, content_type,
field_manager and status (serve.py's log format); handshakes are logged as
serve.py logs them.
A request that meets a fault is also logged as an "event fault" record with
its method and path when it arrives, before any delay, so that a test can
tell that a client waits on it.
"""

import argparse
import base64
import gzip
import hashlib
import http.server
import json
import queue
import select
import signal
import socket
import sys
import threading
import time
import urllib.parse

import serve
from eks_auth import EksAuth
from kube_access import LIMITED_USER, Access, Attributes
from kube_objects import PROTOBUF, ApiError, decode_protobuf, json_patch, merge_patch, server_side_apply, strategic_merge
from kube_kinds import BY_KEY, BY_PATH, LOG, RESOURCES
from kube_store import Store


# ---- Discovery ----------------------------------------------------------------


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


class IssuedAuth:
    """Bearer tokens that a token service stand-in issued
    (token_service.py): the lines of its --issued file, read afresh for each
    request, since the stand-in adds to it while the cluster runs."""

    def __init__(self, args):
        self.path = args.issued

    def user(self, headers):
        """The user a request authenticates as, or None."""
        auth = headers.get("Authorization", "")
        if not auth.startswith("Bearer ") or len(auth) <= len("Bearer "):
            return None
        try:
            with open(self.path) as f:
                issued = set(f.read().split())
        except OSError:
            return None
        return "verdaline-cloud" if auth[len("Bearer "):] in issued else None


AUTH_MODES = {"token": TokenAuth, "eks": EksAuth, "issued": IssuedAuth}


class LimitedAuth:
    """The limited user's bearer token, and else the users of `inner`."""

    def __init__(self, inner, token):
        self.inner, self.token = inner, token

    def user(self, headers):
        """The user a request authenticates as, or None."""
        if headers.get("Authorization", "") == "Bearer " + self.token:
            return LIMITED_USER
        return self.inner.user(headers)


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
        # namespaces/NAME is a Namespace; namespaces/NS/RESOURCE[/NAME[/SUB]] is in NS.
        if len(rest) >= 3 and rest[0] == "namespaces":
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
    access = None
    faults = None
    user = ""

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
            query=urllib.parse.urlsplit(self.path).query,
            authorization=self.headers.get("Authorization", ""),
            user=self.user or "",
            user_agent=self.headers.get("User-Agent", ""),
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
        self.user = self.auth.user(self.headers)
        if self.user is None:
            self.reply(401, ApiError(401, "Unauthorized", "Unauthorized").status())
            return
        try:
            self.access.check(self.user, Attributes(self.command, url.path, self.query))
        except ApiError as e:
            self.reply(e.code, e.status())
            return
        fault = self.faults.take(self.command, self.path)
        if fault:
            serve.log_event("fault", method=self.command, path=self.path)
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
                    if self.client_gone():
                        break
                    continue
                line = json.dumps(event).encode() + b"\n"
                self.wfile.write(f"{len(line):x}\r\n".encode() + line + b"\r\n")
                self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")
        except OSError:
            self.close_connection = True
        finally:
            self.store.unwatch(w)

    def client_gone(self):
        """Whether the client of a watch has closed the connection: it sends
        nothing else on it, so anything to read is its end."""
        return bool(select.select([self.connection], [], [], 0)[0])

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
#   GET    /store  the whole store as one JSON text: its resourceVersion and
#          every object, in a fixed order, for a test that asserts nothing changed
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

    def snapshot(self):
        with self.store.lock:
            objects = sorted(([list(k), o] for k, o in self.store.objects.items()), key=lambda ko: json.dumps(ko[0]))
            return json.dumps({"resourceVersion": self.store.version, "objects": objects}, sort_keys=True).encode()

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
        if (self.command, path) == ("GET", "/store"):
            return self.snapshot()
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
    parser.add_argument("--eks-cluster", default="")
    parser.add_argument("--aws-access-key-id", default="")
    parser.add_argument("--aws-secret-access-key", default="")
    parser.add_argument("--aws-session-token", default="")
    parser.add_argument("--issued", default="")
    parser.add_argument("--ready-after", type=float, default=0.0)
    parser.add_argument("--limited-token", default="")
    parser.add_argument("--limited-namespace", default="")
    parser.add_argument("--limited-deny", default="")
    args = parser.parse_args()
    if args.limited_token and not args.limited_namespace:
        parser.error("--limited-token needs --limited-namespace")

    serve.open_log(args.log)
    store, faults = Store(args.ready_after), Faults()
    auth = AUTH_MODES[args.auth](args)
    if args.limited_token:
        auth = LimitedAuth(auth, args.limited_token)
        if not store.namespace_exists(args.limited_namespace):
            store.create(BY_KEY["namespaces"], None, {"metadata": {"name": args.limited_namespace}}, "cluster")
    KubeAPI.store, KubeAPI.faults, KubeAPI.auth = store, faults, auth
    KubeAPI.access = Access(args.limited_namespace, args.limited_deny.split(","))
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
