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


# A scale-up survey's run options, as keywords.
SCALE_UP_OPTIONS = ("bins", "prior", "sampler", "candidates", "seed", "threads", "summary", "holdout", "format",
                    "top_code", "id_column")


def _scale_up_column(name, values):
    """One column of the respondents' table: counts (NaN for no answer) when
    every value is a number or missing, else its values as text (ids, or
    answers the library refuses by name)."""
    import numpy as np

    try:
        if hasattr(values, "to_numpy"):
            counts = values.to_numpy(dtype=float, na_value=np.nan)
        else:
            counts = np.asarray([np.nan if v is None else v for v in values], dtype=float)
        return _netsize.ScaleUpColumn(name, counts, [])
    except (TypeError, ValueError):
        pass

    def text(v):
        if v is None or (isinstance(v, float) and math.isnan(v)):
            return ""
        try:
            import pandas as pd
            if v is pd.NA:
                return ""
        except ImportError:
            pass
        return str(v)

    labels = [text(v) for v in (values.tolist() if hasattr(values, "tolist") else values)]
    return _netsize.ScaleUpColumn(name, [], labels)


def _known_sizes(known):
    """The known groups' (name, size) pairs from a dict, a pandas Series
    indexed by name, or a DataFrame with columns name and size."""
    if hasattr(known, "columns"):
        if not {"name", "size"} <= set(known.columns):
            raise refusal(f"netsize: known: expected a DataFrame with columns name and size (it has "
                          f"{', '.join(map(str, known.columns))})")
        pairs = zip(known["name"].tolist(), known["size"].tolist())
    elif hasattr(known, "items"):
        pairs = known.items()
    else:
        raise TypeError(f"netsize: known of type {type(known).__name__}: expected a dict or pandas Series of group "
                        "sizes by name, or a DataFrame with columns name and size")
    return [(str(name), _number("known", size)) for name, size in pairs]


def scale_up_settings(data, observed, known, population, hidden, options, summary_default):
    """The library's ScaleUpSettings for a scale-up survey's arguments, and
    what was asked."""
    unknown = sorted(set(options) - set(SCALE_UP_OPTIONS))
    if unknown:
        raise TypeError(f"netsize: unexpected option {unknown[0]!r} for a scale-up survey; the options are "
                        f"{', '.join(SCALE_UP_OPTIONS)}")
    if observed is not None:
        raise refusal("netsize: observed and known: a scale-up survey's answers are data, a column per question, "
                      "not observed counts")
    missing = [name for name, value in (("data", data), ("known", known), ("population", population))
               if value is None]
    if missing:
        raise refusal(f"netsize: a scale-up survey needs data, known and population; {missing[0]} is not given")
    names, get = _columns(data)
    columns = [_scale_up_column(name, get(name)) for name in names]
    if hidden is None:
        hidden = []
    elif isinstance(hidden, str):
        hidden = [hidden]
    hidden = [_text("hidden", h) for h in hidden]
    o = dict(options)
    o.setdefault("summary", summary_default)
    top_code = o.get("top_code")
    s = _netsize.ScaleUpSettings()
    s.set_survey(columns, _known_sizes(known), whole_number("population", population),
                 hidden, None if top_code is None else whole_number("top_code", top_code),
                 "" if o.get("id_column") is None else _text("id_column", o["id_column"]))
    if "bins" in o:
        bins = o["bins"]
        s.bins = bins if isinstance(bins, str) else ",".join(str(whole_number("bins", b)) for b in bins)
    for name in ("prior", "sampler", "format"):
        if name in o:
            setattr(s, name, _text(name, o[name]))
    if "candidates" in o:
        s.candidates = whole_number("candidates", o["candidates"])
    if "seed" in o:
        s.seed = whole_number("seed", o["seed"], 0, 2**64 - 1)
    if o.get("threads") is not None:
        s.threads = whole_number("threads", o["threads"], 0, 2**32 - 1)
    for name in ("summary", "holdout"):
        value = o.get(name, False)
        if not isinstance(value, bool):
            raise TypeError(f"netsize: {name} = {value!r}: expected True or False")
        setattr(s, name, value)
    asked = {"population": population, "hidden": hidden, "top_code": top_code, "bins": s.bins or "1..10000:64",
             "prior": s.prior, "sampler": s.sampler, "candidates": s.candidates, "seed": s.seed,
             "summary": s.summary, "holdout": s.holdout, "format": s.format}
    return s, asked
