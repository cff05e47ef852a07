"""Tests of the test cluster's store (kube_store.py) where helm's requests
reach it only in some cases: stale updates, a missing namespace, what a
delete takes with it, and watches that start from an older version.

    /usr/bin/python3 -m unittest kube_store_test   (from test/servers)
"""

import unittest

from kube_objects import ApiError
from kube_store import BY_KEY, Store

CONFIGMAPS, NAMESPACES = BY_KEY["configmaps"], BY_KEY["namespaces"]
DEPLOYMENTS, REPLICASETS = BY_KEY["deployments.apps"], BY_KEY["replicasets.apps"]


def config_map(name, data=None, version=None):
    obj = {"metadata": {"name": name}, "data": data or {}}
    if version:
        obj["metadata"]["resourceVersion"] = version
    return obj


def deployment(name, image="web:1"):
    return {
        "metadata": {"name": name},
        "spec": {"selector": {"matchLabels": {"app": name}}, "template": {"metadata": {"labels": {"app": name}}, "spec": {"containers": [{"name": "c", "image": image}]}}},
    }


class StoreTest(unittest.TestCase):
    def setUp(self):
        self.store = Store()

    def test_objects_go_only_into_a_namespace_that_exists(self):
        with self.assertRaises(ApiError) as missing:
            self.store.create(CONFIGMAPS, "nowhere", config_map("c"), "helm")
        self.assertEqual((missing.exception.code, missing.exception.message), (404, 'namespaces "nowhere" not found'))
        self.store.create(NAMESPACES, None, {"metadata": {"name": "nowhere"}}, "helm")
        self.assertEqual(self.store.create(CONFIGMAPS, "nowhere", config_map("c"), "helm")["metadata"]["namespace"], "nowhere")

    def test_an_update_from_a_stale_version_conflicts(self):
        created = self.store.create(CONFIGMAPS, "default", config_map("c", {"a": "1"}), "helm")
        first = created["metadata"]["resourceVersion"]
        updated = self.store.replace(CONFIGMAPS, "default", "c", config_map("c", {"a": "2"}, first), "helm")
        self.assertNotEqual(updated["metadata"]["resourceVersion"], first)
        self.assertEqual(updated["metadata"]["uid"], created["metadata"]["uid"])
        with self.assertRaises(ApiError) as stale:
            self.store.replace(CONFIGMAPS, "default", "c", config_map("c", {"a": "3"}, first), "helm")
        self.assertEqual((stale.exception.code, stale.exception.reason), (409, "Conflict"))
        self.assertEqual(self.store.get(CONFIGMAPS, "default", "c")["data"], {"a": "2"})
        with self.assertRaises(ApiError) as again:
            self.store.create(CONFIGMAPS, "default", config_map("c"), "helm")
        self.assertEqual((again.exception.code, again.exception.reason), (409, "AlreadyExists"))

    def test_generation_counts_changes_of_the_spec_only(self):
        self.store.create(DEPLOYMENTS, "default", deployment("web"), "helm")
        same = self.store.get(DEPLOYMENTS, "default", "web")
        same["metadata"]["labels"] = {"new": "label"}
        self.assertEqual(self.store.replace(DEPLOYMENTS, "default", "web", same, "helm")["metadata"]["generation"], 1)
        changed = self.store.replace(DEPLOYMENTS, "default", "web", deployment("web", "web:2"), "helm")
        self.assertEqual(changed["metadata"]["generation"], 2)
        self.assertEqual(changed["status"]["observedGeneration"], 2)

    def test_a_delete_takes_owned_objects_unless_it_orphans_them(self):
        for propagation, left in (("Background", []), ("Orphan", ["web-orphan"])):
            with self.subTest(propagation):
                name = "web-" + propagation.lower()
                self.store.create(DEPLOYMENTS, "default", deployment(name), "helm")
                self.assertEqual(len(self.store.list(REPLICASETS, "default", f"app={name}")[0]), 1)
                self.store.delete(DEPLOYMENTS, "default", name, propagation)
                owners = [rs["metadata"]["ownerReferences"][0]["name"] for rs in self.store.list(REPLICASETS, "default", f"app={name}")[0]]
                self.assertEqual(owners, left)

    def test_deleting_a_namespace_deletes_what_is_in_it(self):
        self.store.create(NAMESPACES, None, {"metadata": {"name": "gone"}}, "helm")
        self.store.create(CONFIGMAPS, "gone", config_map("c"), "helm")
        self.store.delete(NAMESPACES, None, "gone")
        self.assertEqual(self.store.list(CONFIGMAPS)[0], [])

    def test_a_watch_from_an_older_version_gets_the_changes_since(self):
        self.store.create(CONFIGMAPS, "default", config_map("before"), "helm")
        since = self.store.list(CONFIGMAPS, "default")[1]
        self.store.create(CONFIGMAPS, "default", config_map("after", {"a": "1"}), "helm")
        self.store.delete(CONFIGMAPS, "default", "before")
        w = self.store.watch(CONFIGMAPS, "default", "", "metadata.name=after", since, False)
        self.store.replace(CONFIGMAPS, "default", "after", config_map("after", {"a": "2"}), "helm")
        events = [w.events.get_nowait() for _ in range(w.events.qsize())]
        self.assertEqual([(e["type"], e["object"]["data"]["a"]) for e in events], [("ADDED", "1"), ("MODIFIED", "2")])

    def test_a_watch_list_starts_with_every_object_and_a_bookmark(self):
        self.store.create(CONFIGMAPS, "default", config_map("c"), "helm")
        w = self.store.watch(CONFIGMAPS, "default", "", "", 0, True)
        events = [w.events.get_nowait() for _ in range(w.events.qsize())]
        self.assertEqual([e["type"] for e in events], ["ADDED", "BOOKMARK"])
        self.assertEqual(events[1]["object"]["metadata"]["annotations"], {"k8s.io/initial-events-end": "true"})


if __name__ == "__main__":
    unittest.main()
