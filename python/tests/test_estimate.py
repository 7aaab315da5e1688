"""The module's numbers are the command line's, to the bit, for the same
settings, and its refusals are the command line's messages."""

import math

import numpy as np
import pandas as pd
import pytest

import netsize

# What the command line writes to standard error is not what these tests check.
pytestmark = pytest.mark.filterwarnings("ignore::netsize.Message")

RESPONDENTS = pd.DataFrame({"id": range(1, 13),
                            "matches": pd.array([0, 1, None, 2, 0, 7, 3, 0, 1, None, 4, 0], dtype="Int64")})

CASES = {
    "the reduced built-in run": (
        dict(candidates=320, surveys=1000),
        ["--candidates", "320", "--surveys", "1000"]),
    "exact weights, the smc sampler, a Dirichlet prior and a seed": (
        dict(observed=[60, 55, 20, 13], weights="exact", sampler="smc", prior="dirichlet:2", candidates=2000,
             seed=7, tolerance=1),
        ["--observed", "60,55,20,13", "--weights", "exact", "--sampler", "smc", "--prior", "dirichlet:2",
         "--candidates", "2000", "--seed", "7", "--tolerance", "1"]),
    "respondents' answers in five categories with other bins and chance": (
        dict(data=RESPONDENTS, column="matches", categories=5, match_probability=1 / 250, bins=[10, 100, 1000],
             candidates=640, surveys=500, seed=2, weights="exact"),
        ["--responses", "RESPONSES", "--responses-column", "matches", "--categories", "5", "--match-probability",
         "1/250", "--bins", "10,100,1000", "--candidates", "640", "--surveys", "500", "--seed", "2", "--weights",
         "exact"]),
}


def same(got, expected):
    """Equal to the bit; JSON's null is NaN."""
    if expected is None:
        return got is None or (isinstance(got, float) and math.isnan(got))
    return type(expected)(got) == expected


def assert_same_figures(fit, bins, summary):
    """Every figure of the JSON output's bins and summary, in fit."""
    mine = fit.summary()
    assert fit.bins.tolist() == [b["people_known"] for b in bins]
    # Every figure the library's summary has; the command line's JSON may
    # carry further ones the library does not have yet.
    for field in (f for f in bins[0] if f == "mean_share" or f in mine["bins"]):
        column = fit.shares if field == "mean_share" else mine["bins"][field]
        for got, want in zip(column.tolist(), (b[field] for b in bins)):
            assert same(got, want), (field, got, want)
    # (The library's summary has no "smc" figures of the sampler's islands yet.)
    for field, want in summary.items():
        if field in mine["run"]:
            assert same(mine["run"][field], want), (field, mine["run"][field], want)


@pytest.mark.parametrize("name", CASES)
def test_estimate_gives_the_command_lines_figures(name, program, tmp_path):
    options, cli = CASES[name]
    csv = tmp_path / "respondents.csv"
    RESPONDENTS.to_csv(csv, index=False, na_rep="NA")
    args = [str(csv) if a == "RESPONSES" else a for a in cli] + ["--summary"]
    expected = program.json(args)
    fit = netsize.estimate(threads=3, format="json", **options)
    assert_same_figures(fit, expected["bins"], expected["summary"])
    if "data" not in options:  # (the JSON names the respondents' file)
        assert fit.report == program([*args, "--format", "json"]).stdout
    frame = fit.to_pandas()
    assert frame.index.tolist() == fit.bins.tolist()
    assert frame["share_q95"].tolist() == fit.quantiles[:, 2].tolist()


def test_a_tolerance_range_gives_the_command_lines_figures_for_each_tolerance(program):
    cli = ["--tolerance", "0..2", "--weights", "exact", "--candidates", "640", "--surveys", "500"]
    expected = program.json(cli)
    tolerances = netsize.estimate(tolerance=range(0, 3), weights="exact", candidates=640, surveys=500)
    assert tolerances.tolerances.tolist() == [t["tolerance"] for t in expected["tolerances"]] == [0, 1, 2]
    assert tolerances.report == program(cli).stdout
    for result, want in zip(tolerances.results, expected["tolerances"]):
        assert_same_figures(result, want["bins"], want["summary"])
    assert tolerances.to_pandas().loc[(2, 256), "mean_share"] == tolerances.shares[2, 4]
    with pytest.raises(netsize.Error, match="consecutive whole numbers"):
        netsize.estimate(tolerance=[0, 2])


@pytest.mark.parametrize("options, cli", [
    (dict(candidates=0), ["--candidates", "0"]),
    (dict(prior="beta"), ["--prior", "beta"]),
    (dict(sampler="smc"), ["--sampler", "smc"]),
    (dict(observed=[3, 0, 0, 0], tolerance=-1), ["--observed", "3,0,0,0", "--tolerance", "-1"]),
    (dict(bins=[64, 32]), ["--bins", "64,32"]),
])
def test_a_refused_setting_raises_the_command_lines_message(options, cli, program):
    done = program(cli)
    with pytest.raises(netsize.Error) as refused:
        netsize.estimate(**options)
    assert str(refused.value) == done.stderr.rstrip("\n")
    assert refused.value.exit_status == done.returncode


@pytest.mark.parametrize("options, error, message", [
    (dict(candidates="many"), TypeError, "candidates = 'many': expected a whole number"),
    (dict(candidates=2.5), netsize.Error, "candidates = 2.5: expected a whole number"),
    (dict(seed=-1), netsize.Error, "seed = -1: expected a whole number from 0"),
    (dict(candidates=10, sruveys=10), TypeError, "unexpected option 'sruveys'"),
    (dict(observed=[1, 2], data={"a": [1]}), netsize.Error, "not both"),
    (dict(data={"a": [1], "b": [2]}), netsize.Error, "data has 2: a, b"),
    (dict(data={"a": ["x"]}), netsize.Error, "numbers of people known"),
    (dict(data={"m": [0, 1.5]}, candidates=10), netsize.Error, "respondent 2's answer 1.5"),
    (dict(known={"michael": 4.8e6}), netsize.Error, "needs data, known and population; data is not given"),
])
def test_arguments_netsize_cannot_use_are_refused(options, error, message):
    with pytest.raises(error, match=message):
        netsize.estimate(**options)


def test_answers_from_a_dict_with_missing_values_tabulate_as_the_data_frames():
    answers = {"matches": [0, 1, None, 2, 0, 7, 3, 0, 1, float("nan"), 4, 0]}
    with pytest.warns(netsize.Message, match="2 respondents skipped"):
        from_dict = netsize.estimate(answers, candidates=320, surveys=100, summary=False)
    with pytest.warns(netsize.Message):
        from_frame = netsize.estimate(RESPONDENTS, column="matches", candidates=320, surveys=100, summary=False)
    assert from_dict.observed.tolist() == [4, 2, 1, 3]
    assert from_dict.respondents["skipped"] == 2
    assert from_dict.shares.tolist() == from_frame.shares.tolist()


def test_draws_are_rows_of_the_table_that_follow_its_weights():
    fit = netsize.estimate(candidates=320, surveys=1000, weights="exact", summary=False)
    draws = fit.draws(20000, seed=1)
    assert draws.shape == (20000, len(fit.bins))
    # Every draw is a row of the table, and their mean is the weighted mean.
    rows = {tuple(row) for row in fit.masses.tolist()}
    assert all(tuple(d) in rows for d in draws[:500].tolist())
    np.testing.assert_allclose(draws.mean(axis=0), fit.shares, atol=0.01)
    np.testing.assert_array_equal(fit.draws(100, seed=1), draws[:100])
    assert not np.array_equal(fit.draws(100, seed=2), draws[:100])
    with pytest.raises(netsize.Error, match="n = -1"):
        fit.draws(-1)
    # The table is the result's own: its views cannot change what is drawn.
    with pytest.raises(ValueError, match="read-only"):
        fit.masses[0, 0] = 1


def test_summary_is_refused_when_not_computed():
    fit = netsize.estimate(candidates=320, surveys=100, summary=False)
    assert fit.quantiles is None
    with pytest.raises(ValueError, match="no summary"):
        fit.summary()
    assert list(fit.to_pandas().columns) == ["mean_share"]
    assert "320 candidates of 100 surveys; seed 0" in repr(fit)
