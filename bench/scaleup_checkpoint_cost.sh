#!/usr/bin/env bash
# The cost of --checkpoint on a scale-up run: a survey simulated from the
# model (1,350 respondents x 12 known groups, as bench/scaleup_speed.sh
# makes it), run without and with a checkpoint saved every 0.2 s,
# alternated, for each sampler; prints each pair's times, their ratio, the
# checkpoint's size, the resumed run's time from a complete checkpoint, and
# the steal ticks of /proc/stat before and after. Both runs print the same
# bytes (checked). Run from the repository after a release build, pinned:
#   taskset -c 12 bench/scaleup_checkpoint_cost.sh [build-dir] [repeats]
set -euo pipefail
build="${1:-build/release}"
repeats="${2:-3}"
work=$(mktemp -d)
trap 'rm -rf "${work}"' EXIT
grep -m1 "model name" /proc/cpuinfo
echo "affinity: $(taskset -pc $$ | sed 's/.*: //'), load: $(cut -d' ' -f1-3 /proc/loadavg), steal before: $(awk '/^cpu /{print $9}' /proc/stat) ticks"
sizes=$(python3 -c 'print(" ".join(str([2000, 5000, 10000, 3000, 8000, 1500, 20000, 4000, 6000, 2500, 12000, 7000][k] + 37 * k) for k in range(12)))')
python3 "$(dirname "$0")/simulate_scaleup_survey.py" "${work}" 1350 1 300 3000 ${sizes}
survey=(--responses "${work}/answers.csv" --known-populations "${work}/groups.csv" --population 1000000
        --hidden hidden --threads 1 --format json)
seconds() {
  local start stop
  start=$(date +%s.%N)
  "$@" > "${work}/out.json" 2> "${work}/err.txt"
  stop=$(date +%s.%N)
  echo "${stop} - ${start}" | bc -l
}
for run in "smc 2000" "prior 20000"; do
  set -- ${run}
  sampler=$1 candidates=$2
  args=("${survey[@]}" --sampler "${sampler}" --candidates "${candidates}")
  for ((i = 1; i <= repeats; i++)); do
    rm -f "${work}/run.ckpt"
    plain=$(seconds "${build}/app/netsize" "${args[@]}")
    cp "${work}/out.json" "${work}/plain.json"
    saved=$(seconds "${build}/app/netsize" "${args[@]}" --checkpoint "${work}/run.ckpt" --checkpoint-interval 0.2)
    cmp -s "${work}/plain.json" "${work}/out.json" || { echo "the checkpointed run printed other bytes"; exit 1; }
    resumed=$(seconds "${build}/app/netsize" "${args[@]}" --checkpoint "${work}/run.ckpt")
    cmp -s "${work}/plain.json" "${work}/out.json" || { echo "the resumed run printed other bytes"; exit 1; }
    printf '%s, %s candidates: %.2f s, with --checkpoint %.2f s (ratio %.3f), checkpoint %s bytes, resumed from it %.2f s\n' \
      "${sampler}" "${candidates}" "${plain}" "${saved}" "$(echo "${saved} / ${plain}" | bc -l)" \
      "$(stat -c %s "${work}/run.ckpt")" "${resumed}"
  done
done
echo "steal after: $(awk '/^cpu /{print $9}' /proc/stat) ticks"
