#!/usr/bin/env bash
# Times the two samplers to the same Monte Carlo error on the built-in
# survey with exact weights at tolerance 3, and checks each against a long
# reference run. Run from the repository after a release build:
#   bench/sampler_target.sh [build-dir] [target-error]
#
# The reference: 10^8 candidates from the prior with exact weights (seeds 1
# to 10 of 10^7 each, combined by their total weights), every bin's Monte
# Carlo error below 0.008 percentage points; log evidence -8.2209 ± 0.0006.
set -euo pipefail
build="${1:-build/release}"
target="${2:-0.05}"
reference="7.2288 8.3923 10.9430 15.9486 21.6837 22.7149 9.7177 3.3711"
echo "cores: $(nproc), steal before: $(awk '/^cpu /{print $9}' /proc/stat) ticks"
for sampler in prior smc; do
  start=$(date +%s.%N)
  out=$("${build}/app/netsize" --weights exact --sampler "${sampler}" --target-error "${target}" \
        --summary --format json 2>/tmp/netsize-sampler-target.err)
  stop=$(date +%s.%N)
  seconds=$(echo "$stop - $start" | bc -l)
  printf '%s: %.2f s wall; %s\n' "${sampler}" "${seconds}" "$(cat /tmp/netsize-sampler-target.err)"
  echo "${out}" | python3 -c '
import json, sys
doc = json.load(sys.stdin)
ref = [float(x) for x in sys.argv[1].split()]
worst = 0
for b, r in zip(doc["bins"], ref):
    worst = max(worst, abs(100 * b["mean_share"] - r))
s = doc["summary"]
print("  largest distance from the reference %.3f points; largest MC error %.3f points; log evidence %.4f +- %.4f"
      % (worst, 100 * max(b["share_mcse"] for b in doc["bins"]), s["log_evidence"], s["log_evidence_se"]))
' "${reference}"
  eval "seconds_${sampler}=${seconds}"
done
printf 'prior / smc wall time: %.2f\n' "$(echo "${seconds_prior} / ${seconds_smc}" | bc -l)"
echo "steal after: $(awk '/^cpu /{print $9}' /proc/stat) ticks"
