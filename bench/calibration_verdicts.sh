#!/bin/sh
# How often calibrate's overall verdict passes: the false-alarm rate of a
# calibrated set-up over many seeds, and how often the miscalibrated set-ups
# fail. Prints one line per set-up: passes, warnings and failures.
#   bench/calibration_verdicts.sh [netsize] [seeds] [power seeds]
set -eu
netsize=${1:-build/release/app/netsize}
seeds=${2:-100}
power_seeds=${3:-10}
tally() {
  label=$1 n=$2
  shift 2
  pass=0 warn=0 fail=0
  seed=1
  while [ "$seed" -le "$n" ]; do
    verdict=$("$netsize" calibrate "$@" --seed "$seed" --format json | sed -n 's/^  "verdict": "\(.*\)"$/\1/p')
    eval "$verdict=\$((\$$verdict + 1))"
    seed=$((seed + 1))
  done
  echo "$label: $n seeds, pass $pass, warn $warn, fail $fail"
}
tally "calibrated (exact, tolerance 0, 20000 candidates, 1000 replicates)" "$seeds" \
  --weights exact --tolerance 0 --candidates 20000 --replicates 1000
tally "data prior dirichlet:0.7" "$power_seeds" --weights exact --tolerance 0 --candidates 20000 --replicates 1000 \
  --data-prior dirichlet:0.7
tally "tolerance 10, exact weights" "$power_seeds" --weights exact --tolerance 10 --candidates 20000 --replicates 1000
tally "200 candidates" "$power_seeds" --weights exact --tolerance 0 --candidates 200 --replicates 1000
tally "smc, 40 particles" "$power_seeds" --weights exact --tolerance 0 --sampler smc --candidates 40 --replicates 1000
