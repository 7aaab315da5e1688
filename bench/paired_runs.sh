#!/usr/bin/env bash
# Whole runs of two netsize executables with the same arguments, alternated
# on one pinned core, and the ratio of their median wall times: for a change
# whose effect is measured end to end (the exact weights, say) against the
# executable of an earlier revision built beside this one.
#   bench/paired_runs.sh OLD_EXECUTABLE NEW_EXECUTABLE CORE REPEATS [netsize arguments...]
# e.g. bench/paired_runs.sh /tmp/base/build/release/app/netsize build/release/app/netsize 14 7 --weights exact --threads 1
# Prints each pair's seconds, the medians and old / new, the processor, and
# the share of the machine's busy time the host took (steal) over the runs.
set -euo pipefail
old="$1"; new="$2"; core="$3"; repeats="$4"; shift 4
ticks() { awk '/^cpu /{print $2+$3+$4+$7+$8+$9, $9}' /proc/stat; }
seconds() {
  local start stop
  start=$(date +%s.%N)
  taskset -c "${core}" "$@" >/dev/null
  stop=$(date +%s.%N)
  echo "${stop} - ${start}" | bc -l
}
echo "processor: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2-), family $(grep -m1 'cpu family' /proc/cpuinfo | cut -d: -f2-), core ${core}"
echo "arguments: $*"
read -r busy0 steal0 < <(ticks)
olds=(); news=()
for ((i = 1; i <= repeats; i++)); do
  # Alternating which goes first evens out a drift of the machine.
  if ((i % 2)); then o=$(seconds "${old}" "$@"); n=$(seconds "${new}" "$@");
  else n=$(seconds "${new}" "$@"); o=$(seconds "${old}" "$@"); fi
  olds+=("${o}"); news+=("${n}")
  printf 'pair %d: old %.3f s, new %.3f s\n' "${i}" "${o}" "${n}"
done
read -r busy1 steal1 < <(ticks)
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
mo=$(median "${olds[@]}"); mn=$(median "${news[@]}")
printf 'median: old %.3f s, new %.3f s; old / new %.3f\n' "${mo}" "${mn}" "$(echo "${mo} / ${mn}" | bc -l)"
printf 'host steal: %d of %d busy ticks\n' "$((steal1 - steal0))" "$((busy1 - busy0))"
