#!/usr/bin/env bash
# What --summary adds to a run of 4,000,000 candidates with exact weights,
# for this build and another (today's main, say), side by side: each round
# runs both builds with and without the summary, alternated, on one pinned
# core and one thread, and prints the wall times and the summary's share
# over the run without it. The steal column of /proc/stat is read before
# and after (other work on the machine's cores).
#   bench/summary_cost.sh [this netsize] [other netsize] [rounds] [core]
set -euo pipefail
new="${1:-build/release/app/netsize}"
old="${2:-}"
rounds="${3:-3}"
core="${4:-12}"
run=(--weights exact --candidates 4000000 --threads 1)
steal() { awk '/^cpu / {print $9}' /proc/stat; }
seconds() {
  /usr/bin/time -f "%U %S" -o /dev/stderr taskset -c "${core}" "$@" 2>&1 > /dev/null | tail -1 |
    awk '{print $1 + $2}'
}
grep -m1 "model name" /proc/cpuinfo
echo "core ${core}, ${rounds} rounds; steal before: $(steal)"
builds=("${new}")
[ -n "${old}" ] && builds+=("${old}")
for round in $(seq "${rounds}"); do
  for build in "${builds[@]}"; do
    plain=$(seconds "${build}" "${run[@]}")
    summary=$(seconds "${build}" "${run[@]}" --summary)
    awk -v b="${build}" -v r="${round}" -v p="${plain}" -v s="${summary}" \
      'BEGIN {printf "round %d  %-40s without %.2f s  with --summary %.2f s (processor time)  over the run: %+.1f%%\n", r, b, p, s, 100 * (s - p) / p}'
  done
done
echo "steal after: $(steal)"
