"""The test cluster's scheduler and kubelet: the status of each Pod, and the
events a node records for it, from the Pod's outcome annotation and the time
since it was made (kube_kinds.py names the annotations). The controllers of
kube_controllers.py run it for every Pod.

A Pod goes through stages, each with the status a real node reports:

    pending     Pending; scheduled, its containers waiting (ContainerCreating)
    starting    Running, its containers started but not ready
    ready       Running and Ready (a long-running Pod with no outcome)
    unready     Running, not Ready, no reason given (any other outcome)
    succeeded   Succeeded, each container terminated with exit code 0
    failed      Failed, exit code 1 (reason Error) or for "oom" 137 (OOMKilled)

It is pending for the first half of its ready-after time and starting for
the second; at its end it is ready, unready, or, for a Pod whose
restartPolicy is Never or OnFailure, succeeded or failed (outcome "fail";
"crash" and "oom" with Never). These outcomes give their stage at once and
keep it:

    image-pull     Pending; ImagePullBackOff, with the Failed and BackOff events
    crash, oom     Running, not Ready; CrashLoopBackOff after 3 restarts,
                   the last one terminated with 1 (Error) or 137 (OOMKilled)
    unschedulable  Pending; PodScheduled False, Unschedulable, and a
                   FailedScheduling event from the default-scheduler
"""

import hashlib
import json

from kube_events import NODE, NORMAL, WARNING
from kube_kinds import BY_KEY, OUTCOME
from kube_objects import now

PODS = BY_KEY["pods"]

UNSCHEDULABLE = (
    "0/1 nodes are available: 1 Insufficient cpu. preemption: 0/1 nodes are available: "
    "1 No preemption victims found for incoming pod."
)
RESTARTS = 3
EXIT = {"crash": (1, "Error"), "oom": (137, "OOMKilled"), "fail": (1, "Error")}


def runs_once(pod):
    return (pod.get("spec") or {}).get("restartPolicy", "Always") in ("Never", "OnFailure")


def stage_of(pod, outcome, delay, elapsed):
    """The stage of `pod` `elapsed` seconds after it was made, and the
    seconds until its next stage (None: it stays)."""
    policy = (pod.get("spec") or {}).get("restartPolicy", "Always")
    if outcome in ("unschedulable", "image-pull"):
        return outcome, None
    if outcome in ("crash", "oom") and policy != "Never":
        return outcome, None
    if elapsed < delay / 2:
        return "pending", delay / 2 - elapsed
    if elapsed < delay:
        return "starting", delay - elapsed
    if runs_once(pod):
        return ("failed" if outcome in EXIT else "succeeded"), None
    return ("ready" if not outcome else "unready"), None


def pod_ref(pod):
    """The Pod as the kubelet's messages name it: NAME_NAMESPACE(UID)."""
    meta = pod["metadata"]
    return f"{meta['name']}_{meta.get('namespace', '')}({meta['uid']})"


class Life:
    """What the node remembers of one Pod: when it was made (on the
    controllers' clock) and when each stage began, and the events recorded."""

    def __init__(self, born, spec_hash):
        self.born, self.spec_hash = born, spec_hash
        self.stamps = {}
        self.recorded = set()
        self.waking = set()

    def stamp(self, stage):
        """The time `stage` began, fixed the first time it is asked for."""
        return self.stamps.setdefault(stage, now())


def spec_hash(pod):
    spec = {k: v for k, v in (pod.get("spec") or {}).items() if k != "nodeName"}
    return hashlib.sha256(json.dumps(spec, sort_keys=True).encode()).hexdigest()


class Kubelet:
    """Keeps the status of every Pod of the controllers' store."""

    def __init__(self, controllers):
        self.controllers = controllers
        self.lives = {}  # uid -> Life

    def sync(self, pod):
        if (pod.get("status") or {}).get("phase") in ("Succeeded", "Failed"):
            return
        ctl = self.controllers
        pod.setdefault("spec", {})
        life = self._life(pod)
        outcome = ctl.setting(pod, OUTCOME) or ""
        stage, wait = stage_of(pod, outcome, ctl.delay(pod), ctl.clock.now() - life.born)
        if wait is not None and stage not in life.waking:
            life.waking.add(stage)
            ctl.later(wait, pod)
        if stage != "unschedulable" and not pod["spec"].get("nodeName"):
            pod["spec"]["nodeName"] = NODE
            pod = ctl.store.write(PODS, pod)
        self._record(pod, stage, life)
        ctl.store.set_status(PODS, pod, self.status(pod, stage, life, outcome))

    def forget(self, pod):
        self.lives.pop(pod["metadata"].get("uid"), None)

    def _life(self, pod):
        uid, digest = pod["metadata"]["uid"], spec_hash(pod)
        life = self.lives.get(uid)
        if life is None or life.spec_hash != digest:
            life = self.lives[uid] = Life(self.controllers.clock.now(), digest)
        return life

    # -- events

    def _record(self, pod, stage, life):
        """The events of the stages up to `stage`, each once."""
        meta = pod["metadata"]
        if stage == "unschedulable":
            self._event(pod, life, WARNING, "FailedScheduling", UNSCHEDULABLE, "default-scheduler")
            return
        self._event(pod, life, NORMAL, "Scheduled", f"Successfully assigned {meta.get('namespace')}/{meta['name']} to {NODE}", "default-scheduler")
        if stage == "pending":
            return
        for c in pod["spec"].get("containers", []):
            name, image, where = c.get("name", ""), c.get("image", ""), f"spec.containers{{{c.get('name', '')}}}"
            if stage == "image-pull":
                self._event(pod, life, NORMAL, "Pulling", f'Pulling image "{image}"', "kubelet", where)
                self._event(pod, life, WARNING, "Failed", pull_failure(image), "kubelet", where)
                self._event(pod, life, WARNING, "BackOff", f'Back-off pulling image "{image}"', "kubelet", where)
                continue
            self._event(pod, life, NORMAL, "Pulled", f'Container image "{image}" already present on machine', "kubelet", where)
            self._event(pod, life, NORMAL, "Created", f"Created container: {name}", "kubelet", where)
            self._event(pod, life, NORMAL, "Started", f"Started container {name}", "kubelet", where)
            if stage in ("crash", "oom"):
                message = f"Back-off restarting failed container {name} in pod {pod_ref(pod)}"
                self._event(pod, life, WARNING, "BackOff", message, "kubelet", where, RESTARTS)

    def _event(self, pod, life, kind, reason, message, component, where="", count=1):
        if (reason, message, where) in life.recorded:
            return
        life.recorded.add((reason, message, where))
        self.controllers.events.record(PODS, pod, kind, reason, message, component, where, count)

    # -- status

    def status(self, pod, stage, life, outcome):
        """The status the node reports for `pod` in `stage`."""
        born = life.stamp("pending")
        if stage == "unschedulable":
            return {"phase": "Pending", "conditions": [condition("PodScheduled", "False", born, "Unschedulable", UNSCHEDULABLE)], "qosClass": "BestEffort"}
        containers = pod["spec"].get("containers", [])
        statuses = [self.container_status(pod, c, stage, life, outcome) for c in containers]
        ready = stage == "ready"
        since = life.stamp(stage)
        unready = [c.get("name", "") for c in containers]
        if ready:
            readiness = ("True", "", "")
        elif stage in ("succeeded", "failed"):
            readiness = ("False", "PodCompleted" if stage == "succeeded" else "PodFailed", "")
        else:
            readiness = ("False", "ContainersNotReady", f"containers with unready status: [{' '.join(unready)}]")
        phase = {"pending": "Pending", "image-pull": "Pending", "succeeded": "Succeeded", "failed": "Failed"}.get(stage, "Running")
        status = {
            "phase": phase,
            "conditions": [
                condition("PodReadyToStartContainers", "False" if stage == "pending" else "True", life.stamp("sandbox") if stage != "pending" else born),
                condition("Initialized", "True", born),
                condition("Ready", readiness[0], since, readiness[1], readiness[2]),
                condition("ContainersReady", readiness[0], since, readiness[1], readiness[2]),
                condition("PodScheduled", "True", born),
            ],
            "hostIP": "127.0.0.1",
            "hostIPs": [{"ip": "127.0.0.1"}],
            "startTime": born,
            "containerStatuses": statuses,
            "qosClass": "BestEffort",
        }
        if stage != "pending":
            status["podIP"], status["podIPs"] = "10.244.0.10", [{"ip": "10.244.0.10"}]
        return status

    def container_status(self, pod, container, stage, life, outcome):
        name, image = container.get("name", ""), container.get("image", "")
        status = {"name": name, "image": image, "imageID": "", "ready": stage == "ready", "started": stage in ("starting", "ready", "unready"), "restartCount": 0, "lastState": {}}
        started = life.stamp("starting")
        if stage == "pending":
            status["state"] = {"waiting": {"reason": "ContainerCreating"}}
        elif stage == "image-pull":
            status["state"] = {"waiting": {"reason": "ImagePullBackOff", "message": f'Back-off pulling image "{image}"'}}
        elif stage in ("crash", "oom"):
            code, reason = EXIT[stage]
            status["state"] = {"waiting": {"reason": "CrashLoopBackOff", "message": f"back-off 40s restarting failed container={name} pod={pod_ref(pod)}"}}
            status["lastState"] = {"terminated": {"exitCode": code, "reason": reason, "startedAt": started, "finishedAt": life.stamp("crashed")}}
            status["restartCount"] = RESTARTS
        elif stage in ("succeeded", "failed"):
            code, reason = EXIT.get(outcome, (1, "Error")) if stage == "failed" else (0, "Completed")
            status["state"] = {"terminated": {"exitCode": code, "reason": reason, "startedAt": started, "finishedAt": life.stamp(stage)}}
        else:
            status["state"] = {"running": {"startedAt": started}}
        if stage not in ("pending", "image-pull"):
            status["containerID"] = "containerd://" + hashlib.sha256(f"{pod['metadata']['uid']}/{name}".encode()).hexdigest()
        return status


def pull_failure(image):
    return f'Failed to pull image "{image}": rpc error: code = NotFound desc = failed to pull and unpack image "{image}": not found'


def condition(kind, status, since, reason="", message=""):
    c = {"type": kind, "status": status, "lastProbeTime": None, "lastTransitionTime": since}
    if reason:
        c["reason"] = reason
    if message:
        c["message"] = message
    return c
