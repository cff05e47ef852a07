#!/usr/bin/env bash
# Builds the plugin image from the Dockerfile with podman, with no image
# registry, and checks the image the way Drone runs it, with the real helm
# inside. Run as root; it installs what is missing first (tools/setup.sh).
#
#   tools/image_test.sh
#
# The base images are made here: the builder from a Debian 12 root file system
# that mmdebstrap makes from the Debian archive (cached outside the tree for a
# week, beside the Helm clients of tools/fetch_helm.sh), the Helm images
# FROM scratch with a Helm client of tools/helm_clients.txt at /usr/bin/helm.
# The image is built once with the pinned Helm 4, the Dockerfile's default,
# and once with the Helm 3 that HELM_IMAGE can pin instead, and every check
# runs on both. The Dockerfile's build stage is also built for arm64, with
# Debian's cross compiler, and the plugin it makes is run under
# qemu-aarch64-static; no arm64 Helm client is to be had here, so the arm64
# image itself is not built. Help, lint and an upgrade also run as another
# user, with a read-only root file system, with a tmpfs on /root/.kube and
# with another HOME, in a container that looks like a Kubernetes pod: the
# API-server stand-in of test/servers/serve.py must see the token of the
# settings, never the pod's. In each of these the upgrade also runs with a
# cloud login, as helm's credential helper, and deploys a release into a test
# cluster (test/servers/cluster.py): AKS and GKE get their token from the
# token-service stand-ins of test/servers/token_service.py, into a cluster
# that takes only the tokens they issued; EKS with access keys that assume a
# role gets its credentials from the STS stand-in of test/servers/sts.py,
# into a cluster that takes only tokens signed with them. As another user
# and with a read-only root, EKS also logs in with a web identity token
# (IRSA) and with EKS Pod Identity, each from a token file mounted
# read-only. Each login asks its service once for the run, although helm
# runs twice, and no secret shows in the output.
#
# Nothing on the machine changes but packages. podman's whole configuration
# and storage are files of the run (CONTAINERS_CONF, CONTAINERS_STORAGE_CONF,
# HOME), removed at the end with `podman system reset`; the few fixed paths
# podman writes whatever it is told (/var/lib/containers/cache, /run/runc)
# land in overlays on /var/lib and /run, in a private mount namespace that
# the run makes for itself; the cgroups podman makes are removed. No bridge
# network: builds use the host's network (their RUN steps need the Debian
# archive), containers none, or the host's where a check needs a loopback
# server. Prints each check and "N passed, N failed"; exits 1 if any failed.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "image_test: run as root (podman builds and runs the image as root here)" >&2
  exit 1
fi

# ---- set-up outside the namespace: packages, Helm clients, the base file system

if [ -z "${VERDALINE_IMAGE_TEST_NS:-}" ]; then
  tools/setup.sh
  cache=$(tools/fetch_helm.sh)
  base=$cache/debian-12-minbase.tar
  if [ -z "$(find "$base" -mtime -7 2>/dev/null)" ]; then
    echo "== making a Debian 12 root file system with mmdebstrap"
    mmdebstrap --quiet --variant=minbase bookworm "$base.$$.tar" \
      "deb http://deb.debian.org/debian bookworm main" \
      "deb http://deb.debian.org/debian bookworm-updates main" \
      "deb http://deb.debian.org/debian-security bookworm-security main" || {
      rm -f "$base.$$.tar"
      exit 1
    }
    mv -f "$base.$$.tar" "$base"
  fi
  VERDALINE_IMAGE_TEST_NS=1 VERDALINE_IMAGE_TEST_BASE=$base VERDALINE_IMAGE_TEST_CACHE=$cache \
    exec unshare --mount --propagation private "$0" "$@"
fi

# ---- inside the namespace: podman's private configuration --------------------

base=$VERDALINE_IMAGE_TEST_BASE
cache=$VERDALINE_IMAGE_TEST_CACHE
scratch=$(mktemp -d "${TMPDIR:-/tmp}/verdaline-image.XXXXXX")
server_pid=""
probe_pids=()
aks_secret=""
podman_ready=""
finished=""
passed=0
failed=0
mounted=()
cgroups_before=$(ls -d /sys/fs/cgroup/libpod_parent /sys/fs/cgroup/*/libpod_parent 2>/dev/null || true)

cleanup() {
  local status=$?
  set +e
  if [ -z "$finished" ]; then
    echo "image_test: stopped by an error (exit status $status): $passed passed, $((failed + 1)) failed"
  fi
  [ -n "$server_pid" ] && stop_silent_server
  [ ${#probe_pids[@]} -gt 0 ] && stop_probe
  if [ -n "$podman_ready" ]; then
    podman rm --all --force --time 0 >/dev/null 2>&1
    podman system reset --force >/dev/null 2>&1
  fi
  # The cgroups podman made for its containers and conmon, where there were
  # none before: empty once the containers are gone, so rmdir takes them.
  local d
  for d in /sys/fs/cgroup/libpod_parent /sys/fs/cgroup/*/libpod_parent; do
    [ -d "$d" ] || continue
    grep -qxF "$d" <<<"$cgroups_before" && continue
    find "$d" -depth -mindepth 1 -type d -exec rmdir {} + 2>/dev/null
    rmdir "$d" 2>/dev/null || echo "image_test: could not remove the cgroup $d" >&2
  done
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[i]}"; done
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

for dir in /var/lib /run; do
  name=${dir//\//_}
  mkdir -p "$scratch/overlay$name/upper" "$scratch/overlay$name/work"
  mount -t overlay overlay \
    -o "lowerdir=$dir,upperdir=$scratch/overlay$name/upper,workdir=$scratch/overlay$name/work" "$dir"
  mounted+=("$dir")
done
# Where podman build keeps files while it runs, whatever TMPDIR says.
mkdir -p "$scratch/var-tmp"
mount --bind "$scratch/var-tmp" /var/tmp
mounted+=(/var/tmp)

mkdir -p "$scratch"/{graph,run,tmp,net,home,copytmp,work}
nofile=$(ulimit -Hn)
cat >"$scratch/containers.conf" <<EOF
[containers]
netns = "none"
log_driver = "k8s-file"
cgroups = "no-conmon"
default_ulimits = ["nofile=$nofile:$nofile", "nproc=32768:32768"]

[network]
network_config_dir = "$scratch/net"

[engine]
runtime = "runc"
cgroup_manager = "cgroupfs"
events_logger = "file"
tmp_dir = "$scratch/tmp"
image_copy_tmp_dir = "$scratch/copytmp"
EOF
cat >"$scratch/storage.conf" <<EOF
[storage]
driver = "overlay"
graphroot = "$scratch/graph"
runroot = "$scratch/run"
EOF
export CONTAINERS_CONF=$scratch/containers.conf CONTAINERS_STORAGE_CONF=$scratch/storage.conf
export HOME=$scratch/home TMPDIR=$scratch/copytmp
unset CONTAINER_HOST CONTAINER_CONNECTION CONTAINERS_REGISTRIES_CONF
podman_ready=1

pass() { echo "  ok: $*"; passed=$((passed + 1)); }
fail() {
  echo "  FAILED: $*"
  failed=$((failed + 1))
}
# Shows a file's lines indented, under a failure.
show() { sed 's/^/    | /' "$@" | head -n 40; }

# ---- the base images and the plugin images ----------------------------------

declare -A helm_sum
helm4=""
helm3=""
while read -r version _ sum; do
  case "$version" in '' | '#'*) continue ;; esac
  helm_sum[$version]=$sum
  case "$version" in 4.*) helm4=$version ;; 3.*) helm3=$version ;; esac
done <tools/helm_clients.txt

echo "== base images"
builder=localhost/verdaline-test/debian:12
podman import --quiet "$base" "$builder" >/dev/null
for v in "$helm4" "$helm3"; do
  mkdir -p "$scratch/helm-$v"
  cp "$cache/helm-$v/helm" "$scratch/helm-$v/helm"
  printf 'FROM scratch\nCOPY helm /usr/bin/helm\n' >"$scratch/helm-$v/Dockerfile"
  podman build --quiet --pull=never --network none -t "localhost/verdaline-test/helm:$v" "$scratch/helm-$v" >/dev/null
done
echo "  $builder from $(basename "$base"); localhost/verdaline-test/helm:{$helm4,$helm3}"

# The Dockerfile's default Helm is the Helm 4 that the tests run.
default_helm=$(sed -n 's/^ARG HELM_IMAGE=//p' Dockerfile)
if [ "$default_helm" = "alpine/helm:$helm4" ]; then
  pass "the Dockerfile pins $default_helm by default, the Helm 4 tested here"
else
  fail "the Dockerfile's default HELM_IMAGE is '$default_helm', not alpine/helm:$helm4"
fi

default_helm_version=$(sed -n 's/^ARG HELM_VERSION=//p' Dockerfile)
if [ "$default_helm_version" = "$helm4" ]; then
  pass "the Dockerfile's default HELM_VERSION, for the image's label, is $helm4 too"
else
  fail "the Dockerfile's default HELM_VERSION is '$default_helm_version', not $helm4"
fi

# The platform arguments that BuildKit sets by itself and this podman does not.
native=$(dpkg --print-architecture)
platform_args() { echo "--build-arg BUILDPLATFORM=linux/$native --build-arg TARGETARCH=$1"; }

# What the image's labels are built from.
label_source=https://verdaline.invalid/verdaline
label_version=0.0.0-image-test
label_revision=$(git rev-parse HEAD 2>/dev/null || echo unknown)
label_licenses=LicenseRef-image-test

build_image() {
  local helm=$1 tag=$2 log=$scratch/build-$1.log start=$SECONDS
  echo "== podman build with HELM_IMAGE=localhost/verdaline-test/helm:$helm"
  # shellcheck disable=SC2046  # the platform arguments are words
  if podman build --pull=never --network host $(platform_args "$native") \
    --build-arg "BUILDER_IMAGE=$builder" --build-arg "HELM_IMAGE=localhost/verdaline-test/helm:$helm" \
    --build-arg "HELM_VERSION=$helm" --build-arg "VERDALINE_SOURCE=$label_source" \
    --build-arg "VERDALINE_VERSION=$label_version" --build-arg "VERDALINE_REVISION=$label_revision" \
    --build-arg "VERDALINE_LICENSES=$label_licenses" \
    -t "$tag" . >"$log" 2>&1; then
    pass "built $tag in $((SECONDS - start)) s"
    return 0
  fi
  tail -n 40 "$log" | show
  fail "podman build with Helm $helm"
  return 1
}

# ---- the checks of one image --------------------------------------------------

# Runs the image as Drone does, with the workspace at /drone/src as the
# working folder: run_plugin NAME [podman run options...], with no network
# unless the options give one. Leaves NAME.out, NAME.err and NAME.rc in the
# scratch folder.
run_plugin() {
  local name=$1
  shift
  local rc=0 net=(--network none) a
  for a in "$@"; do
    if [ "$a" = --network ]; then net=(); fi
  done
  podman run --rm "${net[@]}" -v "$scratch/work:/drone/src" -w /drone/src \
    -e CI=true -e DRONE=true -e DRONE_WORKSPACE=/drone/src -e DRONE_BUILD_EVENT=push \
    "$@" "$image" >"$scratch/$name.out" 2>"$scratch/$name.err" || rc=$?
  echo "$rc" >"$scratch/$name.rc"
}

# expect_run NAME RC TEXT: the run NAME ended with RC and printed TEXT (on
# either stream).
expect_run() {
  local name=$1 rc=$2 text=$3 got
  got=$(cat "$scratch/$name.rc")
  if [ "$got" = "$rc" ] && grep -qF -- "$text" "$scratch/$name.out" "$scratch/$name.err"; then
    pass "$name: exit status $rc, prints \"$text\""
  else
    fail "$name: expected exit status $rc and \"$text\"; got exit status $got"
    show "$scratch/$name.out" "$scratch/$name.err"
  fi
}

check_config() {
  local entrypoint home size
  entrypoint=$(podman image inspect --format '{{json .Config.Entrypoint}}' "$image")
  if [ "$entrypoint" = '["/usr/local/bin/verdaline"]' ]; then
    pass "ENTRYPOINT $entrypoint"
  else
    fail "ENTRYPOINT is $entrypoint"
  fi
  home=$(podman image inspect --format '{{range .Config.Env}}{{println .}}{{end}}' "$image" | grep '^HOME=' || true)
  if [ "$home" = "HOME=/root" ]; then pass "$home"; else fail "HOME is '${home#HOME=}', not /root"; fi
  size=$(podman image inspect --format '{{.Size}}' "$image")
  echo "  size: $size bytes ($(numfmt --to=iec-i --suffix=B "$size"))"
}

# The labels say which plugin and which helm the image holds.
check_labels() {
  local helm=$1 key want got
  for key in source version revision licenses helm; do
    case $key in
      source) want=$label_source ;;
      version) want=$label_version ;;
      revision) want=$label_revision ;;
      licenses) want=$label_licenses ;;
      helm) want=$helm ;;
    esac
    if [ "$key" = helm ]; then key=verdaline.helm.version; else key=org.opencontainers.image.$key; fi
    got=$(podman image inspect --format "{{index .Labels \"$key\"}}" "$image")
    if [ "$got" = "$want" ]; then pass "label $key=$got"; else fail "label $key is '$got', not '$want'"; fi
  done
}

# The image holds exactly these files, with these modes, and nothing else.
expected_files='drwxr-xr-x etc
-rw-r--r-- etc/passwd
drwxr-xr-x etc/ssl
drwxr-xr-x etc/ssl/certs
-rw-r--r-- etc/ssl/certs/ca-certificates.crt
drwx------ root
drwxr-xr-x root/.kube
-rw-r--r-- root/.kube/config.tpl
drwxrwxrwt tmp
drwxr-xr-x usr
drwxr-xr-x usr/bin
-rwxr-xr-x usr/bin/helm
drwxr-xr-x usr/local
drwxr-xr-x usr/local/bin
-rwxr-xr-x usr/local/bin/verdaline
drwxr-xr-x usr/local/share
drwxr-xr-x usr/local/share/verdaline
-rw-r--r-- usr/local/share/verdaline/config.tpl'

check_files() {
  local helm=$1 mnt sum
  mnt=$(podman image mount "$image")
  (cd "$mnt" && find . -mindepth 1 -printf '%M %P\n' | sort -k2) >"$scratch/files"
  if diff <(echo "$expected_files") "$scratch/files" >"$scratch/files.diff"; then
    pass "the image holds only the plugin, helm, the CA bundle, /etc/passwd, the template twice and /tmp (1777)"
  else
    fail "the image's files differ from the expected ones (< expected, > in the image):"
    show "$scratch/files.diff"
  fi
  local tpl
  for tpl in root/.kube/config.tpl usr/local/share/verdaline/config.tpl; do
    if cmp -s "$mnt/$tpl" assets/kubeconfig.tpl; then
      pass "/$tpl is assets/kubeconfig.tpl"
    else
      fail "/$tpl is not assets/kubeconfig.tpl"
    fi
  done
  if grep -qx 'root:x:0:0:[^:]*:/root:[^:]*' "$mnt/etc/passwd"; then
    pass "/etc/passwd: $(head -n 1 "$mnt/etc/passwd")"
  else
    fail "/etc/passwd has no entry for root with home /root"
  fi
  if grep -q 'BEGIN CERTIFICATE' "$mnt/etc/ssl/certs/ca-certificates.crt"; then
    pass "the CA bundle holds $(grep -c 'BEGIN CERTIFICATE' "$mnt/etc/ssl/certs/ca-certificates.crt") certificates"
  else
    fail "the CA bundle holds no certificate"
  fi
  sum=$(sha256sum "$mnt/usr/bin/helm" | cut -d' ' -f1)
  if [ "$sum" = "${helm_sum[$helm]}" ]; then pass "/usr/bin/helm is the Helm $helm client"; else fail "/usr/bin/helm has sha256 $sum"; fi
  if ! readelf -lW "$mnt/usr/local/bin/verdaline" | grep -q INTERP && ! readelf -SW "$mnt/usr/local/bin/verdaline" | grep -q '\.debug_'; then
    pass "the plugin is static and stripped, $(stat -c %s "$mnt/usr/local/bin/verdaline") bytes"
  else
    fail "the plugin is not a static stripped program: $(file -b "$mnt/usr/local/bin/verdaline")"
  fi
  podman image unmount "$image" >/dev/null
}

check_helm_version() {
  local helm=$1 got
  got=$(podman run --rm --network none --entrypoint /usr/bin/helm "$image" version --template '{{.Version}}' 2>&1 || true)
  if [ "$got" = "v$helm" ]; then pass "helm version in the image: $got"; else fail "helm version in the image: $got"; fi
}

# A workspace with three small charts: one that lints strictly, one that
# lints only leniently (helm warns of the deprecated API it uses), and one
# that does not lint at all (its template does not parse).
make_workspace() {
  local w=$scratch/work/charts
  mkdir -p "$w"/{tiny,dated,broken}/templates
  for c in tiny dated broken; do
    printf 'apiVersion: v2\nname: %s\nversion: 0.1.0\n' "$c" >"$w/$c/Chart.yaml"
    printf 'greeting: hello\n' >"$w/$c/values.yaml"
  done
  cat >"$w/tiny/templates/configmap.yaml" <<'EOF'
apiVersion: v1
kind: ConfigMap
metadata:
  name: {{ .Release.Name }}-tiny
data:
  greeting: {{ .Values.greeting | quote }}
EOF
  cat >"$w/dated/templates/cronjob.yaml" <<'EOF'
apiVersion: batch/v1beta1
kind: CronJob
metadata:
  name: {{ .Release.Name }}-dated
EOF
  sed 's/| quote }}/| quote }/' "$w/tiny/templates/configmap.yaml" >"$w/broken/templates/configmap.yaml"
}

check_help_and_lint() {
  run_plugin help -e PLUGIN_MODE=help
  expect_run help 0 "The Kubernetes package manager"
  run_plugin lint-strict -e PLUGIN_MODE=lint -e PLUGIN_CHART=./charts/tiny -e PLUGIN_LINT_STRICTLY=true
  expect_run lint-strict 0 "1 chart(s) linted, 0 chart(s) failed"
  run_plugin lint-dated -e PLUGIN_MODE=lint -e PLUGIN_CHART=./charts/dated
  expect_run lint-dated 0 "[WARNING] templates/cronjob.yaml: batch/v1beta1 CronJob is deprecated"
  run_plugin lint-dated-strict -e PLUGIN_MODE=lint -e PLUGIN_CHART=./charts/dated -e PLUGIN_LINT_STRICTLY=true
  expect_run lint-dated-strict 1 "1 chart(s) linted, 1 chart(s) failed"
  expect_run lint-dated-strict 1 "while executing *run.Lint step: exit status 1"
  run_plugin lint-broken -e PLUGIN_MODE=lint -e PLUGIN_CHART=./charts/broken
  expect_run lint-broken 1 "unexpected \"}\" in operand"
  expect_run lint-broken 1 "while executing *run.Lint step: exit status 1"
}

# wait_for FILE PATTERN: whether FILE holds a line that PATTERN (grep's)
# matches within five seconds.
wait_for() {
  local i
  for i in $(seq 50); do
    grep -q -- "$2" "$1" && return 0
    sleep 0.1
  done
  return 1
}

# Ends the background server with the pid given.
stop_server() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# A TCP server on 127.0.0.1 that accepts connections and never answers, for
# at most two minutes. Prints its port, then "connection" for each one.
start_silent_server() {
  python3 -c '
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
s.settimeout(1)
print(s.getsockname()[1], flush=True)
held, end = [], time.monotonic() + 120
while time.monotonic() < end:
    try:
        c, _ = s.accept()
    except socket.timeout:
        continue
    held.append(c)
    print("connection", flush=True)
' >"$scratch/server.log" &
  server_pid=$!
  wait_for "$scratch/server.log" .
}

stop_silent_server() {
  stop_server "$server_pid"
  server_pid=""
}

# An upgrade against an API server that never answers, stopped as Drone
# stops a cancelled step: the plugin is PID 1, has helm running, wrote the
# kubeconfig 0600, passes SIGTERM on to helm and ends with exit status 1.
# What runs in the container is read from /proc the moment helm has
# connected, and the container stopped right then: helm gives up by itself
# once its TLS handshake has waited 10 seconds.
check_upgrade_stopped() {
  local name=verdaline-upgrade token port pid="" nspid="" exe="" child="" argv="" i start took rc mode
  if ! start_silent_server; then
    fail "upgrade: the loopback server did not start"
    return
  fi
  token=vt-$(od -An -tx1 -N12 /dev/urandom | tr -d ' \n')
  port=$(head -n 1 "$scratch/server.log")
  podman run -d --name "$name" --network host -v "$scratch/work:/drone/src" -w /drone/src \
    -e CI=true -e DRONE=true -e DRONE_BUILD_EVENT=push -e PLUGIN_DEBUG=true \
    -e PLUGIN_MODE=upgrade -e PLUGIN_CHART=./charts/tiny -e PLUGIN_RELEASE=tiny -e PLUGIN_NAMESPACE=web \
    -e "PLUGIN_KUBE_API_SERVER=https://127.0.0.1:$port" -e "PLUGIN_KUBE_TOKEN=$token" \
    "$image" >/dev/null
  for i in $(seq 300); do
    grep -q connection "$scratch/server.log" && break
    sleep 0.1
  done
  if grep -q connection "$scratch/server.log"; then
    pid=$(podman inspect --format '{{.State.Pid}}' "$name")
    if [ "$pid" -gt 0 ]; then
      nspid=$(awk '/^NSpid:/ {print $NF}' "/proc/$pid/status" 2>/dev/null || true)
      exe=$(readlink "/proc/$pid/exe" || true)
      child=$(awk '{print $1}' "/proc/$pid/task/$pid/children" 2>/dev/null || true)
      [ -n "$child" ] && argv=$(tr '\0' ' ' <"/proc/$child/cmdline" 2>/dev/null || true)
    fi
  fi
  start=$EPOCHREALTIME
  podman stop --time 20 "$name" >/dev/null 2>"$scratch/stop.err" || true
  took=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
  rc=$(podman inspect --format '{{.State.ExitCode}}' "$name")
  podman logs "$name" >"$scratch/upgrade.out" 2>"$scratch/upgrade.err"

  if grep -q connection "$scratch/server.log"; then
    pass "upgrade: helm reached the API server on 127.0.0.1:$port, which never answers"
  else
    fail "upgrade: helm never reached 127.0.0.1:$port"
    show "$scratch/upgrade.err"
  fi
  if [ "$nspid" = 1 ] && [ "$exe" = /usr/local/bin/verdaline ]; then
    pass "upgrade: the plugin is PID 1"
  else
    fail "upgrade: PID 1 is '$exe' (PID $nspid in the container), not /usr/local/bin/verdaline"
  fi
  if [[ $argv == "/usr/bin/helm --debug --namespace web upgrade --install tiny ./charts/tiny "* ]]; then
    pass "upgrade: its child is $argv"
  else
    fail "upgrade: the plugin has no helm child running: '$argv'"
  fi
  if [[ $argv == *"$token"* ]]; then fail "upgrade: the token is in helm's arguments"; fi

  # The container's files stay until it is removed.
  podman cp "$name:/root/.kube/config" - >"$scratch/kubeconfig.tar" || true
  mode=$(tar -tvf "$scratch/kubeconfig.tar" 2>/dev/null | awk '{print $1}' || true)
  if [ "$mode" = "-rw-------" ] && tar -xOf "$scratch/kubeconfig.tar" | grep -qF "token: \"$token\""; then
    pass "upgrade: /root/.kube/config is $mode and holds the token"
  else
    fail "upgrade: /root/.kube/config is '$mode' or lacks the token"
  fi

  if [ "$rc" = 1 ] && grep -qxF "while executing *run.Upgrade step: signal: terminated" "$scratch/upgrade.err"; then
    pass "upgrade: podman stop took $took s; exit status 1, \"while executing *run.Upgrade step: signal: terminated\""
  else
    fail "upgrade: after podman stop ($took s): exit status $rc"
    show "$scratch/stop.err" "$scratch/upgrade.err"
  fi
  if grep -qF "$token" "$scratch/upgrade.out" "$scratch/upgrade.err" "$scratch/stop.err"; then
    fail "upgrade: the token appears in the output"
  elif grep -qF "(redacted)" "$scratch/upgrade.err"; then
    pass "upgrade: the token appears in no output (the debug output shows (redacted))"
  else
    fail "upgrade: the debug output shows no settings dump"
  fi
  podman rm "$name" >/dev/null
  stop_silent_server
}

# ---- any user, any HOME, a read-only root ------------------------------------------

# start_server NAME COMMAND...: runs COMMAND, a loopback server of
# test/servers, in the background with its standard output in
# $scratch/probe/NAME-port, and waits until it prints its port there.
start_server() {
  local name=$1
  shift
  "$@" >"$scratch/probe/$name-port" &
  probe_pids+=("$!")
  wait_for "$scratch/probe/$name-port" '^port '
}

# server_port NAME: the (HTTPS) port of the server NAME; control_port NAME: a
# test cluster's control port.
server_port() { sed -n 's/^port \([0-9]*\).*/\1/p' "$scratch/probe/$1-port"; }
control_port() { sed -n 's/^port [0-9]* control //p' "$scratch/probe/$1-port"; }

# start_cluster NAME ARGS...: a test cluster (test/servers/cluster.py, its
# authentication given by ARGS) over TLS with the probe's certificate, its
# log in NAME-log, with the namespace web created through its control port.
start_cluster() {
  local name=$1 d=$scratch/probe
  shift
  : >"$d/$name-log"
  start_server "$name" /usr/bin/python3 test/servers/cluster.py --log "$d/$name-log" \
    --cert "$d/cert.pem" --key "$d/key.pem" "$@" || return 1
  curl -sSf -X POST --data '{"metadata": {"name": "web"}}' \
    "http://127.0.0.1:$(control_port "$name")/objects?resource=namespaces" >/dev/null
}

# The API-server stand-in of the real-helm tests, over HTTPS with a
# certificate of its own, and what a Kubernetes pod holds for its service
# account: a token helm must never send, and the stand-in's certificate as
# the cluster's CA, so that a helm that fell back to the pod's account would
# reach the stand-in too. Then the token services of the cloud logins and the
# test clusters they deploy into, all over TLS with that certificate.
start_probe() {
  local d=$scratch/probe
  mkdir -p "$d/sa"
  openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
    -keyout "$d/key.pem" -out "$d/cert.pem" 2>/dev/null || return 1
  printf pod-token >"$d/sa/token"
  printf default >"$d/sa/namespace"
  cp "$d/cert.pem" "$d/sa/ca.crt"
  chmod 0755 "$d" "$d/sa"
  chmod 0644 "$d/sa/"*
  : >"$d/probe-log"
  start_server probe python3 test/servers/serve.py api-probe --log "$d/probe-log" \
    --cert "$d/cert.pem" --key "$d/key.pem" || return 1
  # The Entra stand-in of the AKS login and Google's token endpoint, which
  # makes the service-account key it takes, with Debian's python3 and its
  # python3-jwt. Both append each token they issue to the file issued, and
  # the test cluster cloud takes those tokens and no other.
  : >"$d/issued"
  aks_secret=$(random_text vs-)
  start_server entra /usr/bin/python3 test/servers/token_service.py entra --log "$d/entra-log" \
    --issued "$d/issued" --cert "$d/cert.pem" --key "$d/key.pem" --tenant verdaline-tenant \
    --client-id verdaline-client --client-secret "$aks_secret" || return 1
  start_server google /usr/bin/python3 test/servers/token_service.py google --log "$d/google-log" \
    --issued "$d/issued" --cert "$d/cert.pem" --key "$d/key.pem" --key-out "$d/gke-key.json" || return 1
  start_cluster cloud --auth issued --issued "$d/issued" || return 1
  start_eks
}

# The EKS logins: the STS stand-in takes AssumeRole signed with the source
# access key, AssumeRoleWithWebIdentity with its web identity token, and the
# Pod Identity agent's GET /v1/credentials with its pod token, and hands out
# temporary credentials that only it and the test cluster eks, in its EKS
# mode, know. Each secret is new for the run. The two token files are what
# the containers mount: 0644 in a 0755 folder, for any user.
eks_region=eu-west-1
eks_cluster=verdaline-eks
eks_role=arn:aws:iam::000000000000:role/verdaline-image-test
eks_source_key=AKIAVERDALINEIMAGE
eks_issued_key=ASIAVERDALINEIMAGE
random_text() { printf '%s%s' "$1" "$(od -An -tx1 -N12 /dev/urandom | tr -d ' \n')"; }
start_eks() {
  local d=$scratch/probe
  eks_source_secret=$(random_text vs-source/)
  eks_issued_secret=$(random_text vs-issued+)
  eks_session_token=$(random_text IQoJvt-session/)
  eks_web_token=$(random_text vw-)
  eks_pod_token=$(random_text vp-)
  mkdir -p "$d/aws"
  printf '%s' "$eks_web_token" >"$d/aws/web-token"
  printf '%s' "$eks_pod_token" >"$d/aws/pod-token"
  chmod 0755 "$d/aws"
  chmod 0644 "$d/aws/web-token" "$d/aws/pod-token"
  : >"$d/sts-log"
  start_server sts /usr/bin/python3 test/servers/sts.py --log "$d/sts-log" --cert "$d/cert.pem" --key "$d/key.pem" \
    --region "$eks_region" --source-key "$eks_source_key" --source-secret "$eks_source_secret" --role "$eks_role" \
    --web-identity-token "$eks_web_token" --pod-token "$eks_pod_token" --issue-key "$eks_issued_key" \
    --issue-secret "$eks_issued_secret" --issue-session-token "$eks_session_token" || return 1
  start_cluster eks --auth eks --eks-cluster "$eks_cluster" --aws-access-key-id "$eks_issued_key" \
    --aws-secret-access-key "$eks_issued_secret" --aws-session-token "$eks_session_token"
}

# log_records FILE EVENT FIELD...: the records EVENT of a log in serve.py's
# format (FILE, or - for the standard input), oldest first, each as its
# FIELDs on a line.
log_records() {
  python3 -c '
import sys
path, event, names = sys.argv[1], sys.argv[2], sys.argv[3:]
data = sys.stdin.buffer.read() if path == "-" else open(path, "rb").read()
i, records = 0, []
while i < len(data):
    end = data.index(b"\n", i)
    key, size = data[i:end].decode().rsplit(" ", 1)
    value = data[end + 1:end + 1 + int(size)].decode()
    i = end + 2 + int(size)
    if key == "event":
        records.append({"event": value})
    else:
        records[-1][key] = value
for r in records:
    if r["event"] == event:
        print(" ".join(r.get(n, "") for n in names))
' "$@"
}

# The STS stand-in's requests, oldest first: "METHOD ACTION STATUS" for
# each, with the path in place of the action where there is none (the Pod
# Identity agent's GET).
sts_requests() { log_records "$scratch/probe/sts-log" request method action path status | awk '{ print $1, $2, $NF }'; }

# The authorization of each request the test cluster NAME logged, oldest first.
cluster_authorizations() { log_records "$scratch/probe/$1-log" request authorization; }

stop_probe() {
  local pid
  for pid in "${probe_pids[@]}"; do stop_server "$pid"; done
  probe_pids=()
}

# expect_release NAME CLUSTER RELEASE: the test cluster CLUSTER holds, after
# the run NAME, the release RELEASE in the namespace web: revision 1, deployed.
expect_release() {
  local name=$1 cluster=$2 release=$3 states
  states=$(curl -sSf "http://127.0.0.1:$(control_port "$cluster")/releases?namespace=web&name=$release" |
    log_records - release version status | paste -sd, -)
  if [ "$states" = "1 deployed" ]; then
    pass "$name: the test cluster holds release $release, revision 1, deployed"
  else
    fail "$name: the test cluster's release records of $release have the states '$states'"
  fi
}

# expect_no_secret NAME WHAT=TEXT...: the output of the run NAME holds no
# TEXT; a failure names the WHAT of each one it holds, never the TEXT. An
# empty TEXT, which cannot be looked for, fails too.
expect_no_secret() {
  local name=$1 pair shown=""
  shift
  for pair in "$@"; do
    if [ -z "${pair#*=}" ]; then
      shown+=" ${pair%%=*} (empty)"
    elif grep -qF -- "${pair#*=}" "$scratch/$name.out" "$scratch/$name.err"; then
      shown+=" ${pair%%=*}"
    fi
  done
  if [ -z "$shown" ]; then
    pass "$name: no secret in the output ($(printf '%s\n' "${@%%=*}" | paste -sd, - | sed 's/,/, /g'))"
  else
    fail "$name: the output shows secrets, or one was not looked for:$shown"
  fi
}

# upgrade_into NAME CLUSTER RELEASE [podman run options...]: the upgrade of
# the cloud logins' checks, run NAME: the tiny chart as RELEASE into the
# namespace web of the test cluster CLUSTER (cloud or eks), trusting the
# probe's certificate through SSL_CERT_FILE, with pending_release so that
# helm runs twice; it must deploy the release.
upgrade_into() {
  local name=$1 cluster=$2 release=$3 d=$scratch/probe
  shift 3
  run_plugin "$name" --network host "$@" -v "$d/cert.pem:/run/verdaline-test-ca.pem:ro" \
    -e SSL_CERT_FILE=/run/verdaline-test-ca.pem \
    -e PLUGIN_MODE=upgrade -e PLUGIN_CHART=./charts/tiny -e "PLUGIN_RELEASE=$release" -e PLUGIN_NAMESPACE=web \
    -e PLUGIN_PENDING_RELEASE=fail \
    -e "PLUGIN_KUBE_API_SERVER=https://127.0.0.1:$(server_port "$cluster")" \
    -e "PLUGIN_KUBE_CERTIFICATE=$(base64 -w0 "$d/cert.pem")"
  expect_run "$name" 0 "STATUS: deployed"
  expect_release "$name" "$cluster" "$release"
}

# The upgrade of check_setup with a cloud login (KIND aks or gke), deployed
# into the test cluster cloud: the plugin, as helm's credential helper, gets
# the token from the Entra or Google stand-in through its own HTTPS client,
# which trusts the probe's certificate through SSL_CERT_FILE. It asks once
# for the run although helm runs twice (the pending-release check, then the
# upgrade); every request the cluster sees carries that token; and no secret
# (the client secret, the key's private part, the token itself) shows.
check_login() {
  local kind=$1 name=$2-$1 d=$scratch/probe release issued_before requests_before token issued seen secret login=()
  shift 2
  release=${name//[^a-z0-9-]/-}
  if [ "$kind" = aks ]; then
    secret="client secret=$aks_secret"
    login=(-e "AZURE_AUTHORITY_HOST=https://127.0.0.1:$(server_port entra)"
      -e PLUGIN_AZURE_TENANT_ID=verdaline-tenant -e PLUGIN_AZURE_CLIENT_ID=verdaline-client
      -e "PLUGIN_AZURE_CLIENT_SECRET=$aks_secret")
  else
    secret="private key=$(sed -n 's/.*BEGIN PRIVATE KEY-----\\n.\{64\}\\n\(.\{40\}\).*/\1/p' "$d/gke-key.json")"
    login=(-e "PLUGIN_GKE_CREDENTIALS=$(cat "$d/gke-key.json")")
  fi
  issued_before=$(wc -l <"$d/issued")
  requests_before=$(cluster_authorizations cloud | wc -l)
  upgrade_into "$name" cloud "$release" "$@" "${login[@]}"
  token=$(tail -n +"$((issued_before + 1))" "$d/issued")
  issued=$(printf '%s\n' "$token" | grep -c . || true)
  cluster_authorizations cloud | tail -n +"$((requests_before + 1))" >"$scratch/$name.seen"
  seen=$(sort -u "$scratch/$name.seen")
  if [ "$issued" = 1 ] && [ "$seen" = "Bearer $token" ]; then
    pass "$name: one token request for the run; each of the cluster's $(wc -l <"$scratch/$name.seen") requests carried that token"
  else
    fail "$name: $issued tokens issued for the run; the cluster's requests carried $(grep -c . <<<"$seen" || true) authorizations, $(grep -cxF "Bearer ${token:-none}" "$scratch/$name.seen" || true) times that token"
  fi
  expect_no_secret "$name" "$secret" "issued token=${token:-none}"
}

# check_eks WAY NAME [podman run options...]: an upgrade of check_setup
# into the test cluster eks, with the EKS login WAY: role (access keys that
# assume a role), web (IRSA: AWS_ROLE_ARN and a web identity token file
# mounted read-only) or pod (EKS Pod Identity: the agent's URL and a token
# file mounted read-only). The plugin, as helm's credential helper, gets the
# temporary credentials from the STS stand-in through its own HTTPS client
# with one request of WAY's kind for the run, although helm runs twice (the
# pending-release check, then the upgrade), signs EKS tokens with them, and
# the release is deployed; no secret shows (WAY's own, the credentials
# issued, an EKS token).
check_eks() {
  local way=$1 name=$2-eks-$1 d=$scratch/probe release before asked want login=() secret
  shift 2
  release=${name//[^a-z0-9-]/-}
  case $way in
    role)
      want="POST AssumeRole 200" secret="source secret key=$eks_source_secret"
      login=(-e "PLUGIN_AWS_ACCESS_KEY_ID=$eks_source_key" -e "PLUGIN_AWS_SECRET_ACCESS_KEY=$eks_source_secret"
        -e "PLUGIN_AWS_ROLE_ARN=$eks_role")
      ;;
    web)
      want="POST AssumeRoleWithWebIdentity 200" secret="web identity token=$eks_web_token"
      login=(-v "$d/aws/web-token:/run/verdaline-test-web-token:ro" -e "AWS_ROLE_ARN=$eks_role"
        -e AWS_WEB_IDENTITY_TOKEN_FILE=/run/verdaline-test-web-token)
      ;;
    pod)
      want="GET /v1/credentials 200" secret="pod token=$eks_pod_token"
      login=(-v "$d/aws/pod-token:/run/verdaline-test-pod-token:ro"
        -e "AWS_CONTAINER_CREDENTIALS_FULL_URI=https://127.0.0.1:$(server_port sts)/v1/credentials"
        -e AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE=/run/verdaline-test-pod-token)
      ;;
    *)
      fail "$name: no EKS login is called $way"
      return
      ;;
  esac
  before=$(sts_requests | wc -l)
  upgrade_into "$name" eks "$release" "$@" -e "AWS_ENDPOINT_URL_STS=https://127.0.0.1:$(server_port sts)" \
    -e "PLUGIN_EKS_CLUSTER=$eks_cluster" -e "PLUGIN_AWS_REGION=$eks_region" "${login[@]}"
  asked=$(sts_requests | tail -n +"$((before + 1))" | paste -sd, -)
  if [ "$asked" = "$want" ]; then
    pass "$name: one request for the run, $want"
  else
    fail "$name: the STS stand-in's requests of the run: '$asked', not '$want'"
  fi
  expect_no_secret "$name" "$secret" "issued secret key=$eks_issued_secret" \
    "session token=$eks_session_token" "EKS token=k8s-aws-v1."
}

# check_setup WHAT WAYS [podman run options...]: one set-up, its name WHAT
# and the options that make it. Help and a strict lint pass; an upgrade
# reaches the API-server stand-in with the settings' token alone, and fails
# on its 403 answer. Then the upgrade runs with each cloud login and deploys
# into a test cluster: AKS, GKE, and EKS in each of the WAYS of check_eks.
check_setup() {
  local what=$1 ways=$2 name way
  shift 2
  name=as-${what// /-}
  run_plugin "$name-help" "$@" -e PLUGIN_MODE=help
  expect_run "$name-help" 0 "The Kubernetes package manager"
  run_plugin "$name-lint" "$@" -e PLUGIN_MODE=lint -e PLUGIN_CHART=./charts/tiny -e PLUGIN_LINT_STRICTLY=true
  expect_run "$name-lint" 0 "1 chart(s) linted, 0 chart(s) failed"

  local d=$scratch/probe port token before ours pods
  port=$(server_port probe)
  token=$(random_text vt-)
  before=$(wc -l <"$d/probe-log")
  run_plugin "$name-upgrade" --network host "$@" \
    -v "$d/sa:/var/run/secrets/kubernetes.io/serviceaccount:ro" \
    -e KUBERNETES_SERVICE_HOST=127.0.0.1 -e "KUBERNETES_SERVICE_PORT=$port" \
    -e PLUGIN_MODE=upgrade -e PLUGIN_CHART=./charts/tiny -e PLUGIN_RELEASE=tiny -e PLUGIN_NAMESPACE=web \
    -e "PLUGIN_KUBE_API_SERVER=https://127.0.0.1:$port" -e "PLUGIN_KUBE_TOKEN=$token" \
    -e "PLUGIN_KUBE_CERTIFICATE=$(base64 -w0 "$d/cert.pem")"
  expect_run "$name-upgrade" 1 "forbidden by the test probe"
  ours=$(tail -n +"$((before + 1))" "$d/probe-log" | grep -cxF "Bearer $token" || true)
  pods=$(tail -n +"$((before + 1))" "$d/probe-log" | grep -cxF "Bearer pod-token" || true)
  if [ "$ours" -gt 0 ] && [ "$pods" = 0 ]; then
    pass "$name-upgrade: the API server saw the settings' token $ours times, the pod's never"
  else
    fail "$name-upgrade: the API server saw the settings' token $ours times, the pod's $pods times"
  fi
  check_login aks "$name" "$@"
  check_login gke "$name" "$@"
  for way in $ways; do check_eks "$way" "$name" "$@"; done
}

# The set-ups of check_setup. EKS with a web identity and with Pod Identity
# run only as another user and with a read-only root: what they add to the
# role's way is a token file the container mounts, which only these two
# could keep the plugin from reading, and each check costs a container run.
check_any_user() {
  if ! start_probe; then
    fail "the API-server stand-in, the token services or the test clusters did not start"
    stop_probe
    return
  fi
  check_setup "user 1000" "role web pod" --user 1000:1000
  check_setup "read-only" "role web pod" --read-only --read-only-tmpfs=false --tmpfs /tmp
  check_setup "tmpfs kube" role --tmpfs /root/.kube
  check_setup "other home" role -e HOME=/somewhere/else
  stop_probe
}

# ---- the arm64 build stage ------------------------------------------------------

check_arm64_build() {
  local tag=localhost/verdaline-test/build:arm64 log=$scratch/build-arm64.log start=$SECONDS mnt bin rc
  echo "== podman build --target build with TARGETARCH=arm64 (the Dockerfile's cross build)"
  # shellcheck disable=SC2046  # the platform arguments are words
  if ! podman build --pull=never --network host $(platform_args arm64) --target build \
    --build-arg "BUILDER_IMAGE=$builder" -t "$tag" . >"$log" 2>&1; then
    tail -n 40 "$log" | show
    fail "the arm64 build stage"
    return
  fi
  mnt=$(podman image mount "$tag")
  bin=$scratch/verdaline-arm64
  cp "$mnt/rootfs/usr/local/bin/verdaline" "$bin"
  podman image unmount "$tag" >/dev/null
  if readelf -hW "$bin" | grep -q 'Machine:.*AArch64' && ! readelf -lW "$bin" | grep -q INTERP; then
    pass "built a static arm64 plugin in $((SECONDS - start)) s: $(file -b "$bin" | cut -d, -f1-2)"
  else
    fail "the arm64 build stage made no static arm64 plugin: $(file -b "$bin")"
  fi
  rc=0
  env -i PLUGIN_MODE=lint qemu-aarch64-static "$bin" >"$scratch/arm64.out" 2>&1 || rc=$?
  if [ "$rc" = 1 ] && grep -qxF "while preparing *run.Lint step: chart is required" "$scratch/arm64.out"; then
    pass "it runs under qemu-aarch64-static: exit status 1, \"while preparing *run.Lint step: chart is required\""
  else
    fail "the arm64 plugin under qemu-aarch64-static: exit status $rc"
    show "$scratch/arm64.out"
  fi
}

# ---- the run ----------------------------------------------------------------------

make_workspace
for helm in "$helm4" "$helm3"; do
  image=localhost/verdaline-test/verdaline:helm-$helm
  build_image "$helm" "$image" || continue
  echo "== checks of $image"
  check_config
  check_files "$helm"
  check_helm_version "$helm"
  check_labels "$helm"
  check_help_and_lint
  check_upgrade_stopped
  check_any_user
done
check_arm64_build

finished=1
echo "image_test: $passed passed, $failed failed"
((failed == 0))
