#!/usr/bin/env bash
# The main job, shown: installs what is missing and fetches the real helm
# clients (tools/setup.sh), builds the plugin, the stand-in helm and the demo
# program in the gcc tree (tools/build.sh --dir gcc), then runs an upgrade of
# examples/hello through the built plugin with the real Helm 4 behind
# /usr/bin/helm, which deploys it into the test cluster on 127.0.0.1
# (test/servers/cluster.py), and a strict lint of it; the chart's dependency, examples/common, comes from a chart
# repository on 127.0.0.1. It prints every helm call made and what the
# cluster then holds. Run it as root, or as a user who may use sudo (setup.sh
# installs packages with it). Exits non-zero if the plugin did not behave as
# expected.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh

echo "== building the plugin, the stand-in helm and the demo in $(tools/build.sh --dir gcc)"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! tools/build.sh gcc verdaline fake_helm demo >"$log" 2>&1; then
  cat "$log"
  exit 1
fi
echo
"$(tools/build.sh --dir gcc)/test/demo"
