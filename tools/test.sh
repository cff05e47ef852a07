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

# Tests run two to a core: many of them spend most of their time waiting,
# on helm's timeouts and on the test cluster.
test_jobs=$((2 * $(nproc)))
export CTEST_OUTPUT_ON_FAILURE=1

# Each part's heading, with the time the one before it took: CI's time is
# bounded, and this shows where it goes.
part_start=$SECONDS
part_name=""
part() {
  [ -n "$part_name" ] && echo "-- $part_name: $((SECONDS - part_start)) s (all so far: $SECONDS s)"
  part_name=$1
  part_start=$SECONDS
  [ -n "$part_name" ] && echo "== $part_name"
  return 0
}

part "g++: build"
tools/build.sh gcc
gcc=$(tools/build.sh --dir gcc)
part "g++: tests"
ctest --test-dir "$gcc" -j "$test_jobs"
part "the demo"
"$gcc/test/demo" >/dev/null

part "clang++ with AddressSanitizer and UndefinedBehaviorSanitizer: build"
# The same tree builds the fuzz targets, which share its instrumented libraries.
tools/build.sh asan
part "clang++ with AddressSanitizer and UndefinedBehaviorSanitizer: tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir "$(tools/build.sh --dir asan)" -j "$test_jobs"

part "fuzz targets, a short fixed time each"
tools/fuzz.sh 10 asan

part "static analysis"
tools/lint.sh

part "arm64: cross build, unit tests under qemu-aarch64-static"
tools/arm64_test.sh

part "static links"
tools/check_image.sh gcc arm64
part "the image"
tools/image_test.sh
part ""
