"""Tests of who may do what on the test cluster (kube_access.py): the
limited user's namespace, the kinds it is denied there, discovery, and the
403 in the words of Kubernetes' RBAC.

    /usr/bin/python3 -m unittest kube_access_test   (from test/servers)
"""

import unittest

from kube_access import LIMITED_USER, Access, Attributes
from kube_objects import ApiError

ACCESS = Access("team", ["pods", "events", "deployments.apps"])
USER = f'User "{LIMITED_USER}"'


def check(method, path, query=None, user=LIMITED_USER):
    """None if allowed, else the 403's (message, details)."""
    try:
        ACCESS.check(user, Attributes(method, path, query or {}))
    except ApiError as e:
        return e.code, e.reason, e.message, e.details
    return None


class AccessTest(unittest.TestCase):
    def test_the_limited_user_does_anything_in_its_namespace_and_nothing_elsewhere(self):
        cases = [
            # method, path, query, the 403's message (None: allowed)
            ("GET", "/version", {}, None),
            ("GET", "/api", {}, None),
            ("GET", "/apis/apps/v1", {}, None),
            ("GET", "/openapi/v3/apis/apps/v1", {"hash": "x"}, None),
            ("GET", "/api/v1/namespaces/team/secrets", {"labelSelector": "owner=helm"}, None),
            ("POST", "/api/v1/namespaces/team/secrets", {}, None),
            ("PATCH", "/apis/apps/v1/namespaces/team/deployments/web", {}, None),
            ("DELETE", "/api/v1/namespaces/team/pods/web-1", {}, None),
            ("POST", "/api/v1/namespaces/team/events", {}, None),
            ("GET", "/api/v1/namespaces/team", {}, None),
            ("GET", "/api/v1/namespaces/team/configmaps/c", {"watch": "true"}, None),
            ("GET", "/api/v1/namespaces/prod/secrets", {},
             f'secrets is forbidden: {USER} cannot list resource "secrets" in API group "" in the namespace "prod"'),
            ("GET", "/api/v1/namespaces/prod/secrets/sh.helm.release.v1.rel.v1", {},
             f'secrets "sh.helm.release.v1.rel.v1" is forbidden: {USER} cannot get resource "secrets" in API group "" in the namespace "prod"'),
            ("PATCH", "/apis/apps/v1/namespaces/prod/deployments/web", {},
             f'deployments.apps "web" is forbidden: {USER} cannot patch resource "deployments" in API group "apps" in the namespace "prod"'),
            ("PUT", "/apis/batch/v1/namespaces/prod/jobs/j", {},
             f'jobs.batch "j" is forbidden: {USER} cannot update resource "jobs" in API group "batch" in the namespace "prod"'),
            ("DELETE", "/api/v1/namespaces/prod/configmaps", {},
             f'configmaps is forbidden: {USER} cannot deletecollection resource "configmaps" in API group "" in the namespace "prod"'),
            ("POST", "/api/v1/namespaces", {},
             f'namespaces is forbidden: {USER} cannot create resource "namespaces" in API group "" at the cluster scope'),
            ("GET", "/api/v1/namespaces/prod", {},
             f'namespaces "prod" is forbidden: {USER} cannot get resource "namespaces" in API group "" in the namespace "prod"'),
            ("GET", "/apis/apps/v1/deployments", {"watch": "1"},
             f'deployments.apps is forbidden: {USER} cannot watch resource "deployments" in API group "apps" at the cluster scope'),
            ("GET", "/apis/apiextensions.k8s.io/v1/customresourcedefinitions/widgets.example.com", {},
             f'customresourcedefinitions.apiextensions.k8s.io "widgets.example.com" is forbidden: {USER} cannot get resource "customresourcedefinitions" in API group "apiextensions.k8s.io" at the cluster scope'),
            ("GET", "/api/v1/namespaces/team/pods", {"labelSelector": "app=web"},
             f'pods is forbidden: {USER} cannot list resource "pods" in API group "" in the namespace "team"'),
            ("GET", "/api/v1/namespaces/team/pods/web-1/log", {},
             f'pods "web-1" is forbidden: {USER} cannot get resource "pods/log" in API group "" in the namespace "team"'),
            ("GET", "/api/v1/namespaces/team/events", {"watch": "true"},
             f'events is forbidden: {USER} cannot watch resource "events" in API group "" in the namespace "team"'),
            ("GET", "/apis/apps/v1/namespaces/team/deployments/web", {},
             f'deployments.apps "web" is forbidden: {USER} cannot get resource "deployments" in API group "apps" in the namespace "team"'),
            ("GET", "/metrics", {}, f'forbidden: {USER} cannot get path "/metrics"'),
        ]
        for method, path, query, message in cases:
            with self.subTest(f"{method} {path}"):
                found = check(method, path, query)
                self.assertEqual(found and found[2], message)
                if found:
                    self.assertEqual(found[:2], (403, "Forbidden"))

    def test_the_details_name_the_resource(self):
        cases = [
            ("/apis/apps/v1/namespaces/prod/deployments/web", {"kind": "deployments", "group": "apps", "name": "web"}),
            ("/api/v1/namespaces/prod/secrets", {"kind": "secrets", "group": ""}),
        ]
        for path, details in cases:
            with self.subTest(path):
                self.assertEqual(check("GET", path)[3], details)

    def test_other_users_may_do_anything(self):
        for user in ("verdaline-test", "verdaline-cloud"):
            with self.subTest(user):
                self.assertIsNone(check("POST", "/api/v1/namespaces", user=user))
                self.assertIsNone(check("GET", "/api/v1/namespaces/team/pods", user=user))


if __name__ == "__main__":
    unittest.main()
