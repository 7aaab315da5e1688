#!/usr/bin/env python3
"""Whether the summary's Monte Carlo errors cover: over many seeds, the
z-score (estimate - reference) / error of each figure against a reference
run many times larger, pooled over the bins, the error being the run's and
the reference's combined, sqrt(e^2 + e_ref^2) (the reference's is small
for most figures, not for the predictive p-value, whose picks do not grow
with the run). An honest error has sd(z) near 1 and about 95% of |z|
within 2.

  bench/error_coverage.py [--netsize PATH] [--seeds 40] [--first-seed 1] [--scale 200] [--references 1]
                          [--reference-file FILE] [--jobs 1] -- RUN OPTIONS

The reference runs take --scale times the run's --candidates and seeds
999999, 999998, ...; with several, the reference is their mean and its
error that of a mean (the predictive p-value's picks do not grow with the
run, so only more reference runs make its reference precise). The runs
take seeds --first-seed onwards, --jobs at a time. With --reference-file the
reference runs are read from FILE when it exists, else run and written
there, so several sweeps share one reference: one made with the prior
sampler serves the SMC sampler's runs of the same posterior. Run from the repository after a
release build, for example
  bench/error_coverage.py -- --weights exact --candidates 100000
  bench/error_coverage.py -- --weights exact --sampler smc --candidates 20000
The summary's figures in docs/statistics.md come from
  bench/error_coverage.py --seeds 100 --scale 40 --references 32 --reference-file ref.json \
      -- --weights exact --candidates 100000 --threads 1
  bench/error_coverage.py --references 32 --reference-file ref.json \
      -- --weights exact --sampler smc --candidates 2000 --threads 1   (and 20000)
"""
import argparse
import concurrent.futures
import json
import math
import os
import subprocess

FIGURES = [  # (label, estimate key, error key) of each bin
    ("bin mean", "mean_share", "share_mcse"),
    ("bin 5% quantile", "share_q05", "share_q05_mcse"),
    ("bin median", "share_q50", "share_q50_mcse"),
    ("bin 95% quantile", "share_q95", "share_q95_mcse"),
]
RUN_FIGURES = [  # (label, estimate key, error key) of the run
    ("average people known", "people_known_mean", "people_known_mcse"),
    ("predictive p-value", "predictive_p_value", "predictive_p_value_se"),
]


def run(netsize, options, candidates, seed):
    args = [netsize, *options, "--candidates", str(candidates), "--seed", str(seed), "--summary", "--format", "json"]
    return json.loads(subprocess.run(args, check=True, capture_output=True, text=True).stdout)


def average(docs):
    """The mean of several runs' figures, and the error of that mean: from
    their spread with several runs, else the run's own error."""
    if len(docs) == 1:
        return docs[0]
    k = len(docs)

    def mean_and_error(values, errors):
        m = sum(values) / k
        sd = math.sqrt(sum((v - m) ** 2 for v in values) / (k - 1))
        return m, sd / math.sqrt(k)

    out = json.loads(json.dumps(docs[0]))
    for label, estimate, error in FIGURES:
        for i, b in enumerate(out["bins"]):
            b[estimate], b[error] = mean_and_error([d["bins"][i][estimate] for d in docs], None)
    for label, estimate, error in RUN_FIGURES:
        out["summary"][estimate], out["summary"][error] = mean_and_error(
            [d["summary"][estimate] for d in docs], None)
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--netsize", default="build/release/app/netsize")
    parser.add_argument("--seeds", type=int, default=40)
    parser.add_argument("--scale", type=int, default=200)
    parser.add_argument("--references", type=int, default=1)
    parser.add_argument("--reference-file")
    parser.add_argument("--first-seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=1)
    parser.add_argument("--by-bin", action="store_true", help="also each bin's figures on their own")
    parser.add_argument("options", nargs="*")
    a = parser.parse_args()
    options = list(a.options)
    candidates = 100000
    if "--candidates" in options:
        i = options.index("--candidates")
        candidates = int(options[i + 1])
        del options[i : i + 2]
    if a.reference_file and os.path.exists(a.reference_file):
        with open(a.reference_file) as f:
            references = json.load(f)
        if len(references) != a.references:
            parser.error(f"{a.reference_file} holds {len(references)} reference runs, not --references {a.references}")
    else:
        with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
            references = list(pool.map(lambda k: run(a.netsize, options, candidates * a.scale, 999999 - k),
                                       range(a.references)))
        if a.reference_file:
            with open(a.reference_file, "w") as f:
                json.dump(references, f)
    reference = average(references)
    z = {label: [] for label, _, _ in FIGURES + RUN_FIGURES}
    seeds = range(a.first_seed, a.first_seed + a.seeds)
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        docs = list(pool.map(lambda seed: run(a.netsize, options, candidates, seed), seeds))
    for doc in docs:
        for label, estimate, error in FIGURES:
            for b, ref in zip(doc["bins"], reference["bins"]):
                if b[error]:
                    value = (b[estimate] - ref[estimate]) / math.hypot(b[error], ref[error] or 0)
                    z[label].append(value)
                    if a.by_bin:
                        z.setdefault(f"{label}, bin {b['people_known']}", []).append(value)
        for label, estimate, error in RUN_FIGURES:
            s, ref = doc["summary"], reference["summary"]
            if s.get(error):
                z[label].append((s[estimate] - ref[estimate]) / math.hypot(s[error], ref[error] or 0))
    print(f"runs: {' '.join(options)} --candidates {candidates}, seeds {seeds[0]}-{seeds[-1]}; "
          f"reference {len(references)} x {references[0]['summary']['candidates']} candidates")
    for label, values in z.items():
        if not values:
            continue
        n = len(values)
        mean = sum(values) / n
        sd = math.sqrt(sum((v - mean) ** 2 for v in values) / (n - 1))
        inside = sum(abs(v) <= 2 for v in values) / n
        print(f"{label:22s} n {n:4d}  mean(z) {mean:+.2f}  sd(z) {sd:.2f}  within 2 errors {100 * inside:.1f}%")


if __name__ == "__main__":
    main()
