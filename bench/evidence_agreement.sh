#!/usr/bin/env bash
# The log evidence of both samplers on three surveys, each sampled to a
# target error of 0.05 percentage points with exact weights, and their
# difference in units of the two standard errors combined. Run from the
# repository after a release build:
#   bench/evidence_agreement.sh [build-dir]
set -euo pipefail
build="${1:-build/release}"
surveys=("--observed 69,46,19,14 --tolerance 3" "--observed 20,15,8,5 --tolerance 1"
         "--observed 100,40,20,20 --tolerance 2")
for survey in "${surveys[@]}"; do
  line="${survey}:"
  for sampler in prior smc; do
    # shellcheck disable=SC2086
    figures=$("${build}/app/netsize" ${survey} --weights exact --sampler "${sampler}" --target-error 0.05 \
              --summary --format json 2>/dev/null |
              python3 -c 'import json,sys; s=json.load(sys.stdin)["summary"]; print(s["log_evidence"], s["log_evidence_se"])')
    line="${line} ${sampler} ${figures}"
  done
  echo "${line}" | awk '{n=NF; d=$(n-4)-$(n-1); se=sqrt($(n-3)^2+$n^2);
    printf "%s  difference %.4f = %.2f standard errors\n", $0, d, d/se}'
done
