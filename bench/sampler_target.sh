#!/usr/bin/env bash
# Times the samplers to the same Monte Carlo error (--target-error, 0.05
# points unless given) with exact weights at tolerance 3, side by side in
# one run, alternated and repeated, and checks each against a long
# reference run. Run from the repository after a release build:
#   bench/sampler_target.sh [build-dir] [old-netsize] [repeats]
#
# 1. The built-in survey on 1, 2, 5 and 15 threads (pinned to cores 12,
#    11-12, 10-14 and 0-14): the prior sampler, the SMC sampler, and the SMC
#    sampler of old-netsize (another build, say main's) when given.
# 2. The tenfold and hundredfold surveys (--observed 690,460,190,140 and
#    6900,4600,1900,1400) with the SMC sampler on 15 threads, and
#    old-netsize's beside it when given.
# Each line gives the median wall time and the median CPU time (user and
# system) of the repeats, with the ratios of the medians; the steal column
# of /proc/stat is printed before and after, for a shared machine's load.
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

# timed <variant> <cores> <netsize> <args...>: one timed run; prints its wall
# seconds, adds its CPU seconds to the variant's file, and leaves its output
# in the log for figures.
log=$(mktemp)
trap 'rm -f "${log}" "${log}".*' EXIT
timed() {
  local variant="$1" cores="$2" binary="$3"
  shift 3
  /usr/bin/time -o "${log}.time" -f '%e %U %S' taskset -c "${cores}" "${binary}" --weights exact \
    --target-error "${target}" --summary --format json "$@" >"${log}.out" 2>"${log}.err" || true
  awk '{print $2 + $3}' "${log}.time" >>"${log}.cpu-${variant}"
  awk '{print $1}' "${log}.time"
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
med() { echo "$1" | tr ' ' '\n' | grep . | median; }
cpu_of() { median <"${log}.cpu-$1"; }
ratio() { echo "$1 / $2" | bc -l; }

# side_by_side <label> <cores> <variants> <args...>: the variants alternated,
# repeats times each, then a line per variant and the ratios.
side_by_side() {
  local label="$1" cores="$2" variants="$3"
  shift 3
  declare -A times=()
  declare -A last=()
  rm -f "${log}".cpu-*
  for ((r = 0; r < repeats; ++r)); do
    for variant in ${variants}; do
      case "${variant}" in
        prior) binary="${build}/app/netsize" sampler=prior ;;
        smc) binary="${build}/app/netsize" sampler=smc ;;
        old-smc) [ -n "${old}" ] || continue; binary="${old}" sampler=smc ;;
      esac
      times[${variant}]+="$(timed "${variant}" "${cores}" "${binary}" --sampler "${sampler}" "$@") "
      last[${variant}]=$(figures "${reference_of_run}")
    done
  done
  for variant in ${variants}; do
    [ -n "${times[${variant}]:-}" ] || continue
    printf '%s, %-8s %6.2f s, %6.2f CPU s (medians of %d); %s\n' "${label}" "${variant}:" \
      "$(med "${times[${variant}]}")" "$(cpu_of "${variant}")" "${repeats}" "${last[${variant}]}"
  done
  local line="  "
  [ -z "${times[prior]:-}" ] || line+="$(printf 'prior / smc: %.2f; ' "$(ratio "$(med "${times[prior]}")" "$(med "${times[smc]}")")")"
  [ -z "${times[old-smc]:-}" ] || line+="$(printf 'old-smc / smc: %.2f wall, %.2f CPU' \
    "$(ratio "$(med "${times[old-smc]}")" "$(med "${times[smc]}")")" "$(ratio "$(cpu_of old-smc)" "$(cpu_of smc)")")"
  echo "${line}"
}

reference_of_run="${reference}"
for threads in 1 2 5 15; do
  case "${threads}" in 1) cores=12 ;; 2) cores=11-12 ;; 5) cores=10-14 ;; 15) cores=0-14 ;; esac
  side_by_side "$(printf 'built-in survey, %2d threads' "${threads}")" "${cores}" "prior smc old-smc" --threads "${threads}"
done
reference_of_run=""
for observed in 690,460,190,140 6900,4600,1900,1400; do
  side_by_side "survey ${observed}, 15 threads" 0-14 "smc old-smc" --threads 15 --observed "${observed}"
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg); steal after: $(awk '/^cpu /{print $9}' /proc/stat) ticks"
