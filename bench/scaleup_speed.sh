#!/usr/bin/env bash
# Times scale-up surveys simulated from the model (a log-normal degree
# around 300, a hidden group of 3000 in a population of 10^6): 1,350
# respondents x 12 known groups and 10,000 x 30, the default lognormal
# prior and the smc sampler, with the Monte Carlo error of the average
# degree as the spread of its posterior mean over seeds 1 to 5. Prints each
# time against its goal (2 s and 10 s on 15 threads) as a ratio, the peak
# memory, and the steal ticks of /proc/stat before and after. Run from the
# repository after a release build:
#   CANDIDATES=2000 bench/scaleup_speed.sh [build-dir] [threads]
set -euo pipefail
build="${1:-build/release}"
threads="${2:-15}"
work=$(mktemp -d)
trap 'rm -rf "${work}"' EXIT
grep -m1 "model name" /proc/cpuinfo
echo "cores: $(nproc), threads: ${threads}, load: $(cut -d' ' -f1-3 /proc/loadavg), steal before: $(awk '/^cpu /{print $9}' /proc/stat) ticks"
for shape in "1350 12 2" "10000 30 10"; do
  set -- ${shape}
  respondents=$1 questions=$2 goal=$3
  sizes=$(python3 -c 'import sys; K = int(sys.argv[1]); print(" ".join(str([2000, 5000, 10000, 3000, 8000, 1500, 20000, 4000, 6000, 2500, 12000, 7000][k % 12] + 37 * k) for k in range(K)))' "${questions}")
  python3 "$(dirname "$0")/simulate_scaleup_survey.py" "${work}" "${respondents}" 1 300 3000 ${sizes}
  means=()
  for seed in 1 2 3 4 5; do
    start=$(date +%s.%N)
    /usr/bin/time -f "%M" -o "${work}/rss" "${build}/app/netsize" --responses "${work}/answers.csv" \
      --known-populations "${work}/groups.csv" --population 1000000 --hidden hidden --threads "${threads}" \
      --seed "${seed}" --candidates "${CANDIDATES:-2000}" --format json > "${work}/out.json"
    stop=$(date +%s.%N)
    means+=("$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["summary"]["people_known_mean"])' "${work}/out.json")")
    printf '%s x %s seed %s: %.2f s (%.2f of the %s s goal), peak memory %s KiB\n' "${respondents}" "${questions}" \
      "${seed}" "$(echo "${stop} - ${start}" | bc -l)" "$(echo "(${stop} - ${start}) / ${goal}" | bc -l)" "${goal}" "$(cat "${work}/rss")"
  done
  python3 -c '
import statistics, sys
m = [float(x) for x in sys.argv[1:]]
print("  average degree over seeds: mean %.2f, sd %.3f = %.3f%% of it (goal 0.5%%)" % (statistics.mean(m), statistics.stdev(m), 100 * statistics.stdev(m) / statistics.mean(m)))
' "${means[@]}"
done
echo "steal after: $(awk '/^cpu /{print $9}' /proc/stat) ticks"
