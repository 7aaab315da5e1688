"""The arguments' types and shapes, checked before the library sees them;
the library checks their values, with the command line's messages."""

import math
import numbers

from . import _netsize

# Each run option, as a keyword, with what the library's Settings calls it.
_RUN_OPTIONS = ("tolerance", "candidates", "surveys", "seed", "threads", "bins", "prior", "weights", "sampler",
                "target_error", "max_candidates", "summary", "format")

_INT64_MAX = 2**63 - 1


def refusal(message, status=64):
    error = _netsize.Error(message)
    error.exit_status = status
    return error


def whole_number(name, value, low=-_INT64_MAX - 1, high=_INT64_MAX):
    """value as an int: an integer, or a float with a whole value."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"netsize: {name} = {value!r}: expected a whole number")
    if isinstance(value, numbers.Integral):
        number = int(value)
    elif math.isfinite(value) and float(value).is_integer():
        number = int(value)
    else:
        raise refusal(f"netsize: {name} = {value!r}: expected a whole number")
    if not low <= number <= high:
        raise refusal(f"netsize: {name} = {value!r}: expected a whole number from {low} to {high}")
    return number


def _number(name, value):
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"netsize: {name} = {value!r}: expected a number")
    return float(value)


def _text(name, value):
    if not isinstance(value, str):
        raise TypeError(f"netsize: {name} = {value!r}: expected a string")
    return value


def _columns(data):
    """The column names of a DataFrame or a mapping of arrays."""
    if hasattr(data, "columns"):
        return [str(c) for c in data.columns], lambda name: data[name]
    if hasattr(data, "keys"):
        return [str(k) for k in data.keys()], lambda name: data[name]
    raise TypeError(f"netsize: data of type {type(data).__name__}: expected a pandas DataFrame or a dict of arrays, "
                    "a column per question")


def _answers(data, column):
    """One question's answers as floats, NaN for no answer."""
    import numpy as np

    names, get = _columns(data)
    if column is None:
        if len(names) != 1:
            raise refusal(f"netsize: column = None: expected the name of the column that holds the answers "
                          f"(data has {len(names)}: {', '.join(names)})")
        column_name = names[0]
    else:
        column_name = _text("column", column)
        if column_name not in names:
            raise refusal(f"netsize: column = {column!r}: expected one of data's columns: {', '.join(names)}")
    values = get(column_name)
    try:
        if hasattr(values, "to_numpy"):
            answers = values.to_numpy(dtype=float, na_value=np.nan)
        else:
            answers = np.asarray([np.nan if v is None else v for v in values], dtype=float)
    except (TypeError, ValueError):
        raise refusal(f"netsize: column {column_name!r}: expected numbers of people known (NaN or None for no "
                      "answer)", 65) from None
    return answers, column_name


def run_settings(data, observed, known, population, hidden, column, categories, match_probability, options,
                 summary_default):
    """The library's Settings for the arguments, what was asked (for the
    result to say how it was made), and the last tolerance of a range (None
    for a single tolerance)."""
    unknown = sorted(set(options) - set(_RUN_OPTIONS))
    if unknown:
        raise TypeError(f"netsize: unexpected option {unknown[0]!r}; the options are {', '.join(_RUN_OPTIONS)}")
    given = [name for name, value in (("known", known), ("population", population), ("hidden", hidden))
             if value is not None]
    if given:
        raise NotImplementedError(
            f"netsize: {', '.join(given)}: scale-up surveys (known and hidden group sizes) are not available yet in "
            "this version of netsize; give a survey's counts (observed) or its respondents' answers (data)")
    if data is not None and observed is not None:
        raise refusal("netsize: data and observed: expected either respondents' answers (data) or counts "
                      "(observed), not both")
    s = _netsize.Settings()
    if data is not None:
        answers, column_name = _answers(data, column)
        s.survey = _netsize.survey_from_answers(answers, whole_number("categories", categories), "data")
        if column is not None:
            _netsize.set_column(s.survey, column_name)
    elif observed is not None:
        if column is not None:
            raise refusal(f"netsize: column = {column!r}: expected a column of data, which is not given")
        survey = _netsize.Survey()
        survey.counts = [whole_number("observed", c) for c in observed]
        s.survey = survey
    survey = s.survey
    survey.match_probability = _number("match_probability", match_probability)
    s.survey = survey
    o = dict(options)
    o.setdefault("summary", summary_default)
    last_tolerance = None
    if "tolerance" in o:
        tolerance = o["tolerance"]
        if isinstance(tolerance, (range, list, tuple)):
            values = [whole_number("tolerance", t) for t in tolerance]
            if len(values) < 2 or any(b - a != 1 for a, b in zip(values, values[1:])):
                raise refusal(f"netsize: tolerance = {tolerance!r}: expected a whole number, or a range of "
                              "consecutive whole numbers such as range(0, 5)")
            s.tolerance, last_tolerance = values[0], values[-1]
        else:
            s.tolerance = whole_number("tolerance", tolerance)
    for name in ("candidates", "surveys"):
        if name in o:
            setattr(s, name, whole_number(name, o[name]))
    if "seed" in o:
        s.seed = whole_number("seed", o["seed"], 0, 2**64 - 1)
    if o.get("threads") is not None:
        s.threads = whole_number("threads", o["threads"], 0, 2**32 - 1)
    if "bins" in o:
        s.bins = [whole_number("bins", b) for b in o["bins"]]
    for name in ("prior", "weights", "sampler", "format"):
        if name in o:
            setattr(s, name, _text(name, o[name]))
    if o.get("target_error") is not None:
        s.target_error = _number("target_error", o["target_error"])
    if o.get("max_candidates") is not None:
        s.max_candidates = whole_number("max_candidates", o["max_candidates"])
    if not isinstance(o["summary"], bool):
        raise TypeError(f"netsize: summary = {o['summary']!r}: expected True or False")
    s.summary = o["summary"]
    asked = {name: getattr(s, name) for name in _RUN_OPTIONS if name not in ("threads",)}
    asked["bins"] = list(s.bins)
    asked["match_probability"] = survey.match_probability
    return s, asked, last_tolerance
