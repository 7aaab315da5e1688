#!/usr/bin/env bash
# The predictive check's time for this build's bench and another's (today's
# main, say), alternated round by round, each round three checks of the same
# table (bench/predictive_check_bench.cpp): prints every round's fastest
# check, then the medians of those and their ratio, other over this. The
# checks must find the same figures to the last bit, which is checked too.
# Pinned to one core when threads is 1, else unpinned. The steal column of
# /proc/stat (time the machine's other guests took) is read before and after.
#   bench/predictive_check_compare.sh [this bench] [other bench] [rounds] [core] [threads] [candidates]
set -euo pipefail
new="${1:-build/release/bench/netsize_predictive_check_bench}"
old="${2:?give the other build of netsize_predictive_check_bench}"
rounds="${3:-3}"
core="${4:-12}"
threads="${5:-1}"
candidates="${6:-100000}"
steal() { awk '/^cpu / {print $9}' /proc/stat; }
grep -m1 "model name" /proc/cpuinfo
pin=()
where="unpinned"
if [ "${threads}" = 1 ]; then
  pin=(taskset -c "${core}")
  where="on core ${core}"
fi
echo "${rounds} rounds, ${threads} threads ${where}, ${candidates} candidates; NETSIZE_SIMD=${NETSIZE_SIMD:-automatic}"
echo "before: steal ${steal_before:=$(steal)}"
results=$(mktemp)
trap 'rm -f "${results}"' EXIT
for round in $(seq "${rounds}"); do
  order=("${new}" "${old}")
  if ((round % 2 == 0)); then order=("${old}" "${new}"); fi
  for build in "${order[@]}"; do
    output=$("${pin[@]}" "${build}" "${candidates}" "${threads}" | grep '^check:')
    fastest=$(awk '{print $2}' <<< "${output}" | sort -n | head -1)
    figures=$(sed 's/^check: [0-9.]* s//' <<< "${output}" | sort -u)
    if [ "$(wc -l <<< "${figures}")" != 1 ]; then echo "the checks of ${build} differ" >&2; exit 1; fi
    echo "round ${round}  ${build}  ${fastest} s"
    echo "${build} ${fastest} ${figures}" >> "${results}"
  done
done
echo "after: steal $(steal) (before ${steal_before})"
if [ "$(awk '{$1 = $2 = ""; print}' "${results}" | sort -u | wc -l)" != 1 ]; then
  echo "the two builds' figures differ" >&2
  exit 1
fi
median() { awk -v b="$1" '$1 == b {print $2}' "${results}" | sort -n | awk '{a[NR] = $1} END {print NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
new_median=$(median "${new}")
old_median=$(median "${old}")
awk -v n="${new_median}" -v o="${old_median}" \
  'BEGIN {printf "median: this %.3f s, other %.3f s, other / this %.2f (the same figures to the last bit)\n", n, o, o / n}'
