#!/usr/bin/env bash
# The scale-up prior sampler shared between MPI ranks against an earlier
# revision's MPI build: whole runs of both on 1, 2 and 3 ranks, one thread
# per rank and each rank pinned to its own core, alternated, with their
# median wall times, old / new, and the speed-up of 2 and 3 ranks over one.
# Both must print the same report. A survey simulated from the model,
# RESPONDENTS x KNOWN_GROUPS (1,350 x 12 unless set; up to 12 groups).
#   [RESPONDENTS=R KNOWN_GROUPS=K] bench/mpi_scaleup_prior.sh OLD_MPI_NETSIZE NEW_MPI_NETSIZE [CORES] [REPEATS] [CANDIDATES]
# e.g. bench/mpi_scaleup_prior.sh /tmp/base/build/mpi/app/netsize build/mpi/app/netsize 11,12,13 3 40000
# What every rank still does alone bounds the speed-up: MPI's start (about
# 0.6 s here) and the figures of every candidate (about 15 us each).
# Prints the processor, each core's busy share over the runs (another
# job's load on a rank's core slows the whole run) and the host's steal.
set -euo pipefail
old="$1"; new="$2"; cores="${3:-11,12,13}"; repeats="${4:-3}"; candidates="${5:-30000}"
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
work=$(mktemp -d)
trap 'rm -rf "${work}"' EXIT
respondents="${RESPONDENTS:-1350}"; groups="${KNOWN_GROUPS:-12}"
sizes=$(python3 -c 'import sys; print(" ".join(str([2000, 5000, 10000, 3000, 8000, 1500, 20000, 4000, 6000, 2500, 12000, 7000][k] + 37 * k) for k in range(int(sys.argv[1]))))' "${groups}")
python3 "$(dirname "$0")/simulate_scaleup_survey.py" "${work}" "${respondents}" 1 300 3000 ${sizes}
run=(--responses "${work}/answers.csv" --known-populations "${work}/groups.csv" --population 1000000
     --hidden hidden --sampler prior --candidates "${candidates}" --threads 1)
IFS=, read -r -a core_list <<< "${cores}"
core_ticks() {  # busy and all ticks of each core in the list
  for c in "${core_list[@]}"; do awk -v c="cpu${c}" '$1 == c {print $2+$3+$4+$7+$8+$9, $2+$3+$4+$5+$6+$7+$8+$9}' /proc/stat; done
}
steal() { awk '/^cpu /{print $9}' /proc/stat; }
# Rank r runs on the r-th core of the list (mpirun's own --cpu-set leaves
# the ranks unbound on this machine).
cat > "${work}/pinned" <<'SH'
#!/bin/sh
exec taskset -c "$(echo "${PIN_CORES}" | cut -d, -f$((OMPI_COMM_WORLD_RANK + 1)))" "$@"
SH
chmod +x "${work}/pinned"
seconds() {  # EXECUTABLE RANKS
  local start stop
  start=$(date +%s.%N)
  mpirun -np "$2" -x PIN_CORES="${cores}" "${work}/pinned" "$1" "${run[@]}" > "${work}/out.md" 2>/dev/null
  stop=$(date +%s.%N)
  echo "${stop} - ${start}" | bc -l
}
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
echo "processor: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2-), family $(grep -m1 'cpu family' /proc/cpuinfo | cut -d: -f2-), model $(grep -m1 'model\s*:' /proc/cpuinfo | cut -d: -f2-)"
echo "cores ${cores}; ${candidates} candidates, ${respondents} respondents x ${groups} groups, one thread per rank"
mpirun -np 1 "${old}" "${run[@]}" > "${work}/old.md" 2>/dev/null
mpirun -np 3 --oversubscribe "${new}" "${run[@]}" > "${work}/new.md" 2>/dev/null
cmp "${work}/old.md" "${work}/new.md" && echo "the same report from both"
mapfile -t ticks0 < <(core_ticks)
steal0=$(steal)
declare -A medians
for ranks in 1 2 3; do
  olds=(); news=()
  for ((i = 1; i <= repeats; i++)); do
    if ((i % 2)); then o=$(seconds "${old}" "${ranks}"); n=$(seconds "${new}" "${ranks}");
    else n=$(seconds "${new}" "${ranks}"); o=$(seconds "${old}" "${ranks}"); fi
    olds+=("${o}"); news+=("${n}")
    printf '%d ranks, pair %d: old %.3f s, new %.3f s\n' "${ranks}" "${i}" "${o}" "${n}"
  done
  mo=$(median "${olds[@]}"); mn=$(median "${news[@]}")
  medians[${ranks}]=${mn}
  printf '%d ranks: median old %.3f s, new %.3f s; old / new %.2f; new on 1 rank / new on %d ranks %.2f\n' \
    "${ranks}" "${mo}" "${mn}" "$(echo "${mo} / ${mn}" | bc -l)" "${ranks}" "$(echo "${medians[1]} / ${mn}" | bc -l)"
done
mapfile -t ticks1 < <(core_ticks)
for k in "${!core_list[@]}"; do
  read -r b0 a0 <<< "${ticks0[$k]}"; read -r b1 a1 <<< "${ticks1[$k]}"
  printf 'core %s busy %.0f%% of the benchmark' "${core_list[$k]}" "$(echo "100 * (${b1} - ${b0}) / (${a1} - ${a0})" | bc -l)"
  echo
done
echo "host steal: $(( $(steal) - steal0 )) ticks"
