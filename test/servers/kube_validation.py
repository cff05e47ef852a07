"""The rejections of the test cluster's API server that users meet most: 422
Invalid, worded as Kubernetes words them, for a new object (old None) or an
update, dry runs included. kube_store.py checks every write with validate().

    Deployment, ReplicaSet, StatefulSet, DaemonSet
        spec.selector missing, empty, or not matching the template's labels;
        a changed spec.selector (Deployment, ReplicaSet, DaemonSet)
    Job      a changed spec.template
    Service  a changed spec.clusterIP
    Secret   data of more than 1048576 bytes, all values together
"""

import base64
import json

from kube_objects import ApiError

SECRET_LIMIT = 1048576
SELECTED = {"deployments": "deployment", "replicasets": "deployment", "statefulsets": "statefulset", "daemonsets": "daemonset"}
FIXED_SELECTOR = ("deployments", "replicasets", "daemonsets")


class FieldError:
    """One error of a field, as Kubernetes' field.Error reports it."""

    def __init__(self, field, reason, body):
        self.field, self.reason, self.body = field, reason, body

    def text(self):
        return f"{self.field}: {self.body}"

    def cause(self):
        return {"reason": self.reason, "message": self.body, "field": self.field}


def invalid(field, value, detail):
    return FieldError(field, "FieldValueInvalid", f"Invalid value: {value}: {detail}")


def validate(resource, old, new):
    """Raises the 422 of what is wrong with `new` (replacing `old`)."""
    errors = []
    plural = resource.plural
    if plural in SELECTED:
        errors += selector_errors(new, SELECTED[plural])
        if old is not None and plural in FIXED_SELECTOR and spec(old).get("selector") != spec(new).get("selector"):
            errors.append(invalid("spec.selector", go_selector(spec(new).get("selector")), "field is immutable"))
    if plural == "jobs" and old is not None and spec(old).get("template") != spec(new).get("template"):
        errors.append(invalid("spec.template", go_template(spec(new).get("template")), "field is immutable"))
    if plural == "services" and old is not None:
        before, after = spec(old).get("clusterIP"), spec(new).get("clusterIP")
        if before and after != before:
            errors.append(invalid("spec.clusterIPs[0]", go_strings(spec(new).get("clusterIPs") or [after or ""]), "may not change once set"))
    if plural == "secrets" and secret_size(new) > SECRET_LIMIT:
        errors.append(FieldError("data", "FieldValueTooLong", f"Too long: must have at most {SECRET_LIMIT} bytes"))
    if errors:
        raise rejection(resource, new["metadata"].get("name", ""), errors)


def rejection(resource, name, errors):
    """The 422 Status of `errors`, one or more."""
    texts = [e.text() for e in errors]
    listed = texts[0] if len(texts) == 1 else "[" + ", ".join(texts) + "]"
    details = {"name": name, "group": resource.group, "kind": resource.kind, "causes": [e.cause() for e in errors]}
    return ApiError(422, "Invalid", f'{resource.qualified_kind} "{name}" is invalid: {listed}', details)


def spec(obj):
    return obj.get("spec") or {}


def selector_errors(obj, what):
    selector = spec(obj).get("selector")
    labels = ((spec(obj).get("template") or {}).get("metadata") or {}).get("labels") or {}
    if selector is None:
        return [FieldError("spec.selector", "FieldValueRequired", "Required value"), mismatch(labels)]
    if not selector.get("matchLabels") and not selector.get("matchExpressions"):
        return [invalid("spec.selector", go_selector(selector), f"empty selector is invalid for {what}")]
    return [] if selects(selector, labels) else [mismatch(labels)]


def mismatch(labels):
    return invalid("spec.template.metadata.labels", go_map(labels), "`selector` does not match template `labels`")


def selects(selector, labels):
    """Whether a LabelSelector matches a labels map."""
    if any(labels.get(k) != v for k, v in (selector.get("matchLabels") or {}).items()):
        return False
    for req in selector.get("matchExpressions") or []:
        key, op, values = req.get("key"), req.get("operator"), req.get("values") or []
        tests = {"In": lambda: labels.get(key) in values, "NotIn": lambda: labels.get(key) not in values, "Exists": lambda: key in labels, "DoesNotExist": lambda: key not in labels}
        if not tests.get(op, lambda: False)():
            return False
    return True


def secret_size(secret):
    """The bytes of a Secret's data, all values together."""
    total = 0
    for value in (secret.get("data") or {}).values():
        try:
            total += len(base64.b64decode(value or ""))
        except ValueError:
            total += len(value)
    return total


# ---- Go's %#v of the values in the messages ---------------------------------


def go_string(text):
    return json.dumps(text, ensure_ascii=False)


def go_strings(items):
    if items is None:
        return "[]string(nil)"
    return "[]string{" + ", ".join(go_string(str(i)) for i in items) + "}"


def go_map(labels):
    if labels is None:
        return "map[string]string(nil)"
    return "map[string]string{" + ", ".join(f"{go_string(k)}:{go_string(str(v))}" for k, v in sorted(labels.items())) + "}"


def go_selector(selector):
    selector = selector or {}
    expressions = selector.get("matchExpressions")
    if expressions is None:
        listed = "[]v1.LabelSelectorRequirement(nil)"
    else:
        items = [f'v1.LabelSelectorRequirement{{Key:{go_string(e.get("key", ""))}, Operator:{go_string(e.get("operator", ""))}, Values:{go_strings(e.get("values"))}}}' for e in expressions]
        listed = "[]v1.LabelSelectorRequirement{" + ", ".join(items) + "}"
    return f"v1.LabelSelector{{MatchLabels:{go_map(selector.get('matchLabels'))}, MatchExpressions:{listed}}}"


def go_template(template):
    """A pod template, abbreviated to its labels and containers."""
    template = template or {}
    labels = (template.get("metadata") or {}).get("labels")
    pod = template.get("spec") or {}
    containers = ", ".join(f'core.Container{{Name:{go_string(c.get("name", ""))}, Image:{go_string(c.get("image", ""))}, ...}}' for c in pod.get("containers") or [])
    return f"core.PodTemplateSpec{{ObjectMeta:v1.ObjectMeta{{Labels:{go_map(labels)}, ...}}, Spec:core.PodSpec{{Containers:[]core.Container{{{containers}}}, ...}}}}"
