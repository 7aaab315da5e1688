#!/usr/bin/env bash
# Whether the Monte Carlo error a scale-up run prints for its average degree
# (summary.people_known_mean_mcse) covers: on a survey simulated from the
# model (300 respondents x 6 known groups and a hidden group), SEEDS runs of
# CANDIDATES particles each against a reference run of REFERENCE particles,
# z = (estimate - reference) / error per seed. Prints sd(z), the share of
# |z| <= 2 (a covering error has sd(z) near 1 and about 95% inside), the
# runs' median relative error and effective islands, and the reference's own
# error. JOBS runs that many seeds side by side (each on `threads`
# threads); REFERENCE_JSON reuses a reference run's JSON report (made with
# the same survey, which this script writes with a fixed seed) instead of
# running it again. Run from the repository after a release build:
#   SEEDS=40 CANDIDATES=8000 JOBS=3 bench/scaleup_error_sweep.sh [build-dir] [threads]
set -euo pipefail
build="${1:-build/release}"
threads="${2:-4}"
seeds="${SEEDS:-40}"
candidates="${CANDIDATES:-8000}"
reference="${REFERENCE:-400000}"
sampler="${SAMPLER:-smc}"
jobs="${JOBS:-1}"
work=$(mktemp -d)
trap 'rm -rf "${work}"' EXIT
grep -m1 "model name" /proc/cpuinfo
echo "steal before: $(awk '/^cpu /{print $9}' /proc/stat) ticks"
python3 "$(dirname "$0")/simulate_scaleup_survey.py" "${work}" 300 7 250 4000 20000 50000 10000 3000 8000 15000
run() {
  "${build}/app/netsize" --responses "${work}/answers.csv" --known-populations "${work}/groups.csv" \
    --population 1000000 --hidden hidden --threads "${threads}" --sampler "${sampler}" --format json "$@"
}
if [ -n "${REFERENCE_JSON:-}" ]; then
  cp "${REFERENCE_JSON}" "${work}/reference.json"
else
  run --seed 1000 --candidates "${reference}" > "${work}/reference.json"
fi
for seed in $(seq 1 "${seeds}"); do
  run --seed "${seed}" --candidates "${candidates}" > "${work}/run-${seed}.json" &
  while [ "$(jobs -rp | wc -l)" -ge "${jobs}" ]; do wait -n; done
done
wait
python3 - "${work}" "${seeds}" "${candidates}" "${reference}" "${sampler}" <<'PY'
import json, statistics, sys
work, seeds, candidates, reference, sampler = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
ref = json.load(open(f"{work}/reference.json"))["summary"]
z, rel, eff = [], [], []
for s in range(1, seeds + 1):
    r = json.load(open(f"{work}/run-{s}.json"))["summary"]
    z.append((r["people_known_mean"] - ref["people_known_mean"]) / r["people_known_mean_mcse"])
    rel.append(100 * r["people_known_mean_mcse"] / r["people_known_mean"])
    eff.append(r["effective_batches"])
inside = sum(abs(x) <= 2 for x in z) / len(z)
print(f"{sampler}, {seeds} seeds of {candidates} against {reference} (reference {ref['people_known_mean']:.3f} +- {ref['people_known_mean_mcse']:.3f}):")
print(f"  mean(z) {statistics.mean(z):+.3f}, sd(z) {statistics.stdev(z):.3f}, inside +-2 errors {100 * inside:.1f}%")
print(f"  median error {statistics.median(rel):.3f}% of the average degree, median effective batches {statistics.median(eff):.1f}")
PY
echo "steal after: $(awk '/^cpu /{print $9}' /proc/stat) ticks"
