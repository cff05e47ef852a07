"""Tests of the test cluster's object functions (kube_objects.py) where a
fault would not show through helm: the patch directives, selectors and field
ownership that the helm clients send or rely on only in some cases.

    /usr/bin/python3 -m unittest kube_objects_test   (from test/servers)
"""

import unittest

from kube_objects import ApiError, field_matcher, json_patch, label_matcher, merge_patch, server_side_apply, strategic_merge


class SelectorTest(unittest.TestCase):
    def test_label_selectors(self):
        labels = {"owner": "helm", "name": "rel", "status": "deployed"}
        cases = [
            ("owner=helm,name=rel", True),
            ("owner==helm", True),
            ("name=other", False),
            ("status!=superseded", True),
            ("status!=deployed", False),
            ("status in (deployed, failed)", True),
            ("status notin (deployed,failed)", False),
            ("owner,name in (rel)", True),
            ("!owner", False),
            ("!version", True),
            ("version", False),
            ("", True),
        ]
        for selector, matches in cases:
            with self.subTest(selector=selector):
                self.assertEqual(label_matcher(selector)(labels), matches)
        self.assertFalse(label_matcher("owner=helm")(None))

    def test_field_selectors(self):
        secret = {"metadata": {"name": "a", "namespace": "prod"}, "type": "helm.sh/release.v1"}
        cases = [
            ("metadata.name=a", True),
            ("metadata.name=b", False),
            ("metadata.name=a,metadata.namespace=prod", True),
            ("type!=Opaque", True),
            ("status.phase=Running", False),
        ]
        for selector, matches in cases:
            with self.subTest(selector=selector):
                self.assertEqual(field_matcher(selector)(secret), matches)

    def test_field_selectors_on_nested_fields(self):
        event = {"involvedObject": {"kind": "Pod", "name": "web-1"}, "type": "Warning", "count": 3, "source": {"component": "kubelet"}}
        labels = {"involvedObject.kind": ("involvedObject", "kind"), "involvedObject.name": ("involvedObject", "name"), "type": ("type",), "source": ("source", "component")}
        cases = [
            ("involvedObject.kind=Pod,involvedObject.name==web-1", None, True),
            ("involvedObject.kind!=Pod", None, False),
            ("count=3", None, True),
            ("involvedObject.uid=", None, True),
            ("type==Warning,source=kubelet", labels, True),
            ("source!=kubelet", labels, False),
        ]
        for selector, known, matches in cases:
            with self.subTest(selector=selector):
                self.assertEqual(field_matcher(selector, known)(event), matches)
        for selector in ("count=3", "involvedObject"):
            with self.subTest(selector=selector), self.assertRaises(ApiError) as refused:
                field_matcher(selector, labels)
            self.assertEqual(refused.exception.code, 400)


class PatchTest(unittest.TestCase):
    def test_merge_patch(self):
        target = {"a": "b", "c": {"d": "e", "f": "g"}, "l": [1, 2]}
        patch = {"a": "z", "c": {"f": None}, "l": [3], "n": {"new": 1}}
        self.assertEqual(merge_patch(target, patch), {"a": "z", "c": {"d": "e"}, "l": [3], "n": {"new": 1}})

    def test_strategic_merge(self):
        live = {
            "metadata": {"labels": {"a": "1", "b": "2"}},
            "spec": {
                "containers": [{"name": "web", "image": "web:1", "env": [{"name": "X", "value": "1"}]}, {"name": "side", "image": "s"}],
                "args": ["a", "b"],
                "strategy": {"type": "RollingUpdate", "rollingUpdate": {"maxSurge": 1}},
            },
        }
        cases = [
            ("a list of objects merges by name",
             {"spec": {"containers": [{"name": "web", "image": "web:2"}]}},
             lambda o: o["spec"]["containers"] == [{"name": "web", "image": "web:2", "env": [{"name": "X", "value": "1"}]}, {"name": "side", "image": "s"}]),
            ("$patch: delete removes a list item",
             {"spec": {"containers": [{"name": "side", "$patch": "delete"}]}},
             lambda o: [c["name"] for c in o["spec"]["containers"]] == ["web"]),
            ("null deletes a key", {"metadata": {"labels": {"b": None}}}, lambda o: o["metadata"]["labels"] == {"a": "1"}),
            ("a list of scalars is replaced", {"spec": {"args": ["c"]}}, lambda o: o["spec"]["args"] == ["c"]),
            ("$setElementOrder is no field",
             {"spec": {"$setElementOrder/containers": [{"name": "web"}], "args": ["x"]}},
             lambda o: "$setElementOrder/containers" not in o["spec"] and len(o["spec"]["containers"]) == 2),
            ("$retainKeys drops the others",
             {"spec": {"strategy": {"$retainKeys": ["type"], "type": "Recreate"}}},
             lambda o: o["spec"]["strategy"] == {"type": "Recreate"}),
            ("$patch: replace replaces a map",
             {"metadata": {"labels": {"$patch": "replace", "c": "3"}}},
             lambda o: o["metadata"]["labels"] == {"c": "3"}),
        ]
        for name, patch, check in cases:
            with self.subTest(name):
                result = strategic_merge(live, patch)
                self.assertTrue(check(result), result)
        self.assertEqual(len(live["spec"]["containers"]), 2, "the live object is left as it was")

    def test_json_patch(self):
        doc = {"a": {"b": [1, 2]}, "c": "d"}
        ops = [{"op": "add", "path": "/a/b/-", "value": 3}, {"op": "replace", "path": "/c", "value": "e"}, {"op": "remove", "path": "/a/b/0"}]
        self.assertEqual(json_patch(doc, ops), {"a": {"b": [2, 3]}, "c": "e"})
        with self.assertRaises(ApiError) as failed:
            json_patch(doc, [{"op": "test", "path": "/c", "value": "x"}])
        self.assertEqual(failed.exception.code, 422)


def config_map(data):
    return {"apiVersion": "v1", "kind": "ConfigMap", "metadata": {"name": "c"}, "data": data}


def owners(obj):
    return {(e["manager"], e["operation"]): e["fieldsV1"] for e in obj["metadata"]["managedFields"]}


class ServerSideApplyTest(unittest.TestCase):
    def test_a_field_no_longer_applied_goes_unless_another_manager_owns_it(self):
        obj = server_side_apply(None, config_map({"a": "1", "b": "2"}), "helm", False, "v1")
        self.assertEqual(owners(obj), {("helm", "Apply"): {"f:data": {"f:a": {}, "f:b": {}}}})
        obj = server_side_apply(obj, config_map({"b": "2", "c": "3"}), "other", False, "v1")
        self.assertEqual(owners(obj)[("helm", "Apply")], {"f:data": {"f:a": {}, "f:b": {}}}, "the same value is shared")
        obj = server_side_apply(obj, config_map({"a": "1"}), "helm", False, "v1")
        self.assertEqual(obj["data"], {"a": "1", "b": "2", "c": "3"}, "b stays: the other manager applies it too")
        obj = server_side_apply(obj, config_map({}), "other", False, "v1")
        self.assertEqual(obj["data"], {"a": "1"})

    def test_a_different_value_for_another_managers_field_conflicts_unless_forced(self):
        obj = server_side_apply(None, config_map({"a": "1"}), "kubectl", False, "v1")
        with self.assertRaises(ApiError) as conflict:
            server_side_apply(obj, config_map({"a": "2"}), "helm", False, "v1")
        self.assertEqual(conflict.exception.code, 409)
        self.assertIn('conflict with "kubectl": .data.a', conflict.exception.message)
        self.assertEqual(server_side_apply(obj, config_map({"a": "1"}), "helm", False, "v1")["data"], {"a": "1"}, "the same value is no conflict")
        forced = server_side_apply(obj, config_map({"a": "2"}), "helm", True, "v1")
        self.assertEqual(forced["data"], {"a": "2"})
        self.assertEqual(owners(forced), {("helm", "Apply"): {"f:data": {"f:a": {}}}}, "forcing takes the field over")


if __name__ == "__main__":
    unittest.main()
