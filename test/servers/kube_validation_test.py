"""Tests of the test cluster's rejections (kube_validation.py) through its
store: what Kubernetes refuses with 422 Invalid is refused, in Kubernetes'
words and with its causes, dry runs included, and what it takes is taken.

    /usr/bin/python3 -m unittest kube_validation_test   (from test/servers)
"""

import base64
import unittest

from kube_kinds import BY_KEY
from kube_objects import ApiError
from kube_store import Store

NS = "default"


def workload(name, selector, labels, image="web:1"):
    return {
        "metadata": {"name": name},
        "spec": {"selector": selector, "template": {"metadata": {"labels": labels}, "spec": {"restartPolicy": "Never", "containers": [{"name": "main", "image": image}]}}},
    }


def job(name, image):
    obj = workload(name, None, {}, image)
    del obj["spec"]["selector"]
    return obj


def service(name, ip=None):
    spec = {"ports": [{"port": 80}]}
    if ip is not None:
        spec["clusterIP"] = ip
    return {"metadata": {"name": name}, "spec": spec}


def secret(name, size):
    return {"metadata": {"name": name}, "data": {"a": base64.b64encode(b"x" * (size - 10)).decode(), "b": base64.b64encode(b"y" * 10).decode()}}


APP_X = {"matchLabels": {"app": "x"}}


class ValidationTest(unittest.TestCase):
    def setUp(self):
        self.store = Store()

    def rejected(self, write, dry_run):
        with self.assertRaises(ApiError) as refused:
            write(dry_run)
        return refused.exception

    def test_what_kubernetes_refuses(self):
        s = self.store
        s.create(BY_KEY["deployments.apps"], NS, workload("moved", APP_X, {"app": "x"}), "helm")
        s.create(BY_KEY["jobs.batch"], NS, job("migrate", "m:1"), "helm")
        ip = s.create(BY_KEY["services"], NS, service("web"), "helm")["spec"]["clusterIP"]
        cases = [
            (
                "a selector that misses the template",
                lambda d: s.create(BY_KEY["deployments.apps"], NS, workload("web", APP_X, {"app": "y", "tier": "a"}), "helm", d),
                'Deployment.apps "web" is invalid: spec.template.metadata.labels: Invalid value: map[string]string{"app":"y", "tier":"a"}: `selector` does not match template `labels`',
                ("apps", "Deployment", "FieldValueInvalid", "spec.template.metadata.labels"),
            ),
            (
                "a StatefulSet's expression that misses",
                lambda d: s.create(BY_KEY["statefulsets.apps"], NS, workload("db", {"matchExpressions": [{"key": "app", "operator": "In", "values": ["db"]}]}, {"app": "x"}), "helm", d),
                'StatefulSet.apps "db" is invalid: spec.template.metadata.labels: Invalid value: map[string]string{"app":"x"}: `selector` does not match template `labels`',
                ("apps", "StatefulSet", "FieldValueInvalid", "spec.template.metadata.labels"),
            ),
            (
                "a DaemonSet's empty selector",
                lambda d: s.create(BY_KEY["daemonsets.apps"], NS, workload("agent", {}, {"app": "x"}), "helm", d),
                'DaemonSet.apps "agent" is invalid: spec.selector: Invalid value: v1.LabelSelector{MatchLabels:map[string]string(nil), MatchExpressions:[]v1.LabelSelectorRequirement(nil)}: empty selector is invalid for daemonset',
                ("apps", "DaemonSet", "FieldValueInvalid", "spec.selector"),
            ),
            (
                "a changed Deployment selector",
                lambda d: s.replace(BY_KEY["deployments.apps"], NS, "moved", workload("moved", {"matchLabels": {"app": "x", "v": "2"}}, {"app": "x", "v": "2"}), "helm", d),
                'Deployment.apps "moved" is invalid: spec.selector: Invalid value: v1.LabelSelector{MatchLabels:map[string]string{"app":"x", "v":"2"}, MatchExpressions:[]v1.LabelSelectorRequirement(nil)}: field is immutable',
                ("apps", "Deployment", "FieldValueInvalid", "spec.selector"),
            ),
            (
                "a changed Job template",
                lambda d: s.replace(BY_KEY["jobs.batch"], NS, "migrate", dict(s.get(BY_KEY["jobs.batch"], NS, "migrate"), spec=job("migrate", "m:2")["spec"]), "helm", d),
                None,
                ("batch", "Job", "FieldValueInvalid", "spec.template"),
            ),
            (
                "a changed clusterIP",
                lambda d: s.replace(BY_KEY["services"], NS, "web", dict(s.get(BY_KEY["services"], NS, "web"), spec={"clusterIP": "10.0.0.9", "clusterIPs": [ip]}), "helm", d),
                'Service "web" is invalid: spec.clusterIPs[0]: Invalid value: []string{"10.0.0.9"}: may not change once set',
                ("", "Service", "FieldValueInvalid", "spec.clusterIPs[0]"),
            ),
            (
                "a Secret over 1 MiB",
                lambda d: s.create(BY_KEY["secrets"], NS, secret("huge", 1048577), "helm", d),
                'Secret "huge" is invalid: data: Too long: must have at most 1048576 bytes',
                ("", "Secret", "FieldValueTooLong", "data"),
            ),
        ]
        for name, write, message, (group, kind, reason, field) in cases:
            for dry_run in (False, True):
                with self.subTest(name, dry_run=dry_run):
                    before = s.version
                    e = self.rejected(write, dry_run)
                    self.assertEqual((e.code, e.reason), (422, "Invalid"))
                    if message:
                        self.assertEqual(e.message, message)
                    self.assertEqual((e.details["group"], e.details["kind"]), (group, kind))
                    [cause] = e.details["causes"]
                    self.assertEqual((cause["reason"], cause["field"]), (reason, field))
                    self.assertEqual(e.message, f'{kind}{"." + group if group else ""} "{e.details["name"]}" is invalid: {field}: {cause["message"]}')
                    self.assertEqual(s.version, before, "nothing is written")
        job_message = self.rejected(cases[4][1], False).message
        self.assertTrue(job_message.startswith('Job.batch "migrate" is invalid: spec.template: Invalid value: core.PodTemplateSpec{'), job_message)
        self.assertTrue(job_message.endswith(": field is immutable"), job_message)
        self.assertIn('Image:"m:2"', job_message)
        self.assertEqual(s.get(BY_KEY["services"], NS, "web")["spec"]["clusterIP"], ip)

    def test_what_kubernetes_takes(self):
        s = self.store
        s.create(BY_KEY["deployments.apps"], NS, workload("web", APP_X, {"app": "x", "more": "labels"}), "helm")
        s.create(BY_KEY["daemonsets.apps"], NS, workload("agent", {"matchExpressions": [{"key": "app", "operator": "Exists"}]}, {"app": "a"}), "helm")
        s.replace(BY_KEY["deployments.apps"], NS, "web", workload("web", APP_X, {"app": "x"}, "web:2"), "helm")
        ip = s.create(BY_KEY["services"], NS, service("web"), "helm")["spec"]["clusterIP"]
        kept = s.replace(BY_KEY["services"], NS, "web", service("web"), "helm")
        self.assertEqual((kept["spec"]["clusterIP"], kept["spec"]["clusterIPs"]), (ip, [ip]), "an update without the clusterIP keeps it")
        self.assertEqual(s.replace(BY_KEY["services"], NS, "web", service("web", ip), "helm")["spec"]["clusterIP"], ip)
        s.create(BY_KEY["services"], NS, service("chosen", "10.0.0.9"), "helm")
        s.create(BY_KEY["secrets"], NS, secret("full", 1048576), "helm")
        created = s.create(BY_KEY["jobs.batch"], NS, job("migrate", "m:1"), "helm")
        same = s.replace(BY_KEY["jobs.batch"], NS, "migrate", dict(job("migrate", "m:1"), metadata={"name": "migrate", "labels": {"new": "label"}}), "helm")
        self.assertEqual(same["spec"]["template"], created["spec"]["template"], "the server's own labels are given again")
        self.assertEqual(same["spec"]["selector"], {"matchLabels": {"batch.kubernetes.io/controller-uid": created["metadata"]["uid"]}})


if __name__ == "__main__":
    unittest.main()
