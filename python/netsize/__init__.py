"""netsize: how the number of people a person knows is spread over a
population, from survey answers ("how many of the people you know share
your birthday?").

    import netsize
    fit = netsize.estimate(candidates=320, surveys=1000)   # the built-in survey
    fit.shares                # each bin's posterior mean share (numpy)
    fit.to_pandas()           # a row per bin, with the summary's columns
    fit.draws(1000)           # unweighted posterior draws, a row each

    fit = netsize.estimate(df, column="matches", weights="exact", sampler="smc")
    report = netsize.calibrate(weights="exact", tolerance=0, candidates=20000)

    fit = netsize.estimate(answers, known={"nurses": 20000, "teachers": 50000}, population=1_000_000,
                           hidden="pwid")     # a scale-up survey: a column per group
    fit.hidden()              # each hidden group's size: classic estimate, posterior mean and 90% interval
    fit.respondents()         # each respondent's degree

Every option of the command line is an argument of the same name (with _
for -) and default; a value netsize does not accept raises netsize.Error
with the command line's one-line message. The numbers are the command
line's, to the bit, for the same settings and seed.
"""

from ._netsize import Error, __version__
from ._options import run_settings
from ._results import Calibration, Message, Result, ScaleUpCalibration, ScaleUpResult, ToleranceRange
from . import _netsize, _options

__all__ = ["estimate", "calibrate", "Result", "ToleranceRange", "Calibration", "ScaleUpResult", "ScaleUpCalibration",
           "Error", "Message", "__version__"]


def _is_scale_up(known, population, hidden):
    return known is not None or population is not None or hidden is not None


def estimate(data=None, observed=None, known=None, population=None, hidden=None, *, column=None, categories=4,
             match_probability=1 / 365, progress=False, **options):
    """The posterior of a survey.

    data: the respondents, a pandas DataFrame or a dict of arrays with a
    column per question (NaN or None for no answer), the answers' column
    named by `column` unless there is only one; observed: the survey's
    counts instead (respondents with 0, 1, ... and the last "that many or
    more"); neither: the built-in survey.

    options: tolerance=3 (or a range of tolerances, range(0, 5), compared
    on the same candidates: then a ToleranceRange), candidates=100000,
    surveys=10000, seed=0, threads=None (every processor), bins=(16, ...,
    2048), prior="uniform", weights="simulated", sampler="prior",
    target_error=None, max_candidates=None, summary=True,
    format="markdown" (of report). progress: True for a line on standard
    error, or a function of (done, total).

    Stops on KeyboardInterrupt (Ctrl-C) within about a second.
    """
    if _is_scale_up(known, population, hidden):
        _no_one_question_arguments(column, categories, match_probability)
        settings, asked = _options.scale_up_settings(data, observed, known, population, hidden, options,
                                                     summary_default=True)
        raw = _netsize.estimate_scale_up(settings, _progress_function(progress, "runs"))
        return ScaleUpResult(raw, asked)
    settings, asked, last_tolerance = run_settings(data, observed, known, population, hidden, column, categories,
                                                   match_probability, options, summary_default=True)
    on_progress = _progress_function(progress, _unit(settings))
    if last_tolerance is not None:
        return ToleranceRange(_netsize.estimate_tolerances(settings, last_tolerance, on_progress), asked)
    settings.keep_table = True
    return Result(_netsize.estimate(settings, on_progress), asked)


def calibrate(data=None, observed=None, known=None, population=None, hidden=None, *, column=None, categories=4,
              match_probability=1 / 365, replicates=None, ranks=99, data_prior=None, progress=False, **options):
    """Simulation-based calibration of the run the settings describe, as
    `netsize calibrate`: replicates truths drawn from data_prior (the run's
    prior when None), a survey simulated from each and estimated, and the
    truths' ranks among `ranks` posterior draws tested for uniformity.
    The survey (data or observed) gives the simulated surveys their size
    and categories. For a scale-up survey (known, population, hidden as in
    estimate), replicates=50 tables like data's: a ScaleUpCalibration."""
    if _is_scale_up(known, population, hidden):
        _no_one_question_arguments(column, categories, match_probability)
        if ranks != 99 or data_prior is not None:
            raise TypeError("netsize: ranks and data_prior are not options of a scale-up survey's calibration")
        settings, asked = _options.scale_up_settings(data, observed, known, population, hidden, options,
                                                     summary_default=False)
        count = _options.whole_number("replicates", 50 if replicates is None else replicates)
        raw = _netsize.calibrate_scale_up(settings, count, _progress_function(progress, "runs"))
        return ScaleUpCalibration(raw, asked)
    if replicates is None:
        replicates = 200
    settings, asked, last_tolerance = run_settings(data, observed, known, population, hidden, column, categories,
                                                   match_probability, options, summary_default=False)
    if last_tolerance is not None:
        raise _options.refusal(f"netsize: tolerance = {options['tolerance']!r}: expected a single tolerance with "
                               "calibrate")
    calibration = _netsize.CalibrationSettings()
    from ._options import whole_number
    calibration.replicates = whole_number("replicates", replicates)
    calibration.ranks = whole_number("ranks", ranks)
    if data_prior is not None:
        if not isinstance(data_prior, str):
            raise TypeError(f"netsize: data_prior = {data_prior!r}: expected a prior's name, as prior takes it")
        calibration.data_prior = data_prior
    raw = _netsize.calibrate(settings, calibration, _progress_function(progress, "replicates"))
    return Calibration(raw, asked)


def _no_one_question_arguments(column, categories, match_probability):
    """A scale-up survey's columns are named by known and hidden, its chances
    are the groups' sizes over the population."""
    for name, value, default in (("column", column, None), ("categories", categories, 4),
                                 ("match_probability", match_probability, 1 / 365)):
        if value != default:
            raise TypeError(f"netsize: {name} is not an argument of a scale-up survey (known, population, hidden)")


def _unit(settings):
    return "particles" if settings.sampler == "smc" else "candidates"


def _progress_function(progress, unit):
    if callable(progress):
        return progress
    if progress is False or progress is None:
        return None
    if progress is not True:
        raise TypeError(f"netsize: progress = {progress!r}: expected True, False or a function of (done, total)")
    import sys
    import time

    last = [0.0]

    def show(done, total):
        now = time.monotonic()
        if done < total and now - last[0] < 1:
            return
        last[0] = now
        percent = int(100 * done / total) if total > 0 else 0
        sys.stderr.write(f"\rnetsize: {done} of {total} {unit} ({percent}%)" + ("\n" if done >= total else ""))
        sys.stderr.flush()

    return show
