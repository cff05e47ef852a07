#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a fixed time
# over its seed corpus: tools/fuzz.sh [SECONDS [KIND]] (default 15 each, in
# the tree of tools/build.sh's kind fuzz; asan builds them too), as many at
# once as there are processors. Any crash,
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

# One target: its run over its corpus, its log kept for the report.
fuzz_one() {
  local src=$1 name corpus
  name=$(basename "$src" .cpp)
  corpus=$(dirname "$src")/fuzz_corpus/${name%_fuzz}
  [ -d "$corpus" ] || corpus=$(dirname "$src")/fuzz_corpus
  local rc=0
  mkdir -p "$scratch/$name"
  echo "$corpus" >"$scratch/$name.corpus"
  ASAN_OPTIONS=detect_leaks=1 "$build/$name" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=0 "$scratch/$name" "$corpus" 2>"$scratch/$name.log" || rc=$?
  echo "$rc" >"$scratch/$name.rc"
}

# As many targets at once as there are processors, each for the whole time
# on a processor of its own; then each one's report, in order.
targets=$(find internal -name '*_fuzz.cpp' | sort)
jobs=$(nproc)
running=0
for src in $targets; do
  if ((running == jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
  fuzz_one "$src" &
  running=$((running + 1))
done
wait
for src in $targets; do
  name=$(basename "$src" .cpp)
  echo "== fuzz $name for ${seconds}s (seeds: $(cat "$scratch/$name.corpus"))"
  if [ "$(cat "$scratch/$name.rc")" != 0 ]; then
    tail -n 60 "$scratch/$name.log"
    echo "fuzz target $name failed"
    exit 1
  fi
  grep -E '^#[0-9]+.*DONE' "$scratch/$name.log" | tail -n 1 || true
done
