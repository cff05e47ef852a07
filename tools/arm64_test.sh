#!/usr/bin/env bash
# Cross-compiles the plugin and its unit tests for arm64 with Debian's
# g++-aarch64-linux-gnu (cmake/arm64.cmake) and runs the unit tests under
# qemu-aarch64-static, called directly as ctest's emulator: no binfmt
# handler is registered. GoogleTest is built for arm64 first, from the
# sources Debian's libgtest-dev ships in /usr/src/googletest. The tests of
# the built binary (test/) need the sandbox and a helm of the machine's own
# architecture, so they run on the native build only; tools/check_image.sh
# then checks the arm64 plugin's static link. tools/build.sh builds both
# GoogleTest and the tree (its kind arm64).
#
#   tools/arm64_test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== the plugin and its unit tests for arm64"
tools/build.sh arm64
dir=$(tools/build.sh --dir arm64)
file -b "$dir/verdaline_static" | cut -d, -f1-2

echo "== the unit tests under qemu-aarch64-static"
ctest --test-dir "$dir" -j "$(nproc)"
