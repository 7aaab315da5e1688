#!/usr/bin/env bash
# The figures of docs/performance.md's table for this processor: per kernel
# path, the fast engine's time per simulated person on one pinned core
# (fastest and median of REPEATS benchmark runs) and the straightforward
# model's time against it on that core, then the default run's
# wall time and peak memory on the path this processor takes, with the
# host's steal over the whole measurement. Run from the repository after a release build:
#   bench/current_figures.sh [REPEATS]
# CORE=<n> picks the benchmark's core (the last one this process may run
# on); RUN_CORES=<list> the default runs' (every one this process may run
# on); PATHS="avx2 portable" only some paths.
set -euo pipefail
repeats="${1:-5}"
build="${BUILD:-build/release}"
allowed="$(taskset -pc $$ | sed 's/.*: //')"
core="${CORE:-$(echo "${allowed}" | tr ',' '\n' | tail -n1 | sed 's/.*-//')}"
run_cores="${RUN_CORES:-${allowed}}"
paths="${PATHS:-avx512vbmi avx512 avx2 portable}"

steal() { awk '/^cpu /{print $9}' /proc/stat; }
busy() { awk '/^cpu /{print $2+$3+$4+$7+$8+$9}' /proc/stat; }
grep -m1 "model name" /proc/cpuinfo
grep -m1 "cpu family" /proc/cpuinfo
grep -m1 "^model\s" /proc/cpuinfo
echo "benchmark core ${core}, default runs on cores ${run_cores}, ${repeats} repeats"
steal_before="$(steal)"
busy_before="$(busy)"

spread() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {printf "%.3g to %.3g", v[1], v[int((NR + 1) / 2)]}'; }
echo "| path | ns per simulated person (fastest to median) | straightforward model's time / the fast engine's |"
echo "| ---- | ---- | ---- |"
for path in ${paths}; do
  if ! NETSIZE_SIMD="${path}" "${build}/app/netsize" --candidates 1 --surveys 1 >/dev/null 2>&1; then
    echo "| \`${path}\` | not on this processor | |"
    continue
  fi
  ns=()
  for ((i = 0; i < repeats; i++)); do
    ns+=("$(taskset -c "${core}" "${build}/bench/netsize_bench" --benchmark_filter="BM_WeighFast/${path}\$" \
      --benchmark_format=csv 2>/dev/null | awk -F, '/WeighFast/{print $NF * 1e9}')")
  done
  # Both engines on the same 64 candidates of 2000 surveys, one thread.
  ratio="$(NETSIZE_SIMD="${path}" taskset -c "${core}" "${build}/bench/netsize_engine_ratio" 64 2000 1 |
    awk '/^ratio:/{print $2}')"
  echo "| \`${path}\` | $(spread "${ns[@]}") ns | ${ratio} |"
done
seconds=()
memory=0
for ((i = 0; i < repeats; i++)); do
  out="$(/usr/bin/time -f '%e %M' taskset -c "${run_cores}" "${build}/app/netsize" 2>&1 >/dev/null)"
  seconds+=("${out% *}")
  memory=$(( ${out#* } > memory ? ${out#* } : memory ))
done
echo "default run on its own path: $(spread "${seconds[@]}") s (fastest to median), peak memory $((memory / 1024)) MB"
steal_after="$(steal)"
busy_after="$(busy)"
stolen=$((steal_after - steal_before))
share="$(awk -v s="${stolen}" -v b=$((busy_after - busy_before)) 'BEGIN {printf "%.1f", (b > 0 ? 100 * s / b : 0)}')"
echo "steal: ${share}% of the machine's busy time (${stolen} ticks)"
