"""A scale-up survey simulated from the model, for the benchmarks: R
respondents whose degrees are log-normal about MEDIAN (sd 0.6 in logs), each
answering Binomial(d, size / 10^6) for every known group and the hidden one.
Writes OUT/groups.csv and OUT/answers.csv (the hidden column is "hidden").

  python3 bench/simulate_scaleup_survey.py OUT R SEED MEDIAN HIDDEN SIZE...
"""
import math
import random
import sys

out, respondents, seed, median, hidden = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])
sizes = [int(s) for s in sys.argv[6:]]
rng = random.Random(seed)
N = 1_000_000


def binomial(n, p):
    u, q, y = rng.random(), (1 - p) ** n, 0
    c = q
    while u > c and y < n:
        q *= (n - y) / (y + 1) * p / (1 - p); y += 1; c += q
    return y


with open(out + "/groups.csv", "w") as f:
    f.write("name,size\n" + "".join(f"g{k},{s}\n" for k, s in enumerate(sizes)))
with open(out + "/answers.csv", "w") as f:
    f.write("id," + ",".join(f"g{k}" for k in range(len(sizes))) + ",hidden\n")
    for i in range(respondents):
        d = max(1, round(math.exp(rng.gauss(math.log(median), 0.6))))
        f.write(f"r{i}," + ",".join(str(binomial(d, s / N)) for s in sizes + [hidden]) + "\n")
