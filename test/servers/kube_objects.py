"""How the test cluster reads, patches and owns objects: Kubernetes'
protobuf encoding of Secrets, the patch types, field managers and
server-side apply, label and field selectors, and the Status errors.
Plain functions on JSON values (dicts and lists); test/servers/cluster.py
serves them.
"""

import base64
import copy
import datetime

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
    for other in owned:  # a field applied with the same value is shared; a forced one changes hands
        if other != mine:
            owned[other] = {p for p in owned[other] if p not in applying or lookup(obj, p) == lookup(applied, p)}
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


def field_matcher(text, labels=None):
    """A predicate on an object for a field selector (metadata.name=x,
    involvedObject.kind==Pod, type!=Normal, ...): each requirement a dotted
    path, "=", "==" or "!=", and a value. With `labels` (label -> path), only
    those labels are taken, as a kind's field selectors are; any other is a
    400."""
    tests = []
    for req in split_selector(text or ""):
        negate = "!=" in req
        if "=" not in req:
            raise ApiError(400, "BadRequest", f'invalid field selector: "{req}": the requirement has no operator')
        key, value = req.replace("!=", "=").replace("==", "=").split("=", 1)
        key = key.strip()
        if labels is not None and key not in labels:
            raise ApiError(400, "BadRequest", f"field label not supported: {key}")
        path = labels[key] if labels is not None else tuple(key.split("."))
        tests.append(lambda obj, p=path, v=value.strip(), n=negate: (field_text(lookup(obj, p)) == v) != n)
    return lambda obj: all(t(obj) for t in tests)


def field_text(value):
    """A field's value as a field selector compares it."""
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    return str(value)
