#!/usr/bin/env bash
# Builds everything and runs every test: the g++ build with all unit tests,
# tests of the built binary and the demo; the same suite built by clang++
# under AddressSanitizer and UndefinedBehaviorSanitizer with leak detection;
# each fuzz target for a short fixed time; clang-tidy and cppcheck; the arm64
# cross build with its unit tests under qemu-aarch64-static; and the plugin
# image: the static links, then the image built with podman and run as Drone
# runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh

jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1

echo "== g++: build and test"
tools/build.sh gcc
gcc=$(tools/build.sh --dir gcc)
ctest --test-dir "$gcc" -j "$jobs"
echo "== the demo"
"$gcc/test/demo" >/dev/null

echo "== clang++ with AddressSanitizer and UndefinedBehaviorSanitizer: build and test"
# The same tree builds the fuzz targets, which share its instrumented libraries.
tools/build.sh asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir "$(tools/build.sh --dir asan)" -j "$jobs"

echo "== fuzz targets, a short fixed time each"
tools/fuzz.sh 10 asan

echo "== static analysis"
tools/lint.sh

echo "== arm64: cross build, unit tests under qemu-aarch64-static"
tools/arm64_test.sh

echo "== image checks"
tools/check_image.sh gcc arm64
tools/image_test.sh
