#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a fixed time
# over its seed corpus: tools/fuzz.sh [SECONDS [KIND]] (default 15 each, in
# the tree of tools/build.sh's kind fuzz; asan builds them too). Any crash,
# leak, timeout or broken invariant fails the run. New inputs go to a scratch
# folder, so the seed corpora in the tree stay as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-15}
kind=${2:-fuzz}

tools/build.sh "$kind"
build=$(tools/build.sh --dir "$kind")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

for src in $(find internal -name '*_fuzz.cpp' | sort); do
  name=$(basename "$src" .cpp)
  corpus=$(dirname "$src")/fuzz_corpus/${name%_fuzz}
  [ -d "$corpus" ] || corpus=$(dirname "$src")/fuzz_corpus
  mkdir -p "$scratch/$name"
  echo "== fuzz $name for ${seconds}s (seeds: $corpus)"
  ASAN_OPTIONS=detect_leaks=1 "$build/$name" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=0 "$scratch/$name" "$corpus" 2>"$scratch/$name.log" || {
    tail -n 60 "$scratch/$name.log"
    echo "fuzz target $name failed"
    exit 1
  }
  grep -E '^#[0-9]+.*DONE' "$scratch/$name.log" | tail -n 1 || true
done
