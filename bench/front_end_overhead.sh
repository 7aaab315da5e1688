#!/usr/bin/env bash
# Times one run through the command line, the Python module and the R
# package, alternated, and prints each front end's time over the command
# line's: what the bindings add (settings, callbacks, the results' copies)
# to the same library call. Run from the repository after a release build
# with the Python module and with the R package installed:
#   bench/front_end_overhead.sh [build-dir] [cores] [repeats]
set -euo pipefail
build="${1:-build/release}"
cores="${2:-0-3}"
repeats="${3:-5}"
threads=$(taskset -c "${cores}" nproc)
settings=(--candidates 20000 --surveys 10000 --threads "${threads}" --summary)
python=$(sed -n 's/^Python_EXECUTABLE:FILEPATH=//p' "${build}/CMakeCache.txt")
grep -m3 "model name\|cpu family\|model\s" /proc/cpuinfo
steal() { awk '/^cpu / {print $9}' /proc/stat; }
steal_before=$(steal)
seconds() {  # the wall time of a command, in seconds
  local start stop
  start=$(date +%s.%N)
  taskset -c "${cores}" "$@" >/dev/null
  stop=$(date +%s.%N)
  echo "${stop} - ${start}" | bc -l
}
cli=0 py=0 r=0
for _ in $(seq "${repeats}"); do
  cli=$(echo "${cli} + $(seconds "${build}/app/netsize" "${settings[@]}")" | bc -l)
  py=$(echo "${py} + $(seconds env PYTHONPATH="${build}/python" "${python}" -c \
    "import netsize; netsize.estimate(candidates=20000, surveys=10000, threads=${threads}, summary=True)")" | bc -l)
  r=$(echo "${r} + $(seconds Rscript -e \
    "suppressMessages(netsize::ns_estimate(candidates = 20000, surveys = 10000, threads = ${threads}, progress = FALSE))")" | bc -l)
done
printf 'cores %s, %d runs each: command line %.3f s a run; Python %.3f (x%.3f); R %.3f (x%.3f)\n' "${cores}" \
  "${repeats}" "$(echo "${cli} / ${repeats}" | bc -l)" "$(echo "${py} / ${repeats}" | bc -l)" \
  "$(echo "${py} / ${cli}" | bc -l)" "$(echo "${r} / ${repeats}" | bc -l)" "$(echo "${r} / ${cli}" | bc -l)"
echo "steal ticks during the runs: $(( $(steal) - steal_before ))"
