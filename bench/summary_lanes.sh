#!/usr/bin/env bash
# The posterior summary of a million weighted entries on one thread, on
# each kernel path this processor runs (NETSIZE_SIMD), pinned to one core
# and alternated over the rounds. Its sums over the bins run in lanes of the
# path's width; the figures are the same bits on every path.
#   bench/summary_lanes.sh [build directory] [core] [rounds]
set -euo pipefail
build="${1:-build/release}"
core="${2:-13}"
rounds="${3:-3}"
paths=(portable)
if grep -q ' avx2 ' /proc/cpuinfo; then paths+=(avx2); fi
if grep -q ' avx512f ' /proc/cpuinfo; then paths+=(avx512); fi
steal() { awk '/^cpu / {print $9}' /proc/stat; }
grep -m1 "model name" /proc/cpuinfo
echo "core ${core}, ${rounds} rounds; steal before: $(steal), load average $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq "${rounds}"); do
  for path in "${paths[@]}"; do
    NETSIZE_SIMD="${path}" taskset -c "${core}" "${build}/bench/netsize_bench" \
      --benchmark_filter=SummarizePosterior --benchmark_min_time=2 2>/dev/null |
      awk -v p="${path}" -v r="${round}" '/^BM_/ {printf "round %d  %-9s %s %s\n", r, p, $2, $3}'
  done
done
echo "steal after: $(steal), load average $(cut -d' ' -f1-3 /proc/loadavg)"
