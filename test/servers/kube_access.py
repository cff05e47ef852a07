"""Who may do what on the test cluster: the authorization step between
authentication and the API (test/servers/cluster.py runs it for each
request).

The cluster's own users may do anything. The limited user
("verdaline-limited", cluster.py's --limited-token) may do anything in one
namespace but read the kinds it is denied there, and nothing elsewhere but
discovery; anything else is Kubernetes' 403 Forbidden, worded as RBAC words
it.
"""

from kube_objects import ApiError

LIMITED_USER = "verdaline-limited"

# The paths that every user may read, as the system:discovery role grants them.
DISCOVERY = ("/api", "/apis", "/version", "/openapi", "/healthz", "/livez", "/readyz")
READS = ("get", "list", "watch")


class Attributes:
    """What a request asks to do, as an authorizer sees it: its verb, and
    for a resource request the API group, resource, subresource, namespace
    and name its path names."""

    def __init__(self, method, path, query):
        self.path, self.resource = path, None
        self.group = self.subresource = self.namespace = self.name = ""
        parts = [p for p in path.split("/") if p]
        if parts[:1] == ["api"] and len(parts) >= 3:
            self.group, rest = "", parts[2:]
        elif parts[:1] == ["apis"] and len(parts) >= 4:
            self.group, rest = parts[1], parts[3:]
        else:
            rest = []
        if rest[:1] == ["namespaces"] and len(rest) >= 3:
            self.namespace, rest = rest[1], rest[2:]
        if rest:
            self.resource = rest[0]
            self.name = rest[1] if len(rest) > 1 else ""
            self.subresource = "/".join(rest[2:])
            if self.resource == "namespaces" and self.name:
                self.namespace = self.name  # a Namespace is in itself
        # A request for no resource has the HTTP method as its verb.
        self.verb = verb(method, bool(self.name), query) if self.resource else method.lower()


def verb(method, named, query):
    if method == "GET":
        if query.get("watch") in ("true", "1"):
            return "watch"
        return "get" if named else "list"
    if method == "DELETE":
        return "delete" if named else "deletecollection"
    return {"POST": "create", "PUT": "update", "PATCH": "patch"}.get(method, method.lower())


class Access:
    """The rules for the limited user: its namespace and the resources it may
    not read there ("pods", "events", "deployments.apps")."""

    def __init__(self, namespace="", deny=()):
        self.namespace = namespace
        self.deny = {d.strip() for d in deny if d.strip()}

    def check(self, user, attrs):
        """Raises the 403 for what `user` may not do."""
        if user != LIMITED_USER:
            return
        if attrs.resource is None:
            if not is_discovery(attrs.path):
                raise ApiError(403, "Forbidden", f'forbidden: User "{user}" cannot {attrs.verb} path "{attrs.path}"')
            return
        key = f"{attrs.resource}.{attrs.group}" if attrs.group else attrs.resource
        allowed = attrs.namespace == self.namespace and not (attrs.verb in READS and key in self.deny)
        if not allowed:
            raise forbidden(user, attrs)


def is_discovery(path):
    return any(path == p or path.startswith(p + "/") for p in DISCOVERY)


def forbidden(user, attrs):
    """Kubernetes' 403 for a resource request that RBAC denies."""
    resource = attrs.resource + ("/" + attrs.subresource if attrs.subresource else "")
    qualified = f"{attrs.resource}.{attrs.group}" if attrs.group else attrs.resource
    where = f'in the namespace "{attrs.namespace}"' if attrs.namespace else "at the cluster scope"
    reason = f'User "{user}" cannot {attrs.verb} resource "{resource}" in API group "{attrs.group}" {where}'
    subject = f'{qualified} "{attrs.name}"' if attrs.name else qualified
    details = {"kind": attrs.resource, "group": attrs.group}
    if attrs.name:
        details["name"] = attrs.name
    return ApiError(403, "Forbidden", f"{subject} is forbidden: {reason}", details)
