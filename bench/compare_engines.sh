#!/usr/bin/env bash
# Times the straightforward model against the fast engine on the same
# reduced run and prints their ratio, then the default run's wall time and
# peak memory. Run from the repository after a release build:
#   bench/compare_engines.sh [build-dir]
set -euo pipefail
build="${1:-build/release}"
echo "cores: $(nproc)"
# The known-answer reduced run, whose few milliseconds the fast engine
# spends largely on starting threads, then one large enough to show the
# engines' throughput on every thread, and one on a single thread: on a
# shared host a loaded machine slows the vector kernel more than the
# straightforward model's scalar code.
"${build}/bench/netsize_engine_ratio" 320 1000
"${build}/bench/netsize_engine_ratio" 3200 2000
"${build}/bench/netsize_engine_ratio" 320 2000 1
start=$(date +%s.%N)
peak_kb=$( { /usr/bin/env time -f '%M' "${build}/app/netsize" >/dev/null; } 2>&1 | tail -n 1 ) || {
  # Without GNU time, report the wall time alone.
  peak_kb="?"; "${build}/app/netsize" >/dev/null; }
stop=$(date +%s.%N)
printf 'default run: %.2f s wall, peak memory %s KB\n' "$(echo "$stop - $start" | bc -l)" "${peak_kb}"
