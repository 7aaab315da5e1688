"""Scale-up surveys: a data frame of answers gives the command line's
figures for the same table written to CSV, to the bit, and what the files
would be refused for is refused with the command line's line."""

import numpy as np
import pandas as pd
import pytest

import netsize

pytestmark = pytest.mark.filterwarnings("ignore::netsize.Message")

ANSWERS = pd.DataFrame({
    "person": [f"p{i:02d}" for i in range(1, 11)],
    "a": [4, 8, 2, 5, 10, 3, 6, 4, 1, 7],
    "b": pd.array([12, 20, 6, None, 25, 9, 14, 12, 4, 18], dtype="Int64"),
    "c": [2, 3, 1, 2, 6, 1, 3, 2, 0, 4],
    "h": [1, 0, 0, 2, 1, 0, np.nan, 1, 0, 1],
})
KNOWN = {"a": 20000, "b": 50000, "c": 10000}

CASES = {
    "smc with the holdout and the predictive check": (
        dict(candidates=600, holdout=True, summary=True),
        ["--candidates", "600", "--holdout", "--summary"]),
    "the prior sampler on its own grid, top-coded, with a seed": (
        dict(sampler="prior", candidates=3000, bins=[1, 10, 30, 100, 300, 1000, 3000], top_code=9, seed=4,
             summary=False),
        ["--sampler", "prior", "--candidates", "3000", "--bins", "1,10,30,100,300,1000,3000", "--top-code", "9",
         "--seed", "4"]),
}


@pytest.fixture()
def files(tmp_path):
    answers, groups = tmp_path / "answers.csv", tmp_path / "groups.csv"
    ANSWERS.to_csv(answers, index=False, na_rep="NA")
    pd.DataFrame({"name": list(KNOWN), "size": list(KNOWN.values())}).to_csv(groups, index=False)
    return ["--responses", str(answers), "--known-populations", str(groups), "--population", "1000000", "--hidden",
            "h"]


def interval(figures):
    return [figures["low"], figures["high"]]


@pytest.mark.parametrize("name", CASES)
def test_a_data_frame_gives_the_command_lines_figures(name, program, files, tmp_path):
    options, cli = CASES[name]
    respondents_file = tmp_path / "respondents.csv"
    expected = program.json([*files, *cli, "--respondents", str(respondents_file)])
    fit = netsize.estimate(ANSWERS, known=KNOWN, population=1_000_000, hidden="h", threads=2, **options)

    assert fit.degrees.tolist() == [d["degree"] for d in expected["degree_distribution"]]
    assert fit.shares.tolist() == [d["share"] for d in expected["degree_distribution"]]
    summary = expected["summary"]
    for quantity in ("average_degree", "median_degree", "prior_average_degree", "prior_median_degree"):
        mine = getattr(fit, quantity)
        assert [mine["mean"], mine["median"], *interval(mine)] == [
            summary[quantity]["mean"], summary[quantity]["median"], *summary[quantity]["interval_90"]], quantity
    assert fit.log_evidence == summary["log_evidence"]
    assert fit.effective_sample_size == summary["effective_sample_size"]
    assert fit.known_population_degrees == expected["known_population_degrees"]

    hidden = fit.hidden()
    [want] = expected["hidden_populations"]
    assert hidden.index.tolist() == [want["name"]]
    got = hidden.loc["h"]
    assert [got["scale_up_estimate"], got["mean"], got["median"], got["low"], got["high"]] == [
        want["scale_up_estimate"], want["posterior_mean"], want["posterior_median"], *want["interval_90"]]

    # The respondents file prints each figure so that it reads back to its bits.
    written = pd.read_csv(respondents_file, dtype={"person": str}, float_precision="round_trip")
    mine = fit.respondents()
    assert mine.index.tolist() == written["person"].tolist()
    for column in ("posterior_mean_degree", "interval_90_low", "interval_90_high", "known_population_degree"):
        assert mine[column].tolist() == written[column].tolist(), column

    if options.get("holdout"):
        assert fit.holdout().reset_index().to_dict("records") == expected["holdout"]
    if options["summary"]:
        assert [(q["name"], q["p_value"]) for q in fit.summary()["questions"]] == [
            (q["name"], q["predictive_check"]["p_value"]) for q in expected["questions"]]
    assert fit.to_pandas()["share"].tolist() == fit.shares.tolist()
    assert f"10 respondents in a population of 1000000, hidden h; degrees {fit.settings['bins']}" in repr(fit)


def test_known_sizes_come_as_a_dict_a_series_or_a_frame_and_ids_from_any_column():
    base = netsize.estimate(ANSWERS, known=KNOWN, population=1_000_000, hidden=["h"], candidates=300, summary=False)
    frame = pd.DataFrame({"name": list(KNOWN), "size": list(KNOWN.values())})
    as_dict_of_arrays = {k: ANSWERS[k].to_numpy(dtype=float, na_value=np.nan) for k in ANSWERS if k != "person"}
    for known, data in ((pd.Series(KNOWN), ANSWERS), (frame, ANSWERS), (KNOWN, as_dict_of_arrays)):
        fit = netsize.estimate(data, known=known, population=1e6, hidden="h", candidates=300, summary=False)
        assert fit.shares.tolist() == base.shares.tolist()
    # Without an id column, respondents are numbered from 1.
    assert fit.respondents().index.tolist() == [str(i) for i in range(1, 11)]
    assert base.respondents().index[0] == "p01"


def test_calibration_is_the_command_lines_report(program, tmp_path):
    # Named as the library names the data frame and the sizes.
    ANSWERS.to_csv(tmp_path / "data", index=False, na_rep="NA")
    pd.Series(KNOWN, name="size").rename_axis("name").to_csv(tmp_path / "known")
    done = program(["calibrate", "--replicates", "5", "--responses", "data", "--known-populations", "known",
                    "--population", "1000000", "--hidden", "h", "--candidates", "300"], cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    report = netsize.calibrate(ANSWERS, known=KNOWN, population=1_000_000, hidden="h", replicates=5, candidates=300)
    assert report.report == done.stdout
    assert report.to_pandas().index.tolist() == ["average degree", "size of h"]


@pytest.mark.parametrize("change, option", [
    (dict(known=dict(KNOWN, d=300)), None),                      # a known group that is no column
    (dict(hidden="a"), ["--hidden", "a"]),                       # a hidden group of known size
    (dict(data=ANSWERS.assign(c=[2, 3, 1.5, 2, 6, 1, 3, 2, 0, 4])), None),  # a fractional answer
    (dict(data=ANSWERS.assign(h=["1", "0", "some", "2", "1", "0", "", "1", "0", "1"])), None),  # not a number
    (dict(population=0), ["--population", "0"]),
    (dict(bins="5..2:3"), ["--bins", "5..2:3"]),
])
def test_what_the_files_would_be_refused_for_is_refused_with_their_line(change, option, program, tmp_path):
    args = dict(data=ANSWERS, known=KNOWN, population=1_000_000, hidden="h", candidates=300)
    args.update(change)
    pd.DataFrame(args["data"]).to_csv(tmp_path / "data", index=False, na_rep="NA")
    known = args["known"]
    pd.DataFrame({"name": list(known), "size": list(known.values())}).to_csv(tmp_path / "known", index=False)
    cli = ["--responses", "data", "--known-populations", "known", "--population", "1000000", "--hidden", "h"]
    if option is not None:
        at = cli.index(option[0]) + 1 if option[0] in cli else None
        if at is None:
            cli += option
        else:
            cli[at] = option[1]
    done = program([*cli, "--candidates", "300"], cwd=tmp_path)
    assert done.returncode != 0
    with pytest.raises(netsize.Error) as refused:
        netsize.estimate(**args)
    assert str(refused.value) + "\n" == done.stderr
    assert refused.value.exit_status == done.returncode
