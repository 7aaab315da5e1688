#!/usr/bin/env bash
# Checks that the SMC sampler's reported Monte Carlo errors cover: over many
# seeds, z = (estimate - reference) / reported error for every bin's
# posterior mean share and for the log evidence, with sd(z) (near 1 when
# the errors are honest) and the share of |z| <= 2 (about 95%). Run from the
# repository after a release build:
#   bench/smc_error_sweep.sh [build-dir] [seeds] [particles...]
# (NETSIZE_SWEEP_FIRST_SEED sets the first seed, 1 by default;
# NETSIZE_SWEEP_JOBS the runs at once, 6 by default.)
#
# The reference is the built-in survey within 3 with exact weights from 10^8
# prior candidates (seeds 1 to 10 of 10^7 each, combined by their total
# weights): every bin's Monte Carlo error below 0.008 percentage points, the
# log evidence -8.2209 +- 0.0006, both far below the errors checked here.
# The quantiles' and the predictive p-value's errors are checked by
# bench/error_coverage.py, against a reference of prior-sampler runs.
set -euo pipefail
build="${1:-build/release}"
seeds="${2:-40}"
shift 2 || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(2000 20000)
reference="7.2288 8.3923 10.9430 15.9486 21.6837 22.7149 9.7177 3.3711"
reference_log_evidence=-8.2209
jobs="${NETSIZE_SWEEP_JOBS:-6}"
first="${NETSIZE_SWEEP_FIRST_SEED:-1}"
out=$(mktemp -d)
trap 'rm -rf "${out}"' EXIT
echo "steal before: $(awk '/^cpu /{print $9}' /proc/stat) ticks"
for n in "${sizes[@]}"; do
  seq "${first}" $((first + seeds - 1)) | xargs -P "${jobs}" -I{} sh -c \
    "'${build}/app/netsize' --weights exact --sampler smc --candidates ${n} --seed {} --threads 1 \
       --summary --format json > '${out}/${n}-{}.json' 2>/dev/null"
  python3 - "${out}" "${n}" "${seeds}" "${reference}" "${reference_log_evidence}" "${first}" <<'PY'
import json, statistics, sys
out, n, seeds, ref, ref_le = sys.argv[1], sys.argv[2], int(sys.argv[3]), [float(x) for x in sys.argv[4].split()], float(sys.argv[5])
first = int(sys.argv[6])
z_bins, z_evidence, islands = [], [], 0
for s in range(first, first + seeds):
    doc = json.load(open(f"{out}/{n}-{s}.json"))
    islands = doc["summary"]["smc"]["islands"]
    for b, r in zip(doc["bins"], ref):
        z_bins.append((100 * b["mean_share"] - r) / (100 * b["share_mcse"]))
    z_evidence.append((doc["summary"]["log_evidence"] - ref_le) / doc["summary"]["log_evidence_se"])
def line(name, z):
    inside = sum(1 for v in z if abs(v) <= 2) / len(z)
    return f"  {name}: sd(z) {statistics.pstdev(z):.3f}, mean(z) {statistics.mean(z):+.3f}, within +-2 errors {100 * inside:.1f}% of {len(z)}"
print(f"{n} particles ({islands} islands), seeds {first} to {first + seeds - 1}")
print(line("bin means", z_bins))
print(line("log evidence", z_evidence))
PY
done
echo "steal after: $(awk '/^cpu /{print $9}' /proc/stat) ticks"
