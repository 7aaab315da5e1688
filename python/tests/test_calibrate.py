import pytest

import netsize

ARGS = ["calibrate", "--replicates", "20", "--ranks", "19", "--candidates", "400", "--surveys", "200",
        "--weights", "exact", "--tolerance", "1"]


def test_calibrate_gives_the_command_lines_report(program):
    expected = program.json(ARGS)
    calibration = netsize.calibrate(replicates=20, ranks=19, candidates=400, surveys=200, weights="exact",
                                    tolerance=1)
    assert calibration.report == program(ARGS).stdout
    assert calibration.verdict == expected["verdict"]
    assert [q["quantity"] for q in calibration.quantities] == [q["quantity"] for q in expected["quantities"]]
    for got, want in zip(calibration.quantities, expected["quantities"]):
        assert got["bars"].tolist() == want["rank_bars"]
        assert [got["band_low"], got["band_high"]] == want["coverage_band"]
        for field in ("chi_square", "chi_square_p", "ks_statistic", "ks_p", "coverage", "verdict", "reasons"):
            assert got[field] == want[field], (got["quantity"], field)
    assert calibration.bars.tolist() == [q["rank_bars"] for q in expected["quantities"]]
    assert list(calibration.to_pandas().index) == [q["quantity"] for q in calibration.quantities]


def test_calibrate_refuses_the_command_lines_way(program):
    done = program(["calibrate", "--replicates", "0"])
    with pytest.raises(netsize.Error) as refused:
        netsize.calibrate(replicates=0)
    assert str(refused.value) == done.stderr.rstrip("\n")
