#!/usr/bin/env bash
# Times the samplers to the same Monte Carlo error (--target-error, 0.05
# points unless given) with exact weights at tolerance 3, side by side in
# one run, alternated and repeated, and checks each against a long
# reference run. Run from the repository after a release build:
#   bench/sampler_target.sh [build-dir] [old-netsize] [repeats]
#
# 1. The built-in survey on 1, 2, 5 and 15 threads (pinned to cores 13,
#    13-14, 10-14 and 0-14): the prior sampler, the SMC sampler, and the SMC
#    sampler of old-netsize (another build, say main's) when given.
# 2. The tenfold and hundredfold surveys (--observed 690,460,190,140 and
#    6900,4600,1900,1400) with the SMC sampler on 15 threads.
# Each line gives the median wall time of the repeats; the steal column of
# /proc/stat is printed before and after, for a shared machine's load.
#
# The reference for the built-in survey: 10^8 candidates from the prior with
# exact weights (seeds 1 to 10 of 10^7 each, combined by their total
# weights), every bin's Monte Carlo error below 0.008 percentage points; log
# evidence -8.2209 +- 0.0006.
set -euo pipefail
build="${1:-build/release}"
old="${2:-}"
repeats="${3:-3}"
target="${NETSIZE_TARGET_ERROR:-0.05}"
reference="7.2288 8.3923 10.9430 15.9486 21.6837 22.7149 9.7177 3.3711"
grep -m3 "model name\|cpu family\|model\s" /proc/cpuinfo | tr -s '\t ' ' ' | paste -sd ';'
echo "load: $(cut -d' ' -f1-3 /proc/loadavg); steal before: $(awk '/^cpu /{print $9}' /proc/stat) ticks"

# run <label> <cores> <netsize> <args...>: one timed run; prints seconds and
# the distance from the reference (built-in survey only) to the log.
log=$(mktemp)
trap 'rm -f "${log}"' EXIT
timed() {
  local cores="$1" binary="$2"
  shift 2
  local start stop
  start=$(date +%s.%N)
  taskset -c "${cores}" "${binary}" --weights exact --target-error "${target}" --summary --format json "$@" \
    >"${log}.out" 2>"${log}.err" || true
  stop=$(date +%s.%N)
  echo "${stop} - ${start}" | bc -l
}
figures() {
  python3 -c '
import json, sys
doc = json.load(open(sys.argv[1]))
s = doc["summary"]
worst = max(100 * b["share_mcse"] for b in doc["bins"])
line = "largest MC error %.3f points, log evidence %.3f +- %.3f, %d entries" % (worst, s["log_evidence"], s["log_evidence_se"], s["candidates"])
if sys.argv[2]:
    ref = [float(x) for x in sys.argv[2].split()]
    line += ", largest distance from the reference %.3f points" % max(abs(100 * b["mean_share"] - r) for b, r in zip(doc["bins"], ref))
print(line)' "${log}.out" "$1" 2>/dev/null || echo "no result: $(tail -c 300 "${log}.err")"
}
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

for threads in 1 2 5 15; do
  case "${threads}" in 1) cores=13 ;; 2) cores=13-14 ;; 5) cores=10-14 ;; 15) cores=0-14 ;; esac
  declare -A times=()
  declare -A last=()
  for ((r = 0; r < repeats; ++r)); do
    for variant in prior smc old-smc; do
      case "${variant}" in
        prior) binary="${build}/app/netsize" sampler=prior ;;
        smc) binary="${build}/app/netsize" sampler=smc ;;
        old-smc) [ -n "${old}" ] || continue; binary="${old}" sampler=smc ;;
      esac
      times[${variant}]+="$(timed "${cores}" "${binary}" --sampler "${sampler}" --threads "${threads}") "
      last[${variant}]=$(figures "${reference}")
    done
  done
  for variant in prior smc old-smc; do
    [ -n "${times[${variant}]:-}" ] || continue
    printf 'built-in survey, %2d threads, %-7s %6.2f s (median of %d); %s\n' "${threads}" "${variant}:" \
      "$(echo "${times[${variant}]}" | tr ' ' '\n' | grep . | median)" "${repeats}" "${last[${variant}]}"
  done
  printf '  prior / smc: %.2f\n' "$(echo "$(echo "${times[prior]}" | tr ' ' '\n' | grep . | median) / $(echo "${times[smc]}" | tr ' ' '\n' | grep . | median)" | bc -l)"
  unset times last
done
for observed in 690,460,190,140 6900,4600,1900,1400; do
  all=""
  for ((r = 0; r < repeats; ++r)); do
    all+="$(timed 0-14 "${build}/app/netsize" --sampler smc --threads 15 --observed "${observed}") "
  done
  printf 'survey %s, 15 threads, smc: %.2f s (median of %d); %s\n' "${observed}" \
    "$(echo "${all}" | tr ' ' '\n' | grep . | median)" "${repeats}" "$(figures "")"
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg); steal after: $(awk '/^cpu /{print $9}' /proc/stat) ticks"
