#!/usr/bin/env bash
# Times scale-up surveys simulated from the model (a log-normal degree
# around 300, a hidden group of 3000 in a population of 10^6): 1,350
# respondents x 12 known groups and 10,000 x 30, the default lognormal
# prior and the smc sampler with --target-error 0.5 (a Monte Carlo error
# of 0.5% of the average degree, the error the run prints, which counts
# only once the islands' evidence is even). Runs an older build (OLD) and
# this one (NEW) in turn, ROUNDS times each, on CORES with 15 threads, and
# prints each run's time, the medians against the goals (2 s and 10 s) and
# against each other, the peak memory, the load average, and the steal
# ticks of /proc/stat before and after. Both builds must print the same
# figures (the reports are compared without their settings), unless
# SAME_FIGURES=0, for builds whose sampler differs on purpose: then each
# run's average degree, its Monte Carlo error, the particles the target
# took and the islands' effective number are printed instead. From the
# repository after release builds:
#   ROUNDS=3 CORES=0-14 bench/scaleup_speed.sh OLD-build-dir [NEW-build-dir]
set -euo pipefail
old="$1"
new="${2:-build/release}"
rounds="${ROUNDS:-3}"
cores="${CORES:-0-14}"
target="${TARGET:-0.5}"
same_figures="${SAME_FIGURES:-1}"
work=$(mktemp -d)
trap 'rm -rf "${work}"' EXIT
grep -m1 "model name" /proc/cpuinfo
grep -m1 "cpu family" /proc/cpuinfo
echo "cores ${cores} of $(nproc), 15 threads, --target-error ${target}, ${rounds} rounds alternated"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg), steal before: $(awk '/^cpu /{print $9}' /proc/stat) ticks"
for shape in "1350 12 2" "10000 30 10"; do
  set -- ${shape}
  respondents=$1 questions=$2 goal=$3
  sizes=$(python3 -c 'import sys; K = int(sys.argv[1]); print(" ".join(str([2000, 5000, 10000, 3000, 8000, 1500, 20000, 4000, 6000, 2500, 12000, 7000][k % 12] + 37 * k) for k in range(K)))' "${questions}")
  python3 "$(dirname "$0")/simulate_scaleup_survey.py" "${work}" "${respondents}" 1 300 3000 ${sizes}
  for round in $(seq 1 "${rounds}"); do
    for which in old new; do
      build=${old}; [ "${which}" = new ] && build=${new}
      start=$(date +%s.%N)
      status=0
      /usr/bin/time -f "%M" -o "${work}/rss" taskset -c "${cores}" "${build}/app/netsize" --responses "${work}/answers.csv" \
        --known-populations "${work}/groups.csv" --population 1000000 --hidden hidden --threads 15 \
        --seed "${round}" --target-error "${target}" --format json > "${work}/${which}.json" 2> "${work}/${which}.err" || status=$?
      stop=$(date +%s.%N)
      echo "$(echo "${stop} - ${start}" | bc -l)" >> "${work}/${which}-${respondents}.times"
      printf '%s x %s seed %s %s: %.2f s, status %s, peak memory %s KiB: %s\n' "${respondents}" "${questions}" "${round}" \
        "${which}" "$(echo "${stop} - ${start}" | bc -l)" "${status}" "$(cat "${work}/rss")" "$(head -c 200 "${work}/${which}.err" | tr '\n' ' ')"
    done
    python3 - "${work}/old.json" "${work}/new.json" "${same_figures}" <<'PY'
import json, sys
a, b = (json.load(open(p)) for p in sys.argv[1:3])
if sys.argv[3] == "0":
    for which, d in (("old", a), ("new", b)):
        s = d["summary"]
        print(f"  {which}: average degree {s['people_known_mean']:.3f} +- {s['people_known_mean_mcse']:.4f} "
              f"({100 * s['people_known_mean_mcse'] / s['people_known_mean']:.3f}%), {d['settings']['candidates']} "
              f"particles, effective islands {s['effective_batches']:.1f} of {s['monte_carlo_batches']}")
    sys.exit(0)
for d in (a, b):
    d.pop("settings", None)
if a != b:
    sys.exit("the two builds' figures differ")
PY
  done
  python3 - "${work}/old-${respondents}.times" "${work}/new-${respondents}.times" "${goal}" <<'PY'
import statistics, sys
old, new = ([float(x) for x in open(p)] for p in sys.argv[1:3])
goal = float(sys.argv[3])
mo, mn = statistics.median(old), statistics.median(new)
print(f"  medians: old {mo:.2f} s ({mo / goal:.2f} of the {goal:g} s goal), new {mn:.2f} s ({mn / goal:.2f} of it); new / old {mn / mo:.2f}")
PY
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg), steal after: $(awk '/^cpu /{print $9}' /proc/stat) ticks"
