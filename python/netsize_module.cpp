// The Python module's bindings (netsize._netsize): the library's settings
// and results as Python objects, numbers as numpy arrays that own their
// buffers. The pure-Python layer (netsize/__init__.py) turns data frames
// into answers and results into pandas, so this module needs numpy only.
//
// A run releases the GIL while the library works on its threads; the
// library calls back on this thread about every 50 ms, and each call takes
// the GIL to look for a signal (Ctrl-C), so that KeyboardInterrupt stops
// the run within a second.
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "netsize/netsize.h"

namespace py = pybind11;
namespace api = netsize::api;

namespace {

// A numpy array that owns values (moved in) through a capsule; shape as
// given, or one dimension.
template <typename T>
py::array_t<T> ownedArray(std::vector<T>&& values, std::vector<py::ssize_t> shape = {}) {
  // The vector moves to the heap so that its buffer outlives this call. The capsule, passed below
  // as the array's base, keeps pybind11 from copying the data and deletes the vector when the last
  // array that refers to it is gone.
  auto* owned = new std::vector<T>(std::move(values));
  py::capsule free_when_done(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  // The length is read from owned because values was moved from above; 13 values give the shape
  // (13,).
  if (shape.empty()) shape = {static_cast<py::ssize_t>(owned->size())};
  return py::array_t<T>(shape, owned->data(), free_when_done);
}

template <typename T>
py::array_t<T> copiedArray(const std::vector<T>& values) {
  return ownedArray(std::vector<T>(values));
}

// Row-major rows x columns.
py::array_t<double> matrixArray(std::vector<double>&& values, int columns) {
  // 12 values in 3 columns make 4 rows. Zero columns give an array of no rows instead of a
  // division by zero. The values can move as they are, since numpy's default order is row by row
  // too.
  const auto rows = columns > 0 ? static_cast<py::ssize_t>(values.size() / static_cast<std::size_t>(columns)) : 0;
  return ownedArray(std::move(values), {rows, static_cast<py::ssize_t>(columns)});
}

// Python's side of a run: the caller's progress function and the signal
// check, each under the GIL. A Python exception (KeyboardInterrupt from
// Ctrl-C, or one the progress function raised) stops the run and is raised
// again once the library has returned.
class PythonSide {
 public:
  explicit PythonSide(py::object on_progress) : on_progress_(std::move(on_progress)) {}

  // Both functions hold a pointer to this object, so it must stay in place and outlive the
  // callbacks it hands out. They run while runWithoutGil has released the GIL, hence each takes it
  // before it touches Python or pending_.
  api::Callbacks callbacks() {
    api::Callbacks c;
    c.should_stop = [this] {
      py::gil_scoped_acquire gil;
      // PyErr_CheckSignals returns nonzero once a signal handler has raised. The emplaced
      // error_already_set then fetches that error out of the interpreter, so it waits in pending_
      // and not as Python's current error. With something pending, signals are not checked again
      // and the answer stays true.
      if (!pending_ && PyErr_CheckSignals() != 0) pending_.emplace();
      return pending_.has_value();
    };
    if (!on_progress_.is_none()) {
      c.on_progress = [this](std::int64_t done, std::int64_t total) {
        py::gil_scoped_acquire gil;
        // The caller's function is not called again after an exception: the run is already due to
        // stop, and the first exception is the one to raise.
        if (pending_) return;
        try {
          on_progress_(done, total);
        } catch (py::error_already_set& e) {
          // Kept instead of thrown through the library's frames; the next should_stop returns true
          // because of it.
          pending_.emplace(std::move(e));
        }
      };
    }
    return c;
  }

  // After the library returned or threw (with the GIL held): the exception
  // that stopped it, if any.
  void raisePending() {
    if (pending_) {
      // Moved out and cleared before the throw, because the throw unwinds runWithoutGil and runs
      // the destructor, which then finds nothing left to release.
      py::error_already_set e = std::move(*pending_);
      pending_.reset();
      throw e;
    }
  }

  ~PythonSide() {
    // Released with the GIL held, as an exception object must be.
    if (pending_) {
      // Something can still be pending here when the library threw an exception other than
      // Cancelled, since runWithoutGil then skips raisePending. Taking the GIL while this thread
      // already holds it does no harm.
      py::gil_scoped_acquire gil;
      pending_.reset();
    }
  }

 private:
  py::object on_progress_;
  // The first Python exception of the run, from a signal or from the progress function; while it
  // is set, should_stop returns true and progress is no longer reported.
  std::optional<py::error_already_set> pending_;
};

// Runs the library call without the GIL, then raises what stopped it.
template <typename Call>
auto runWithoutGil(py::object on_progress, const Call& call) -> decltype(call(api::Callbacks{})) {
  PythonSide side(std::move(on_progress));
  const api::Callbacks callbacks = side.callbacks();
  // Optional because the value is made inside the try block and used after it; the result type
  // then needs no default constructor.
  std::optional<decltype(call(callbacks))> result;
  try {
    // no_gil ends with the try block, so the GIL is held again by the time a handler or
    // raisePending touches Python objects. call itself runs without it and must leave Python
    // alone.
    py::gil_scoped_release no_gil;
    result.emplace(call(callbacks));
  } catch (const api::Cancelled&) {
    // The Python exception behind the cancellation takes the place of Cancelled; if none is
    // pending, raisePending returns and Cancelled goes on to the caller.
    side.raisePending();
    throw;
  }
  // A run can finish although an exception is pending, for example when the progress function
  // raised in the last call. The exception is then raised and the result dropped.
  side.raisePending();
  return std::move(*result);
}

// Each bin's figures, named as in the JSON output's "bins".
using BinFigure = std::pair<const char*, double api::BinSummary::*>;
// Each key goes with the member it reads, so that binSummaryDict needs one loop for them all. Only
// double members fit the pair's type: people_known is an integer and is handled apart. The R
// bindings list the same figures in binsSummaryOf, so a new one needs an entry in both.
constexpr BinFigure kBinFigures[] = {
    {"mean_share", &api::BinSummary::mean_share},         {"share_q05", &api::BinSummary::share_q05},
    {"share_q50", &api::BinSummary::share_q50},           {"share_q95", &api::BinSummary::share_q95},
    {"share_mcse", &api::BinSummary::share_mcse},         {"share_sd", &api::BinSummary::share_sd},
    {"share_q05_mcse", &api::BinSummary::share_q05_mcse}, {"share_q50_mcse", &api::BinSummary::share_q50_mcse},
    {"share_q95_mcse", &api::BinSummary::share_q95_mcse}, {"prior_mean_share", &api::BinSummary::prior_mean_share},
    {"prior_share_q05", &api::BinSummary::prior_share_q05}, {"prior_share_q95", &api::BinSummary::prior_share_q95},
    {"contraction", &api::BinSummary::contraction}};

py::dict binSummaryDict(const std::vector<api::BinSummary>& bins) {
  py::dict d;
  std::vector<std::int64_t> people;
  for (const api::BinSummary& b : bins) people.push_back(b.people_known);
  d["people_known"] = ownedArray(std::move(people));
  for (const auto& [name, field] : kBinFigures) {
    std::vector<double> values;
    for (const api::BinSummary& b : bins) values.push_back(b.*field);
    d[name] = ownedArray(std::move(values));
  }
  return d;
}

py::dict runSummaryDict(const api::RunSummary& r) {
  py::dict d;
  d["candidates"] = r.candidates;
  d["positive_candidates"] = r.positive_candidates;
  d["total_weight"] = r.total_weight;
  d["acceptance_rate"] = r.acceptance_rate;
  d["effective_sample_size"] = r.effective_sample_size;
  d["effective_sample_size_from_batches"] = r.effective_sample_size_from_batches;
  d["batches"] = r.batches;
  d["people_known_mean"] = r.people_known_mean;
  d["people_known_q05"] = r.people_known_q05;
  d["people_known_q50"] = r.people_known_q50;
  d["people_known_q95"] = r.people_known_q95;
  d["people_known_mcse"] = r.people_known_mcse;
  d["median_people_known_mean"] = r.median_people_known_mean;
  d["median_people_known_q05"] = r.median_people_known_q05;
  d["median_people_known_q50"] = r.median_people_known_q50;
  d["median_people_known_q95"] = r.median_people_known_q95;
  d["prior_draws"] = r.prior_draws;
  d["prior_people_known_mean"] = r.prior_people_known_mean;
  d["prior_people_known_q05"] = r.prior_people_known_q05;
  d["prior_people_known_q50"] = r.prior_people_known_q50;
  d["prior_people_known_q95"] = r.prior_people_known_q95;
  d["prior_median_people_known_mean"] = r.prior_median_people_known_mean;
  d["prior_median_people_known_q05"] = r.prior_median_people_known_q05;
  d["prior_median_people_known_q50"] = r.prior_median_people_known_q50;
  d["prior_median_people_known_q95"] = r.prior_median_people_known_q95;
  // No warning is None in Python, where the R bindings pass the empty string on. Both branches are
  // cast to py::object because ?: needs one common type.
  d["warning"] = r.warning.empty() ? py::object(py::none()) : py::object(py::str(r.warning));
  d["predictive_acceptance"] = r.predictive_acceptance;
  d["predictive_p_value"] = r.predictive_p_value;
  d["predictive_p_value_se"] = r.predictive_p_value_se;
  d["predictive_candidates"] = r.predictive_candidates;
  return d;
}

// The weighted table, kept in C++ for draws, with numpy views of it.
struct Table {
  api::WeightedTable table;
};

// A read-only array over values that owner (a Table) holds; columns > 0
// makes it rows x columns.
template <typename T>
py::array_t<T> tableView(py::object owner, const std::vector<T>& values, int columns) {
  std::vector<py::ssize_t> shape = {static_cast<py::ssize_t>(values.size())};
  if (columns > 0) shape = {static_cast<py::ssize_t>(values.size() / static_cast<std::size_t>(columns)), columns};
  // owner as the array's base makes pybind11 wrap the buffer in place and hold a reference to the
  // Table, so the vector must not be resized while views exist.
  py::array_t<T> view(shape, values.data(), owner);
  // draws samples from these same vectors, so a write through a view would change later draws.
  view.attr("setflags")(py::arg("write") = false);
  return view;
}

// Empties p, whose vectors and table move into Python objects, but only reads survey, which
// estimate_tolerances passes again for each of its posteriors. Needs the GIL.
py::dict posteriorDict(api::Posterior&& p, const api::Survey& survey) {
  py::dict d;
  d["bins"] = ownedArray(std::move(p.bins));
  d["shares"] = ownedArray(std::move(p.shares));
  d["candidates"] = p.candidates;
  d["log_evidence"] = p.log_evidence;
  d["log_evidence_se"] = p.log_evidence_se;
  if (p.summary) {
    py::dict summary;
    summary["bins"] = binSummaryDict(p.summary->bins);
    summary["run"] = runSummaryDict(p.summary->run);
    d["summary"] = summary;
  } else {
    d["summary"] = py::none();
  }
  d["table"] = p.table ? py::cast(Table{std::move(*p.table)}) : py::object(py::none());
  d["messages"] = p.messages;
  d["report"] = p.report;
  // Copied, since the survey belongs to the caller's settings, which may serve for another run.
  d["observed"] = copiedArray(survey.counts);
  // Present only when the survey carries a record of its respondents; one whose counts were set
  // directly gives None.
  if (survey.respondents) {
    const api::Respondents& r = *survey.respondents;
    d["respondents"] = py::dict(py::arg("source") = r.file, py::arg("column") = r.column,
                                py::arg("answered") = r.answered, py::arg("skipped") = r.skipped);
  } else {
    d["respondents"] = py::none();
  }
  return d;
}

// Consumes the report: the loop below takes each quantity by non-const reference so that its bars
// can move into a numpy array. The other figures are copied as plain Python values.
py::dict calibrationDict(api::CalibrationReport&& report) {
  py::dict d;
  d["replicates"] = report.replicates;
  d["ranks"] = report.ranks;
  d["without_weight"] = report.without_weight;
  d["verdict"] = report.verdict;
  d["report"] = report.report;
  py::list quantities;
  for (api::QuantityCalibration& q : report.quantities) {
    py::dict item;
    item["quantity"] = q.name;
    item["bars"] = ownedArray(std::move(q.bars));
    item["chi_square"] = q.chi_square;
    item["chi_square_p"] = q.chi_square_p;
    item["ks_statistic"] = q.ks_statistic;
    item["ks_p"] = q.ks_p;
    item["coverage"] = q.coverage;
    item["band_low"] = q.band_low;
    item["band_high"] = q.band_high;
    item["fail_band_low"] = q.fail_band_low;
    item["fail_band_high"] = q.fail_band_high;
    item["verdict"] = q.verdict;
    item["reasons"] = q.reasons;
    quantities.append(item);
  }
  d["quantities"] = quantities;
  return d;
}

py::dict figuresDict(const api::Figures& f) {
  return py::dict(py::arg("mean") = f.mean, py::arg("median") = f.median, py::arg("low") = f.low,
                  py::arg("high") = f.high);
}

// Respondents go out as columns, one list of ids beside numpy arrays, while hidden groups,
// held-out groups and checks go out as lists with one dictionary per entry.
py::dict scaleUpDict(api::ScaleUpResult&& r) {
  py::dict d;
  d["degrees"] = ownedArray(std::move(r.degrees));
  d["shares"] = ownedArray(std::move(r.degree_shares));
  d["average_degree"] = figuresDict(r.average_degree);
  d["median_degree"] = figuresDict(r.median_degree);
  d["prior_average_degree"] = figuresDict(r.prior_average_degree);
  d["prior_median_degree"] = figuresDict(r.prior_median_degree);
  py::list hidden;
  for (const api::HiddenGroupEstimate& h : r.hidden) {
    // figuresDict returns a new dictionary on each call, so the group's name and scale-up estimate
    // can be added to it beside mean, median, low and high.
    py::dict item = figuresDict(h.posterior);
    item["name"] = h.name;
    item["scale_up_estimate"] = h.scale_up_estimate;
    hidden.append(item);
  }
  d["hidden"] = hidden;
  d["known_population_degrees"] =
      py::dict(py::arg("mean") = r.known_population_degree_mean, py::arg("median") = r.known_population_degree_median,
               py::arg("max") = r.known_population_degree_max);
  std::vector<std::string> ids;
  std::vector<double> mean, low, high, classic;
  // Filled together in one loop, so that position i means the same respondent in ids and in all
  // four arrays.
  for (const api::RespondentEstimate& e : r.respondents) {
    ids.push_back(e.id);
    mean.push_back(e.mean);
    low.push_back(e.low);
    high.push_back(e.high);
    classic.push_back(e.known_population_degree);
  }
  d["respondents"] = py::dict(py::arg("id") = ids, py::arg("posterior_mean_degree") = ownedArray(std::move(mean)),
                              py::arg("interval_90_low") = ownedArray(std::move(low)),
                              py::arg("interval_90_high") = ownedArray(std::move(high)),
                              py::arg("known_population_degree") = ownedArray(std::move(classic)));
  py::list holdout;
  for (const api::HoldoutEstimate& h : r.holdout) {
    holdout.append(py::dict(py::arg("name") = h.name, py::arg("known_size") = h.known_size,
                            py::arg("scale_up_estimate") = h.scale_up_estimate,
                            py::arg("posterior_mean") = h.posterior_mean));
  }
  d["holdout"] = holdout;
  py::list checks;
  for (const api::QuestionCheck& c : r.checks) {
    checks.append(py::dict(py::arg("name") = c.name, py::arg("kind") = c.kind,
                           py::arg("missing_answers") = c.missing_answers,
                           py::arg("observed_dispersion") = c.observed_dispersion,
                           py::arg("replicated_dispersion") = c.replicated_dispersion, py::arg("p_value") = c.p_value));
  }
  d["checks"] = checks;
  d["log_evidence"] = r.log_evidence;
  d["effective_sample_size"] = r.effective_sample_size;
  d["likelihood_evaluations"] = r.likelihood_evaluations;
  d["messages"] = r.messages;
  d["report"] = r.report;
  return d;
}

// Unlike calibrationDict, puts out no ranks, bars or chi-square figures, so nothing has to move
// into an array.
py::dict scaleUpCalibrationDict(api::ScaleUpCalibrationReport&& report) {
  py::dict d;
  d["replicates"] = report.replicates;
  d["without_weight"] = report.without_weight;
  d["verdict"] = report.verdict;
  d["report"] = report.report;
  py::list quantities;
  for (const api::ScaleUpQuantityCalibration& q : report.quantities) {
    quantities.append(py::dict(py::arg("quantity") = q.name, py::arg("ks_statistic") = q.ks_statistic,
                               py::arg("ks_p") = q.ks_p, py::arg("coverage") = q.coverage,
                               py::arg("band_low") = q.band_low, py::arg("band_high") = q.band_high,
                               py::arg("verdict") = q.verdict));
  }
  d["quantities"] = quantities;
  return d;
}

}  // namespace

// Settings are plain records that Python fills field by field. Each estimate or calibrate function
// takes them with an optional progress function, makes the library call through runWithoutGil, and
// turns the result into dictionaries once the GIL is back.
PYBIND11_MODULE(_netsize, m) {
  m.doc() = "netsize's library: estimate and calibrate (use the netsize package, not this module)";
  m.attr("__version__") = api::version();

  // Refusals carry the command line's one-line message and its exit status.
  static py::exception<api::Error> error(m, "Error", PyExc_ValueError);
  error.doc() =
      "A setting or survey netsize does not accept, or a run without a result: the command line's one-line "
      "message, and exit_status, the status it exits with (64 a setting, 65 survey data, 71 the system).";
  // The translator is a plain function pointer and so captures nothing; it can use error, after
  // this function has returned, because error is static. What it does not catch leaves through the
  // rethrow, and pybind11 tries its other translators.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const api::Error& e) {
      // exit_status belongs to one raised error, so the instance is built first, given the
      // attribute, and then set as the current exception.
      py::object instance = py::handle(error.ptr())(e.what());
      instance.attr("exit_status") = e.exit_status();
      PyErr_SetObject(error.ptr(), instance.ptr());
    }
  });

  // counts is converted through pybind11/stl.h, so reading it gives a new Python list: appending
  // to that list leaves the survey unchanged, and a whole list must be assigned. The respondents
  // record is not a property; survey_from_answers and set_column reach it.
  py::class_<api::Survey>(m, "Survey")
      .def(py::init<>())
      .def_readwrite("counts", &api::Survey::counts)
      .def_readwrite("match_probability", &api::Survey::match_probability);

  m.def("survey_from_answers", &api::surveyFromAnswers, py::arg("answers"), py::arg("categories"),
        py::arg("source"));
  // Changes the caller's Survey in place; without a respondents record there is no column to name
  // and the call does nothing.
  m.def("set_column", [](api::Survey& s, const std::string& column) {
    if (s.respondents) s.respondents->column = column;
  });

  // Assigning survey copies it into the settings, so later changes to the original Survey do not
  // reach them. Lists behave as in Survey: assign them whole.
  py::class_<api::Settings>(m, "Settings")
      .def(py::init<>())
      .def_readwrite("survey", &api::Settings::survey)
      .def_readwrite("tolerance", &api::Settings::tolerance)
      .def_readwrite("candidates", &api::Settings::candidates)
      .def_readwrite("surveys", &api::Settings::surveys)
      .def_readwrite("seed", &api::Settings::seed)
      .def_readwrite("threads", &api::Settings::threads)
      .def_readwrite("bins", &api::Settings::bins)
      .def_readwrite("prior", &api::Settings::prior)
      .def_readwrite("weights", &api::Settings::weights)
      .def_readwrite("sampler", &api::Settings::sampler)
      .def_readwrite("target_error", &api::Settings::target_error)
      .def_readwrite("max_candidates", &api::Settings::max_candidates)
      .def_readwrite("summary", &api::Settings::summary)
      .def_readwrite("format", &api::Settings::format)
      .def_readwrite("keep_table", &api::Settings::keep_table);

  py::class_<api::CalibrationSettings>(m, "CalibrationSettings")
      .def(py::init<>())
      .def_readwrite("replicates", &api::CalibrationSettings::replicates)
      .def_readwrite("ranks", &api::CalibrationSettings::ranks)
      .def_readwrite("data_prior", &api::CalibrationSettings::data_prior);

  // The table's columns are read-only views that keep the table alive: a
  // large table is not copied.
  py::class_<Table>(m, "Table")
      .def_property_readonly("index", [](py::object self) { return tableView(self, self.cast<Table&>().table.index, 0); })
      .def_property_readonly("weight", [](py::object self) { return tableView(self, self.cast<Table&>().table.weight, 0); })
      .def_property_readonly("masses", [](py::object self) {
        // masses is one flat vector, so the table's bins tell tableView how wide a row is. self is
        // passed on as a Python object because the view has to hold a reference to it.
        Table& t = self.cast<Table&>();
        return tableView(self, t.table.masses, t.table.bins);
      })
      .def(
          "draws",
          [](const Table& t, std::int64_t n, std::uint64_t seed) {
            // d is declared outside the inner block so that the arrays are made after the GIL is
            // back. drawPosterior gets no callbacks, so Ctrl-C takes effect only after it returns.
            api::Draws d;
            {
              py::gil_scoped_release no_gil;
              d = api::drawPosterior(t.table, n, seed);
            }
            // Row numbers stay as the library counts them, from 0, where draws_ in the R bindings
            // adds 1.
            return py::make_tuple(ownedArray(std::move(d.row)), matrixArray(std::move(d.masses), d.bins));
          },
          py::arg("n"), py::arg("seed"));

  // The inner lambda runs without the GIL and only touches C++ records; posteriorDict makes Python
  // objects and therefore stays outside it.
  m.def(
      "estimate",
      [](const api::Settings& settings, py::object on_progress) {
        api::Posterior p = runWithoutGil(std::move(on_progress), [&](const api::Callbacks& c) {
          return api::estimate(settings, c);
        });
        return posteriorDict(std::move(p), settings.survey);
      },
      py::arg("settings"), py::arg("on_progress") = py::none());

  m.def(
      "estimate_tolerances",
      [](const api::Settings& settings, std::int64_t last, py::object on_progress) {
        api::ToleranceRange range = runWithoutGil(std::move(on_progress), [&](const api::Callbacks& c) {
          return api::estimateTolerances(settings, last, c);
        });
        py::list posteriors;
        // Non-const, so that each posterior's arrays and table move out; the observed counts are
        // copied again for every one.
        for (api::Posterior& p : range.posteriors) posteriors.append(posteriorDict(std::move(p), settings.survey));
        py::dict d;
        d["tolerances"] = ownedArray(std::move(range.tolerances));
        d["posteriors"] = posteriors;
        d["messages"] = range.messages;
        d["report"] = range.report;
        return d;
      },
      py::arg("settings"), py::arg("last"), py::arg("on_progress") = py::none());

  m.def(
      "calibrate",
      [](const api::Settings& settings, const api::CalibrationSettings& calibration, py::object on_progress) {
        api::CalibrationReport report = runWithoutGil(std::move(on_progress), [&](const api::Callbacks& c) {
          return api::calibrate(settings, calibration, c);
        });
        return calibrationDict(std::move(report));
      },
      py::arg("settings"), py::arg("calibration"), py::arg("on_progress") = py::none());
  py::class_<api::ScaleUpColumn>(m, "ScaleUpColumn")
      .def(py::init([](std::string name, std::vector<double> counts, std::vector<std::string> labels) {
             return api::ScaleUpColumn{std::move(name), std::move(counts), std::move(labels)};
           }),
           py::arg("name"), py::arg("counts"), py::arg("labels"));

  // survey is not exposed as a property; set_survey fills it in one call, while the remaining
  // settings are assigned one by one.
  py::class_<api::ScaleUpSettings>(m, "ScaleUpSettings")
      .def(py::init<>())
      .def("set_survey",
           [](api::ScaleUpSettings& s, std::vector<api::ScaleUpColumn> columns,
              std::vector<std::pair<std::string, double>> known, std::int64_t population,
              std::vector<std::string> hidden, std::optional<std::int64_t> top_code, std::string id_column) {
             api::ScaleUpData& d = s.survey;
             d.columns = std::move(columns);
             // Cleared first because the loop appends: calling set_survey again with 3 groups
             // leaves 3 and not 6. The other fields are replaced as a whole.
             d.known.clear();
             for (auto& [name, size] : known) d.known.push_back({std::move(name), size});
             d.population = population;
             d.hidden = std::move(hidden);
             d.top_code = top_code;
             d.id_column = std::move(id_column);
           },
           py::arg("columns"), py::arg("known"), py::arg("population"), py::arg("hidden"), py::arg("top_code"),
           py::arg("id_column"))
      .def_readwrite("bins", &api::ScaleUpSettings::bins)
      .def_readwrite("prior", &api::ScaleUpSettings::prior)
      .def_readwrite("sampler", &api::ScaleUpSettings::sampler)
      .def_readwrite("candidates", &api::ScaleUpSettings::candidates)
      .def_readwrite("seed", &api::ScaleUpSettings::seed)
      .def_readwrite("threads", &api::ScaleUpSettings::threads)
      .def_readwrite("summary", &api::ScaleUpSettings::summary)
      .def_readwrite("holdout", &api::ScaleUpSettings::holdout)
      .def_readwrite("format", &api::ScaleUpSettings::format);

  // Same path as estimate, but scaleUpDict needs only the result, since the survey itself is not
  // handed back.
  m.def(
      "estimate_scale_up",
      [](const api::ScaleUpSettings& settings, py::object on_progress) {
        api::ScaleUpResult r = runWithoutGil(std::move(on_progress), [&](const api::Callbacks& c) {
          return api::estimateScaleUp(settings, c);
        });
        return scaleUpDict(std::move(r));
      },
      py::arg("settings"), py::arg("on_progress") = py::none());

  // replicates is a plain argument here, where calibrate takes a CalibrationSettings.
  m.def(
      "calibrate_scale_up",
      [](const api::ScaleUpSettings& settings, std::int64_t replicates, py::object on_progress) {
        api::ScaleUpCalibrationReport r = runWithoutGil(std::move(on_progress), [&](const api::Callbacks& c) {
          return api::calibrateScaleUp(settings, replicates, c);
        });
        return scaleUpCalibrationDict(std::move(r));
      },
      py::arg("settings"), py::arg("replicates"), py::arg("on_progress") = py::none());
}
