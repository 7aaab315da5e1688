#!/usr/bin/env bash
# What --summary adds to a run of 4,000,000 candidates with exact weights,
# for this build and another (today's main, say), side by side. Each round
# runs both builds, alternated, with and without the summary, in two ways:
# on 15 threads (the default --threads of a 15-processor machine; the wall
# time, unpinned, since 15 threads have no spare core to pin to) and on one
# thread pinned to one core (the processor time). Printed per round: the
# times, the summary's share over the run without it and the peak memory
# it adds per candidate (every candidate has a positive exact weight
# here); the medians over the rounds close the output. The steal column of
# /proc/stat (other work on the machine's cores) and the load average are
# read before and after.
#   bench/summary_cost.sh [this netsize] [other netsize] [rounds] [core] [threads]
set -euo pipefail
new="${1:-build/release/app/netsize}"
old="${2:-}"
rounds="${3:-5}"
core="${4:-13}"
threads="${5:-15}"
candidates=4000000
run=(--weights exact --candidates "${candidates}")
steal() { awk '/^cpu / {print $9}' /proc/stat; }
load() { cut -d' ' -f1-3 /proc/loadavg; }
# Seconds (wall, or processor when pinned) and peak resident kilobytes of one run.
measure() {
  local mode="$1"
  shift
  if [ "${mode}" = pinned ]; then
    /usr/bin/time -f "%U %S %M" -o /dev/stderr taskset -c "${core}" "$@" --threads 1 2>&1 > /dev/null | tail -1 |
      awk '{print $1 + $2, $3}'
  else
    /usr/bin/time -f "%e %M" -o /dev/stderr "$@" --threads "${threads}" 2>&1 > /dev/null | tail -1
  fi
}
grep -m1 "model name" /proc/cpuinfo
echo "${rounds} rounds: ${threads} threads unpinned (wall time), and 1 thread on core ${core} (processor time)"
echo "before: steal ${steal_before:=$(steal)}, load average $(load)"
builds=("${new}")
[ -n "${old}" ] && builds+=("${old}")
results=$(mktemp)
trap 'rm -f "${results}"' EXIT
for round in $(seq "${rounds}"); do
  # Alternating which build goes first evens out a drift of the machine.
  order=("${builds[@]}")
  if ((round % 2 == 0)) && ((${#builds[@]} == 2)); then order=("${builds[1]}" "${builds[0]}"); fi
  for mode in threads pinned; do
    for build in "${order[@]}"; do
      read -r plain plain_kb < <(measure "${mode}" "${build}" "${run[@]}")
      read -r summary summary_kb < <(measure "${mode}" "${build}" "${run[@]}" --summary)
      awk -v b="${build}" -v r="${round}" -v m="${mode}" -v p="${plain}" -v s="${summary}" -v pk="${plain_kb}" \
        -v sk="${summary_kb}" -v n="${candidates}" \
        'BEGIN {printf "round %d  %-7s %-40s without %.2f s  with --summary %.2f s  over the run: %+5.1f%%  memory +%.0f B/candidate\n", r, m, b, p, s, 100 * (s - p) / p, (sk - pk) * 1024 / n}'
      echo "${mode} ${build} ${plain} ${summary} ${plain_kb} ${summary_kb}" >> "${results}"
    done
  done
done
echo "after: steal $(steal) (before ${steal_before}), load average $(load)"
for mode in threads pinned; do
  for build in "${builds[@]}"; do
    awk -v m="${mode}" -v b="${build}" -v n="${candidates}" '$1 == m && $2 == b {p[++k] = $3; s[k] = $4; o[k] = ($4 - $3) / $3; mem[k] = ($6 - $5) * 1024 / n}
      function median(a, k,   i, j, t) { for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
                                        return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2 }
      END {printf "median  %-7s %-40s without %.2f s  with --summary %.2f s  over the run: %+5.1f%% (median of the rounds)  memory +%.0f B/candidate\n", m, b, median(p, k), median(s, k), 100 * median(o, k), median(mem, k)}' "${results}"
  done
done
