"""What estimate and calibrate return: numpy arrays, with pandas only on
request (to_pandas)."""

import warnings

import numpy as np


class Message(UserWarning):
    """What the command line writes to standard error for a run (a target
    error reached or not, a low effective sample size, respondents skipped)."""


def _made_with(asked, observed, respondents, candidates):
    source = "counts" if respondents is None else (
        f"respondents in {respondents['source']} ({respondents['answered']} answered, "
        f"{respondents['skipped']} skipped)")
    unit = "particles" if asked["sampler"] == "smc" else "candidates"
    return (f"survey {', '.join(str(c) for c in observed)} ({source}) within {asked['tolerance']}; "
            f"prior {asked['prior']}; weights {asked['weights']}; sampler {asked['sampler']}; "
            f"{candidates} {unit} of {asked['surveys']} surveys; seed {asked['seed']}")


class Result:
    """A posterior: bins (people known), shares (posterior mean shares),
    quantiles (bins x [5%, 50%, 95%], with a summary), the weighted table
    (index, weights, masses), log_evidence and its error, messages, report
    (what the command line prints) and settings (what was asked)."""

    def __init__(self, raw, asked):
        self.bins = raw["bins"]
        self.shares = raw["shares"]
        self.candidates = raw["candidates"]
        self.log_evidence = raw["log_evidence"]
        self.log_evidence_se = raw["log_evidence_se"]
        self.messages = list(raw["messages"])
        self.report = raw["report"]
        self.observed = raw["observed"]
        self.respondents = raw["respondents"]
        self.settings = asked
        self._summary = raw["summary"]
        self._table = raw["table"]
        # The fits of a tolerance range keep no table.
        self.index = None if self._table is None else self._table.index
        self.weights = None if self._table is None else self._table.weight
        self.masses = None if self._table is None else self._table.masses
        if self._summary is None:
            self.quantiles = None
        else:
            b = self._summary["bins"]
            self.quantiles = np.column_stack([b["share_q05"], b["share_q50"], b["share_q95"]])
        for line in self.messages:
            warnings.warn(line.rstrip("\n"), Message, stacklevel=3)

    def made_with(self):
        """One line that says how the result was made."""
        return _made_with(self.settings, self.observed, self.respondents, self.candidates)

    def summary(self):
        """The summary as a dict: "bins" (a numpy array per figure, in bin
        order) and "run" (the run's figures), named as in the command line's
        JSON output, with log_evidence and log_evidence_se."""
        if self._summary is None:
            raise ValueError("netsize: this result has no summary: netsize.estimate(..., summary=True) computes one")
        run = dict(self._summary["run"])
        run["log_evidence"] = self.log_evidence
        run["log_evidence_se"] = self.log_evidence_se
        return {"bins": {k: v.copy() for k, v in self._summary["bins"].items()}, "run": run}

    def to_pandas(self):
        """A DataFrame with a row per bin (indexed by people_known): the
        mean share and, with a summary, every bin figure."""
        import pandas as pd

        columns = {"mean_share": self.shares}
        if self._summary is not None:
            columns.update((k, v) for k, v in self._summary["bins"].items() if k not in ("people_known", "mean_share"))
        return pd.DataFrame(columns, index=pd.Index(self.bins, name="people_known"))

    def draws(self, n, seed=1):
        """n unweighted posterior draws by resampling the weighted table, a
        row each (n x bins); the same seed gives the same draws."""
        from ._options import whole_number

        if self._table is None:
            raise ValueError("netsize: this result keeps no table to draw from (the results of a tolerance range "
                             "keep none)")
        _, masses = self._table.draws(whole_number("n", n, 0), whole_number("seed", seed, 0, 2**64 - 1))
        return masses

    def __repr__(self):
        rows = "\n".join(f"  {int(b):>5}  {100 * s:5.1f}%" for b, s in zip(self.bins, self.shares))
        return f"netsize posterior: {self.made_with()}\n  people known  share\n{rows}"


class ToleranceRange:
    """A tolerance range on the same candidates: tolerances, results (a
    Result per tolerance, with its summary), shares (tolerances x bins),
    messages and report (what the command line prints for the range)."""

    def __init__(self, raw, asked):
        self.tolerances = raw["tolerances"]
        self.messages = list(raw["messages"])
        self.report = raw["report"]
        self.results = []
        for tolerance, posterior in zip(self.tolerances.tolist(), raw["posteriors"]):
            posterior = dict(posterior, messages=[])
            self.results.append(Result(posterior, dict(asked, tolerance=tolerance)))
        self.shares = np.vstack([r.shares for r in self.results])
        for line in self.messages:
            warnings.warn(line.rstrip("\n"), Message, stacklevel=3)

    def to_pandas(self):
        """A DataFrame with a row per tolerance and bin."""
        import pandas as pd

        frames = [r.to_pandas().assign(tolerance=t) for t, r in zip(self.tolerances.tolist(), self.results)]
        return pd.concat(frames).reset_index().set_index(["tolerance", "people_known"])

    def __repr__(self):
        return self.report


class Calibration:
    """A calibration report: verdict (pass, warn or fail), quantities (a
    dict per checked quantity: its rank histogram's bars, tests, coverage
    and verdict), report (what `netsize calibrate` prints)."""

    def __init__(self, raw, asked):
        self.replicates = raw["replicates"]
        self.ranks = raw["ranks"]
        self.without_weight = raw["without_weight"]
        self.verdict = raw["verdict"]
        self.report = raw["report"]
        self.quantities = raw["quantities"]
        self.settings = asked

    @property
    def bars(self):
        """The rank histograms, a row per quantity."""
        return np.vstack([q["bars"] for q in self.quantities])

    def to_pandas(self):
        """A DataFrame with a row per quantity (its histogram left out: see bars)."""
        import pandas as pd

        rows = [{k: v for k, v in q.items() if k != "bars"} for q in self.quantities]
        return pd.DataFrame(rows).set_index("quantity")

    def __repr__(self):
        return self.report


class ScaleUpResult:
    """The posterior of a scale-up survey: degrees (the grid's degree
    values) and shares (posterior mean share of each), average_degree and
    median_degree (dicts of mean, median, low and high: the 90% interval)
    with their prior's, the hidden groups' sizes (hidden()), the respondents'
    degrees (respondents()), the hold-out check (holdout()), log_evidence,
    effective_sample_size, messages, report (what the command line prints)
    and settings (what was asked)."""

    def __init__(self, raw, asked):
        self.degrees = raw["degrees"]
        self.shares = raw["shares"]
        for name in ("average_degree", "median_degree", "prior_average_degree", "prior_median_degree",
                     "known_population_degrees", "log_evidence", "effective_sample_size",
                     "likelihood_evaluations", "report"):
            setattr(self, name, raw[name])
        self.messages = list(raw["messages"])
        self.settings = asked
        self._hidden = raw["hidden"]
        self._respondents = raw["respondents"]
        self._holdout = raw["holdout"]
        self._checks = raw["checks"]
        for line in self.messages:
            warnings.warn(line.rstrip("\n"), Message, stacklevel=3)

    def hidden(self):
        """A DataFrame with a row per hidden group (indexed by name): the
        classic scale-up estimate and the posterior's mean, median and 90%
        interval (low, high) of its size."""
        import pandas as pd

        columns = ["scale_up_estimate", "mean", "median", "low", "high"]
        return pd.DataFrame([{c: h[c] for c in columns} for h in self._hidden], columns=columns,
                            index=pd.Index([h["name"] for h in self._hidden], name="name"))

    def respondents(self):
        """A DataFrame with a row per respondent (indexed by id): the
        posterior mean degree, its 90% interval and the known-population
        degree, as the command line's --respondents file."""
        import pandas as pd

        r = self._respondents
        return pd.DataFrame({k: v for k, v in r.items() if k != "id"}, index=pd.Index(r["id"], name="id"))

    def holdout(self):
        """With holdout=True, a DataFrame with a row per known group
        estimated from the others: its size, the classic estimate and the
        posterior mean."""
        import pandas as pd

        columns = ["known_size", "scale_up_estimate", "posterior_mean"]
        return pd.DataFrame([{c: h[c] for c in columns} for h in self._holdout], columns=columns,
                            index=pd.Index([h["name"] for h in self._holdout], name="name"))

    def summary(self):
        """The figures as a dict, named as in the command line's JSON output:
        the degrees' figures, the hidden groups, the predictive check per
        question (with summary=True) and the sampler's figures."""
        return {"average_degree": dict(self.average_degree), "median_degree": dict(self.median_degree),
                "prior_average_degree": dict(self.prior_average_degree),
                "prior_median_degree": dict(self.prior_median_degree),
                "known_population_degrees": dict(self.known_population_degrees),
                "hidden_populations": [dict(h) for h in self._hidden], "questions": [dict(c) for c in self._checks],
                "log_evidence": self.log_evidence, "effective_sample_size": self.effective_sample_size,
                "likelihood_evaluations": self.likelihood_evaluations}

    def to_pandas(self):
        """The degree distribution: a row per degree value with its posterior
        mean share."""
        import pandas as pd

        return pd.DataFrame({"share": self.shares}, index=pd.Index(self.degrees, name="degree"))

    def made_with(self):
        a = self.settings
        hidden = ", ".join(a["hidden"]) or "none"
        unit = "particles" if a["sampler"] == "smc" else "candidates"
        return (f"scale-up survey of {len(self._respondents['id'])} respondents in a population of "
                f"{a['population']}, hidden {hidden}; degrees {a['bins']}; prior "
                f"{a['prior']}; exact weights; sampler {a['sampler']}, {a['candidates']} {unit}; seed {a['seed']}")

    def __repr__(self):
        d = self.average_degree
        rows = "\n".join(f"  {h['name']}: {h['mean']:.0f} ({h['low']:.0f} to {h['high']:.0f})" for h in self._hidden)
        return (f"netsize scale-up posterior: {self.made_with()}\n  average degree {d['mean']:.1f} "
                f"({d['low']:.1f} to {d['high']:.1f})" + ("\n  hidden groups:\n" + rows if rows else ""))


class ScaleUpCalibration:
    """A scale-up calibration report: verdict, quantities (a dict per
    quantity: KS test, coverage of the 90% intervals and its band, verdict)
    and report (what `netsize calibrate` prints)."""

    def __init__(self, raw, asked):
        self.replicates = raw["replicates"]
        self.without_weight = raw["without_weight"]
        self.verdict = raw["verdict"]
        self.report = raw["report"]
        self.quantities = raw["quantities"]
        self.settings = asked

    def to_pandas(self):
        import pandas as pd

        return pd.DataFrame(self.quantities).set_index("quantity")

    def __repr__(self):
        return self.report
