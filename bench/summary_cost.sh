#!/usr/bin/env bash
# What --summary adds to a run of 4,000,000 candidates with exact weights,
# for this build and another (today's main, say), side by side: each round
# runs both builds with and without the summary, alternated, on one pinned
# core and one thread, and prints the processor times, the summary's share
# over the run without it, and the peak memory the summary adds per
# candidate (every candidate has a positive exact weight here). The medians
# over the rounds close the output. The steal column of /proc/stat is read
# before and after (other work on the machine's cores).
#   bench/summary_cost.sh [this netsize] [other netsize] [rounds] [core]
set -euo pipefail
new="${1:-build/release/app/netsize}"
old="${2:-}"
rounds="${3:-3}"
core="${4:-12}"
candidates=4000000
run=(--weights exact --candidates "${candidates}" --threads 1)
steal() { awk '/^cpu / {print $9}' /proc/stat; }
# Processor seconds and peak resident kilobytes of one run.
measure() {
  /usr/bin/time -f "%U %S %M" -o /dev/stderr taskset -c "${core}" "$@" 2>&1 > /dev/null | tail -1 |
    awk '{print $1 + $2, $3}'
}
grep -m1 "model name" /proc/cpuinfo
echo "core ${core}, ${rounds} rounds; steal before: $(steal)"
builds=("${new}")
[ -n "${old}" ] && builds+=("${old}")
results=$(mktemp)
trap 'rm -f "${results}"' EXIT
for round in $(seq "${rounds}"); do
  # Alternating which build goes first evens out a drift of the machine.
  order=("${builds[@]}")
  if ((round % 2 == 0)) && ((${#builds[@]} == 2)); then order=("${builds[1]}" "${builds[0]}"); fi
  for build in "${order[@]}"; do
    read -r plain plain_kb < <(measure "${build}" "${run[@]}")
    read -r summary summary_kb < <(measure "${build}" "${run[@]}" --summary)
    awk -v b="${build}" -v r="${round}" -v p="${plain}" -v s="${summary}" -v pk="${plain_kb}" -v sk="${summary_kb}" \
      -v n="${candidates}" 'BEGIN {printf "round %d  %-48s without %.2f s  with --summary %.2f s  over the run: %+.1f%%  memory +%.0f B/candidate\n", r, b, p, s, 100 * (s - p) / p, (sk - pk) * 1024 / n}'
    echo "${build} ${plain} ${summary} ${plain_kb} ${summary_kb}" >> "${results}"
  done
done
echo "steal after: $(steal)"
for build in "${builds[@]}"; do
  awk -v b="${build}" -v n="${candidates}" '$1 == b {p[++k] = $2; s[k] = $3; o[k] = ($3 - $2) / $2; m[k] = ($5 - $4) * 1024 / n}
    function median(a, k,   i, j, t) { for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
                                      return a[int((k + 1) / 2)] }
    END {printf "median %-47s without %.2f s  with --summary %.2f s  over the run: %+.1f%% (median of the rounds)  memory +%.0f B/candidate\n", b, median(p, k), median(s, k), 100 * median(o, k), median(m, k)}' "${results}"
done
