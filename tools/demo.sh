#!/usr/bin/env bash
# The main job, shown: installs what is missing and fetches the real helm
# clients (tools/setup.sh), builds the plugin, the stand-in helm and the demo
# program in the gcc tree (tools/build.sh --dir gcc), then runs an upgrade of examples/hello through the
# built plugin with the stand-in in place of /usr/bin/helm, and a strict lint
# of it with a real helm that fetches its dependency, examples/common, from a
# chart repository on 127.0.0.1; it prints every helm call made. Nothing is
# deployed and no cluster is contacted. Run it as root, or as a
# user who may use sudo (setup.sh installs packages with it). Exits non-zero
# if the plugin did not behave as expected.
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
