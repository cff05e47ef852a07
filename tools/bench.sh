#!/usr/bin/env bash
# Whole-process benchmark of the plugin. Builds a Release tree with the
# Google Benchmark programs (every name_bench.cpp) and a static Release tree
# (tools/build.sh's kinds bench and static), then
#   1. runs the micro-benchmarks and prints their MB/s, then runs them again
#      with every other CPU kept busy;
#   2. in the binary tests' sandbox (test/sandbox_run), where /root is a
#      scratch folder holding the kubeconfig template, checks with a logging
#      /usr/bin/helm that the plugin (dynamic and static) and /bin/sh scripts
#      make the same helm calls, then, with a no-op /usr/bin/helm (a static C
#      program whose main returns 0), times with hyperfine a full upgrade run
#      and a help run of each, and reports the median ratio plugin/shell;
#   3. measures the peak RSS of an upgrade run (GNU time %M) and the size of
#      the stripped static binary;
# and ends with each figure against its target. Timings never fail it; only
# errors do: a failed build, a run that exits non-zero, a micro-benchmark that
# reports an error, a plugin whose helm calls differ from the shell script's.
#
#   tools/bench.sh
#
# Settings, from the environment:
#   BENCH_RUNS          timed runs per command, all rounds    (1000)
#   BENCH_ROUNDS        hyperfine rounds the runs are cut in  (10)
#   BENCH_WARMUP        warm-up runs per command and round    (10)
#   BENCH_MIN_TIME      --benchmark_min_time, in seconds      (0.5)
#   BENCH_LOADED        1: run the micro-benchmarks again, pinned to one CPU
#                       with a busy loop on every other one   (1)
#
# Each timed run starts without /root/.kube/config, as a step in a fresh
# container does (hyperfine --prepare removes it, untimed): on ext4, closing a
# file truncated with O_TRUNC starts its writeback at once, which a first run
# never pays. The timed runs are cut into rounds, each round reversing the
# order of the commands of the one before, so that a change of load on a
# shared machine weighs on both sides alike; the medians are those of all
# rounds' times.
set -euo pipefail

# Settings of the upgrade run: kubeconfig, two repositories, dependency
# update, upgrade.
# shellcheck disable=SC2054 # the commas are part of one setting
upgrade_env=(
  PLUGIN_MODE=upgrade
  PLUGIN_ADD_REPOS=a=https://a,b=https://b
  PLUGIN_UPDATE_DEPENDENCIES=true
  PLUGIN_CHART=./chart
  PLUGIN_RELEASE=rel
  PLUGIN_KUBE_API_SERVER=https://k8s.example:6443
  PLUGIN_KUBE_TOKEN=t0ken
)
help_env=(MODE=help)
# The helm calls that a shell script makes to do what each run does.
upgrade_script='/usr/bin/helm repo add a https://a
/usr/bin/helm repo add b https://b
/usr/bin/helm dependency update ./chart
/usr/bin/helm upgrade --install rel ./chart
'
help_script='/usr/bin/helm help
'

say() { printf '\n== %s\n' "$*"; }
die() {
  echo "bench: $*" >&2
  exit 1
}
# Prints a command as a shell would take it back.
print_cmd() {
  local out=+ a
  for a in "$@"; do
    if [[ $a =~ ^[][A-Za-z0-9_./=:,@%+-]+$ ]]; then out+=" $a"; else out+=" '${a//\'/\'\\\'\'}'"; fi
  done
  printf '%s\n' "$out" >&2
}
# Prints a command, then runs it.
show() {
  print_cmd "$@"
  "$@"
}

# The settings of the run of mode $1 (upgrade or help), into the array envs.
mode_env() {
  case $1 in
    upgrade) envs=("${upgrade_env[@]}") ;;
    help) envs=("${help_env[@]}") ;;
  esac
}

# "NAME SECONDS" for every timed run in the hyperfine JSON exports given.
run_times() { jq -r '.results[] | .command as $c | .times[] | "\($c) \(.)"' "$@"; }

# "NAME SECONDS" for the mean user plus system CPU time of each command (its
# children's included) in each hyperfine JSON export given.
cpu_times() { jq -r '.results[] | "\(.command) \(.user + .system)"' "$@"; }

# The mean of the numbers on standard input.
mean() { awk '{ t += $1 } END { if (NR == 0) exit 1; print t / NR }'; }

# The median of the numbers on standard input.
median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) exit 1; print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# "NAME BYTES_PER_SECOND" for each benchmark of a Google Benchmark JSON file
# that counts bytes.
throughputs() {
  jq -r '.benchmarks[] | select(.bytes_per_second != null) | "\(.name) \(.bytes_per_second)"' "$1"
}

# "NAME CPU_TIME" (in the benchmark's unit) for each benchmark of a Google
# Benchmark JSON file.
cpu_per_iteration() { jq -r '.benchmarks[] | "\(.name) \(.cpu_time)"' "$1"; }

# Fails when a benchmark of the Google Benchmark JSON file $1 stopped with an
# error (state.SkipWithError): its program still exits 0, and the benchmark
# would only drop out of the figures, since it reports no bytes per second.
no_errors() {
  local failed
  failed=$(jq -r '.benchmarks[] | select(.error_occurred == true) | "  \(.name): \(.error_message)"' "$1")
  [ -z "$failed" ] || die "$(basename "$1" .json) reported errors:"$'\n'"$failed"
}

load() { cut -d' ' -f1-3 /proc/loadavg; }

# Times the runs of mode $1 in rounds, and writes "NAME MEDIAN_SECONDS
# MEAN_CPU_SECONDS" lines to $s/$1.medians. Runs inside the namespace.
time_mode() {
  local mode=$1 envs=()
  mode_env "$mode"
  local runs=${BENCH_RUNS:-1000} rounds=${BENCH_ROUNDS:-10} warmup=${BENCH_WARMUP:-10}
  local per=$(((runs + rounds - 1) / rounds))
  local cmds=(-n plugin "$s/bin/verdaline" -n plugin-static "$s/bin/verdaline-static" -n sh "/bin/sh $s/$mode.sh")
  local reversed=(-n sh "/bin/sh $s/$mode.sh" -n plugin-static "$s/bin/verdaline-static" -n plugin "$s/bin/verdaline")
  say "hyperfine: $mode run of the plugin against /bin/sh $mode.sh, $rounds rounds of $per runs (load $(load))"
  local r order
  for r in $(seq "$rounds"); do
    if ((r % 2)); then order=("${cmds[@]}"); else order=("${reversed[@]}"); fi
    show env -i "${base[@]}" "${envs[@]}" \
      hyperfine -N --style basic --warmup "$warmup" --runs "$per" --prepare "rm -f /root/.kube/config" \
      --export-json "$s/$mode.$r.json" "${order[@]}"
  done
  local name
  : >"$s/$mode.medians"
  for name in plugin plugin-static sh; do
    echo "$name $(run_times "$s/$mode".*.json | awk -v n="$name" '$1 == n { print $2 }' | median)" \
      "$(cpu_times "$s/$mode".*.json | awk -v n="$name" '$1 == n { print $2 }' | mean)" >>"$s/$mode.medians"
  done
  echo "over all $((per * rounds)) runs: name, median wall time (s), mean user+system CPU time (s)"
  sed 's/^/  /' "$s/$mode.medians"
}

# In the sandbox, with the logging helm at /usr/bin/helm: each plugin and
# each script makes the same helm calls.
inside_check() {
  cmp -s /usr/bin/helm "$s/helm-log" || die "the logging helm is not at /usr/bin/helm"
  say "the plugin and the shell scripts make the same helm calls"
  local p mode envs=()
  for p in "${plugins[@]}"; do
    for mode in upgrade help; do
      mode_env "$mode"
      : >"$s/helm.log"
      env -i "${base[@]}" "${envs[@]}" "$p" >"$s/out" 2>&1 || die "$p ($mode) failed: $(cat "$s/out")"
      mv "$s/helm.log" "$s/plugin.calls"
      : >"$s/helm.log"
      /bin/sh "$s/$mode.sh" >/dev/null 2>&1 || die "$mode.sh failed"
      cmp -s "$s/plugin.calls" "$s/helm.log" ||
        die "$p ($mode) called helm as $(cat "$s/plugin.calls"), the script as $(cat "$s/helm.log")"
      echo "$(basename "$p") $mode: $(wc -l <"$s/helm.log") helm call(s), as in $mode.sh"
    done
  done
  grep -q '^apiVersion: v1' /root/.kube/config || die "the upgrade run wrote no kubeconfig"
}

# In the sandbox, with the no-op helm at /usr/bin/helm: the timings and the
# peak RSS.
inside_time() {
  cmp -s /usr/bin/helm "$s/noop-helm" || die "the no-op helm is not at /usr/bin/helm"
  time_mode upgrade
  time_mode help

  say "peak RSS of an upgrade run (GNU time %M, KiB; the largest of 10 runs)"
  local what cmd
  for what in plugin plugin-static sh-script noop-helm; do
    case $what in
      plugin) cmd=("${plugins[0]}") ;;
      plugin-static) cmd=("${plugins[1]}") ;;
      sh-script) cmd=(/bin/sh "$s/upgrade.sh") ;;
      noop-helm) cmd=(/usr/bin/helm) ;;
    esac
    print_cmd env -i "${base[@]}" "${upgrade_env[@]}" /usr/bin/time -f %M -o "$s/rss" "${cmd[@]}" 2>&1
    local max=0 kib
    for _ in $(seq 10); do
      env -i "${base[@]}" "${upgrade_env[@]}" /usr/bin/time -f %M -o "$s/rss" "${cmd[@]}" >/dev/null ||
        die "${cmd[*]} failed"
      kib=$(tail -n 1 "$s/rss")
      if ((kib > max)); then max=$kib; fi
    done
    echo "$what $max" | tee -a "$s/rss.all"
  done
}

# tools/bench.sh --inside check|time SCRATCH: the part that runs in the
# sandbox (test/sandbox_run), in its working directory, with /root its
# scratch root holding the kubeconfig template.
if [ "${1:-}" = --inside ]; then
  s=$3
  base=(HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin TMPDIR="$s/tmp")
  plugins=("$s/bin/verdaline" "$s/bin/verdaline-static")
  "inside_$2"
  exit
fi

# ---- Outside the sandbox --------------------------------------------------------

cd "$(dirname "$0")/.."
src=$PWD
build=$(realpath -m "$(tools/build.sh --dir bench)")
static=$(realpath -m "$(tools/build.sh --dir static)")
sandbox_run=$(realpath -m "$(tools/build.sh --dir gcc)")/test/sandbox_run

tools/setup.sh

say "machine"
echo "date:   $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "cpu:    $(nproc) x $(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "kernel: $(uname -r); compiler: $(c++ --version | head -n 1)"
if commit=$(git -C "$src" rev-parse --short HEAD 2>/dev/null); then
  git -C "$src" diff --quiet HEAD 2>/dev/null || commit+=" (with local changes)"
else
  commit=unknown
fi
echo "commit: $commit"
echo "load:   $(load) (1, 5, 15 min)"
load_start=$(cut -d' ' -f1 /proc/loadavg)

# Every name_bench.cpp of the tree is a benchmark program, as every
# name_fuzz.cpp is a fuzz target.
mapfile -t benches < <(find internal -name '*_bench.cpp' -printf '%f\n' | sed 's/\.cpp$//' | sort)

say "build"
show tools/build.sh bench verdaline "${benches[@]}"
# The static binary is built as the Dockerfile builds the one the image ships.
show tools/build.sh static verdaline_static
# The sandbox the binary tests run the plugin in, as a command.
show tools/build.sh gcc sandbox_run

s=$(mktemp -d /tmp/verdaline-bench.XXXXXX)
trap 'rm -rf "$s"' EXIT
mkdir -p "$s/tmp" "$s/bin"
# Stripped copies under /tmp: the build trees may lie under /root, which the
# bind mount hides.
strip -o "$s/bin/verdaline" "$build/verdaline"
strip -o "$s/bin/verdaline-static" "$static/verdaline_static"
# The sandbox runs this script's inner part from a copy too.
cp tools/bench.sh "$s/bench.sh"
printf '%s' "$upgrade_script" >"$s/upgrade.sh"
printf '%s' "$help_script" >"$s/help.sh"

# The no-op helm, and a twin that appends its arguments to $s/helm.log, used
# once to check that both sides make the same calls.
printf 'int main(void) { return 0; }\n' >"$s/noop.c"
cat >"$s/log.c" <<'EOF'
#include <stdio.h>
int main(int argc, char **argv) {
  FILE *f = fopen(LOG, "a");
  if (f == NULL) return 99;
  for (int i = 1; i < argc; i++) fprintf(f, "%s%s", i > 1 ? " " : "", argv[i]);
  fputc('\n', f);
  return fclose(f) == 0 ? 0 : 99;
}
EOF
show cc -static -O2 -o "$s/noop-helm" "$s/noop.c"
strip "$s/noop-helm"
cc -static -O2 -DLOG="\"$s/helm.log\"" -o "$s/helm-log" "$s/log.c"

say "micro-benchmarks (MB/s = 10^6 bytes per second of CPU time)"
for b in "${benches[@]}"; do
  show "$build/$b" --benchmark_min_time="${BENCH_MIN_TIME:-0.5}" \
    --benchmark_out="$s/$b.json" --benchmark_out_format=json >/dev/null
  no_errors "$s/$b.json"
  throughputs "$s/$b.json" | awk '{ printf "  %-45s %10.1f MB/s\n", $1, $2 / 1e6 }'
  throughputs "$s/$b.json" | sed "s|^|$b |" >>"$s/throughput"
  cpu_per_iteration "$s/$b.json" | sed "s|^|$b |" >>"$s/cputime"
done

# A shared machine runs slower when its other cores are busy (their threads
# share caches and, on a VM, physical cores). The second pass shows that case
# reproducibly: each benchmark pinned to the first CPU, a busy loop on every
# other one.
mapfile -t cpus < <(lscpu -p=CPU | grep -v '^#')
if [ "${BENCH_LOADED:-1}" = 1 ] && ((${#cpus[@]} > 1)); then
  say "micro-benchmarks on CPU ${cpus[0]}, with a busy loop on each of the other $((${#cpus[@]} - 1)) CPUs"
  busy=()
  for c in "${cpus[@]:1}"; do
    taskset -c "$c" sh -c 'while :; do :; done' &
    busy+=($!)
  done
  trap 'kill "${busy[@]}" 2>/dev/null; rm -rf "$s"' EXIT
  for b in "${benches[@]}"; do
    show taskset -c "${cpus[0]}" "$build/$b" --benchmark_min_time="${BENCH_MIN_TIME:-0.5}" \
      --benchmark_out="$s/$b.loaded.json" --benchmark_out_format=json >/dev/null
    no_errors "$s/$b.loaded.json"
    throughputs "$s/$b.loaded.json" | awk '{ printf "  %-45s %10.1f MB/s\n", $1, $2 / 1e6 }'
    throughputs "$s/$b.loaded.json" | sed "s|^|$b |" >>"$s/throughput.loaded"
    cpu_per_iteration "$s/$b.loaded.json" | sed "s|^|$b |" >>"$s/cputime.loaded"
  done
  kill "${busy[@]}"
  wait "${busy[@]}" 2>/dev/null || true
  trap 'rm -rf "$s"' EXIT
fi

say "sandbox"
echo "test/sandbox_run; no-op helm: a static C program (main returns 0), $(stat -c %s "$s/noop-helm") bytes stripped"
in_sandbox() {
  "$sandbox_run" --helm "$1" --root-file .kube/config.tpl="$src/assets/kubeconfig.tpl" \
    /bin/bash "$s/bench.sh" --inside "$2" "$s"
}
in_sandbox "$s/helm-log" check
in_sandbox "$s/noop-helm" time

# ---- Figures against targets ---------------------------------------------------

verdict() { if awk "BEGIN { exit !($1) }"; then echo met; else echo "NOT MET"; fi; }
row() { printf '  %-44s %-16s %-12s %s\n' "$@"; }
cpu() { awk -v p="$2" '$1 == p { print $3 }' "$s/$1.medians"; }
mib() { awk -v b="$1" 'BEGIN { printf "%.2f MiB", b / 1048576 }'; }

say "figures against targets (load $(load))"
row figure value target verdict
for mode in upgrade help; do
  sh=$(awk '$1 == "sh" { print $2 }' "$s/$mode.medians")
  for p in plugin plugin-static; do
    t=$(awk -v p=$p '$1 == p { print $2 }' "$s/$mode.medians")
    r=$(awk -v a="$t" -v b="$sh" 'BEGIN { printf "%.2f", a / b }')
    row "$mode: median $p / sh" "$r" "<= 1.0" "$(verdict "$r <= 1.0")"
    row "  (medians $p, sh)" "$(awk -v a="$t" -v b="$sh" 'BEGIN { printf "%.2f, %.2f ms", a * 1e3, b * 1e3 }')" "" ""
    row "  (mean CPU time $p, sh)" "$(awk -v a="$(cpu "$mode" "$p")" -v b="$(cpu "$mode" sh)" \
      'BEGIN { printf "%.2f, %.2f ms", a * 1e3, b * 1e3 }')" "" ""
  done
done
for p in plugin plugin-static; do
  kib=$(awk -v p=$p '$1 == p { print $2 }' "$s/rss.all")
  row "peak RSS, upgrade run, $p" "$(mib $((kib * 1024)))" "<= 2 MiB" "$(verdict "$kib <= 2048")"
done
for what in sh-script noop-helm; do
  kib=$(awk -v p=$what '$1 == p { print $2 }' "$s/rss.all")
  row "  (peak RSS, $what)" "$(mib $((kib * 1024)))" "" ""
done
size=$(stat -c %s "$s/bin/verdaline-static")
row "stripped static binary" "$(mib "$size")" "<= 2 MiB" "$(verdict "$size <= 2097152")"
row "  (stripped dynamic binary)" "$(mib "$(stat -c %s "$s/bin/verdaline")")" "" ""
for pass in throughput throughput.loaded; do
  [ -f "$s/$pass" ] || continue
  [ $pass = throughput.loaded ] && row "(other CPUs busy:)" "" "" ""
  while read -r b name bps; do
    mbs=$(awk -v x="$bps" 'BEGIN { printf "%.0f", x / 1e6 }')
    case $b/$name in
      # Parsing plus applying is held against its time per file, below.
      envfile_bench/BM_ParseAndApply*) row "$name" "$mbs MB/s" "" "" ;;
      envfile_bench/*) row "$name" "$mbs MB/s" ">= 200 MB/s" "$(verdict "$mbs >= 200")" ;;
      *) row "$name" "$mbs MB/s" "" "" ;;
    esac
  done <"$s/$pass"
  # Parsing and applying .env files of 40,000 and 160,000 distinct keys: well
  # under a second, and four times the keys about four times the time.
  times=${pass/throughput/cputime}
  small=$(awk '$2 == "BM_ParseAndApplyDistinctKeys/40000" { print $3 }' "$s/$times")
  large=$(awk '$2 == "BM_ParseAndApplyDistinctKeys/160000" { print $3 }' "$s/$times")
  if [ -n "$small" ] && [ -n "$large" ]; then
    row ".env parse + apply, 40,000 distinct keys" "$(printf '%.1f ms' "$small")" "< 1000 ms" \
      "$(verdict "$small < 1000")"
    ratio=$(awk -v a="$large" -v b="$small" 'BEGIN { printf "%.1f", a / b }')
    row "  160,000 keys / 40,000 keys" "$ratio ($(printf '%.1f ms' "$large"))" "about 4" \
      "$(verdict "$ratio <= 6")"
  fi
done
if awk -v a="$load_start" -v b="$(cut -d' ' -f1 /proc/loadavg)" -v n="$(nproc)" \
  'BEGIN { exit !(a > n / 2 || b > n / 2) }'; then
  echo "note: the load average exceeded half the cores; the timings carry the other work's noise"
fi
