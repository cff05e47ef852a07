#!/usr/bin/env bash
# Cross-compiles the plugin and its unit tests for arm64 with Debian's
# g++-aarch64-linux-gnu (cmake/arm64.cmake) and runs the unit tests under
# qemu-aarch64-static, called directly as ctest's emulator: no binfmt
# handler is registered. GoogleTest is built for arm64 first, from the
# sources Debian's libgtest-dev ships in /usr/src/googletest. The tests of
# the built binary (test/) need the sandbox and a helm of the machine's own
# architecture, so they run on the native build only; tools/check_image.sh
# then checks the arm64 plugin's static link.
#
#   tools/arm64_test.sh [BUILD_DIR]     # build/arm64 by default
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/arm64}
root=$PWD
log=$(mktemp)
trap 'rm -f "$log"' EXIT

quietly() {
  if ! "$@" >"$log" 2>&1; then
    cat "$log"
    echo "arm64_test: failed: $*" >&2
    exit 1
  fi
}

if [ ! -f "$dir/googletest/lib/cmake/GTest/GTestConfig.cmake" ]; then
  echo "== GoogleTest for arm64, from /usr/src/googletest"
  quietly cmake -S /usr/src/googletest -B "$dir/googletest-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/arm64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$root/$dir/googletest"
  quietly cmake --build "$dir/googletest-build"
  quietly cmake --install "$dir/googletest-build"
fi

echo "== the plugin and its unit tests for arm64"
quietly cmake -S . -B "$dir/tree" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/arm64.cmake" \
  -DGTest_DIR="$root/$dir/googletest/lib/cmake/GTest"
cmake --build "$dir/tree"
file -b "$dir/tree/verdaline_static" | cut -d, -f1-2

echo "== the unit tests under qemu-aarch64-static"
ctest --test-dir "$dir/tree" -j "$(nproc)"
