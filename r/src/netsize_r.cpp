// The R package's bindings: R lists in, the library's plain records out as
// R lists. The R layer (R/*.R) checks the arguments' types and shapes; the
// library checks their values, with the command line's messages.
//
// The run goes on the library's threads while this thread, R's own, calls
// the callbacks: progress as R messages, and R's interrupt check, so that
// Ctrl-C stops the run within a second and R carries on as after any
// interrupt.
#include <cpp11.hpp>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "netsize/netsize.h"

namespace {

using namespace cpp11::literals;
namespace api = netsize::api;

// A refusal as a value: the R layer raises it as a condition of class
// netsize_error with the command line's message and exit status.
cpp11::writable::list refusal(const api::Error& e) {
  // Each entry point returns this list in place of its result when the library throws api::Error;
  // the status goes as a double, like the other whole numbers here.
  return cpp11::writable::list({"error"_nm = std::string(e.what()), "status"_nm = static_cast<double>(e.exit_status())});
}

// R hands whole numbers over as doubles, which hold them exactly up to 2^53. The cast cuts a
// fraction off, 2.7 to 2, so a fraction must be refused in R.
std::int64_t wholeNumber(const cpp11::list& args, const char* name) {
  return static_cast<std::int64_t>(cpp11::as_cpp<double>(args[name]));
}

// cpp11::doubles takes only a double vector and throws for an integer one, so R must convert
// before the call.
std::vector<std::int64_t> wholeNumbers(SEXP values) {
  std::vector<std::int64_t> out;
  for (const double v : cpp11::doubles(values)) out.push_back(static_cast<std::int64_t>(v));
  return out;
}

// The survey: counts given, or respondents' answers tabulated.
api::Survey surveyOf(const cpp11::list& args) {
  api::Survey survey;
  // Answers win over observed counts if both are given. With neither, counts keeps its default and
  // the judgement is left to the library.
  if (args["answers"] != R_NilValue) {
    survey = api::surveyFromAnswers(cpp11::as_cpp<std::vector<double>>(args["answers"]),
                                    cpp11::as_cpp<int>(args["categories"]),
                                    cpp11::as_cpp<std::string>(args["source"]));
    // surveyFromAnswers takes the source but no column, so the column is added afterwards to the
    // respondents record that it filled in.
    if (args["column"] != R_NilValue) survey.respondents->column = cpp11::as_cpp<std::string>(args["column"]);
  } else if (args["observed"] != R_NilValue) {
    survey.counts = wholeNumbers(args["observed"]);
  }
  // Set after the branches because surveyFromAnswers replaces the whole survey.
  survey.match_probability = cpp11::as_cpp<double>(args["match_probability"]);
  return survey;
}

api::Settings settingsOf(const cpp11::list& args) {
  // Reads by name, so the names must match the list that R builds. An api::Error from surveyOf
  // passes through and becomes a refusal in runSettingsFromR.
  api::Settings s;
  s.survey = surveyOf(args);
  s.tolerance = wholeNumber(args, "tolerance");
  s.candidates = wholeNumber(args, "candidates");
  s.surveys = wholeNumber(args, "surveys");
  // Seeds above 2^53 come as their digits (R/arguments.R).
  s.seed = TYPEOF(args["seed"]) == STRSXP ? std::stoull(cpp11::as_cpp<std::string>(args["seed"]))
                                          : static_cast<std::uint64_t>(wholeNumber(args, "seed"));
  // NULL means not given: the field then keeps the value the library's Settings starts with.
  // target_error and max_candidates work the same way.
  if (args["threads"] != R_NilValue) s.threads = static_cast<unsigned>(wholeNumber(args, "threads"));
  s.bins = wholeNumbers(args["bins"]);
  s.prior = cpp11::as_cpp<std::string>(args["prior"]);
  s.weights = cpp11::as_cpp<std::string>(args["weights"]);
  s.sampler = cpp11::as_cpp<std::string>(args["sampler"]);
  if (args["target_error"] != R_NilValue) s.target_error = cpp11::as_cpp<double>(args["target_error"]);
  if (args["max_candidates"] != R_NilValue) s.max_candidates = wholeNumber(args, "max_candidates");
  s.summary = cpp11::as_cpp<bool>(args["summary"]);
  s.format = cpp11::as_cpp<std::string>(args["format"]);
  s.keep_table = cpp11::as_cpp<bool>(args["keep_table"]);
  return s;
}

// R's side of a run: its progress as a message that rewrites itself at
// most once a second, and R's interrupt check. An interrupt is kept, the
// run told to stop, and the interrupt resumed in R once the library has
// returned: no R jump ever crosses the library's frames.
class RSide {
 public:
  // unit is kept as a pointer and not copied, so it must outlive the object; the entry points pass
  // string literals.
  RSide(bool show_progress, const char* unit) : show_progress_(show_progress), unit_(unit) {}

  // The functions hold a pointer to this object, which runSettingsFromR keeps as a local variable
  // for the whole library call.
  api::Callbacks callbacks() {
    api::Callbacks c;
    c.should_stop = [this] { return interrupted(); };
    if (show_progress_) c.on_progress = [this](std::int64_t done, std::int64_t total) { progress(done, total); };
    return c;
  }

  // After the library returned or threw: R's interrupt, if there was one.
  void resumeInterrupt() {
    // The kept exception carries R's token for the jump it stopped. Thrown here it reaches
    // END_CPP11 in cpp11.cpp, which lets R go on with the jump. This must not be called while the
    // library is still on the stack.
    if (interrupt_) throw *interrupt_;
  }

  void endProgressLine() {
    if (shown_) message("\n");
  }

 private:
  bool interrupted() {
    // Once set, the answer stays true without asking R again, so a second Ctrl-C cannot replace
    // the first.
    if (interrupt_) return true;
    try {
      // cpp11 turns the jump that R would make into a C++ exception, so it can be caught and kept
      // here.
      cpp11::check_user_interrupt();
    } catch (const cpp11::unwind_exception& e) {
      interrupt_ = e;
    }
    return interrupt_.has_value();
  }

  void progress(std::int64_t done, std::int64_t total) {
    const auto now = std::chrono::steady_clock::now();
    // The first call and the last, where done reaches total, are shown whatever the time; calls
    // between them wait a second. With a call every 50 ms, about one in twenty is shown.
    if (shown_ && done < total && now - last_ < std::chrono::seconds(1)) return;
    last_ = now;
    shown_ = true;
    // A total of 0 gives 0 percent in place of a division by zero. The percentage is cut and not
    // rounded: 999 of 1000 shows 99%.
    const double percent = total > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 0;
    // The leading carriage return puts the cursor back at the start of the line, so each message
    // covers the one before.
    message("\rnetsize: " + std::to_string(done) + " of " + std::to_string(total) + " " + unit_ + " (" +
            std::to_string(static_cast<int>(percent)) + "%)");
  }

  // An R message without a newline; an interrupt while it is shown is kept.
  void message(const std::string& text) {
    try {
      // Taken from base by name so that a message function defined by the user is not called
      // instead.
      cpp11::function message_fn = cpp11::package("base")["message"];
      message_fn(text, "appendLF"_nm = false);
    } catch (const cpp11::unwind_exception& e) {
      // Any jump out of message lands here, also the exit of a tryCatch(message = ...) around the
      // call. interrupted() then returns true, the run stops, and the jump goes on after it. The
      // first jump kept wins.
      if (!interrupt_) interrupt_ = e;
    }
  }

  bool show_progress_;
  const char* unit_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_{};
  // The R jump to resume after the run; both interrupted() and message() fill it, and its presence
  // is what tells the library to stop.
  std::optional<cpp11::unwind_exception> interrupt_;
};

// The settings in args (read by settings_of) checked, then call(settings, callbacks) run with R's
// side of the run, and make(result, settings) its R value; a refusal is
// returned as a value, and an interrupt resumed in R.
template <typename SettingsOf, typename Call, typename Make>
cpp11::list runSettingsFromR(const cpp11::list& args, const char* unit, const SettingsOf& settings_of,
                             const Call& call, const Make& make) {
  // Declared outside the try block because the run and make still need it; this asks for a
  // settings type with a default constructor.
  decltype(settings_of(args)) settings;
  try {
    settings = settings_of(args);
  } catch (const api::Error& e) {
    // Refused before RSide exists, so there is no progress line to end and no interrupt to resume.
    return refusal(e);
  }
  RSide r(cpp11::as_cpp<bool>(args["progress"]), unit);
  try {
    auto result = call(settings, r.callbacks());
    // The line is ended first because resumeInterrupt may throw and because the newline is itself
    // an R message, whose interrupt would be kept and then resumed. An interrupt that came during
    // a finished run still wins over the result.
    r.endProgressLine();
    r.resumeInterrupt();
    return make(result, settings);
  } catch (const api::Error& e) {  // Cancelled too
    r.endProgressLine();
    // After a stop by interrupt this throws, so Cancelled becomes a refusal only when no interrupt
    // was kept.
    r.resumeInterrupt();
    return refusal(e);
  }
}

template <typename Call, typename Make>
cpp11::list runFromR(const cpp11::list& args, const char* unit, const Call& call, const Make& make) {
  // For the entry points whose list settingsOf reads; the scale-up ones pass scaleUpSettingsOf to
  // runSettingsFromR themselves.
  return runSettingsFromR(args, unit, settingsOf, call, make);
}

cpp11::writable::doubles doublesOf(const std::vector<double>& v) { return cpp11::writable::doubles(v.begin(), v.end()); }

// R has no 64-bit integer vector, so counts go out as doubles, exact up to 2^53.
cpp11::writable::doubles doublesOf(const std::vector<std::int64_t>& v) {
  cpp11::writable::doubles out(static_cast<R_xlen_t>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) out[static_cast<R_xlen_t>(i)] = static_cast<double>(v[i]);
  return out;
}

cpp11::writable::strings stringsOf(const std::vector<std::string>& v) {
  cpp11::writable::strings out(static_cast<R_xlen_t>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) out[static_cast<R_xlen_t>(i)] = v[i];
  return out;
}

// rows x columns, from values stored row by row.
cpp11::writable::doubles_matrix<> matrixByRow(const std::vector<double>& values, int columns) {
  // No columns gives an empty matrix and avoids dividing by zero.
  const auto rows = columns > 0 ? static_cast<int>(values.size() / static_cast<std::size_t>(columns)) : 0;
  cpp11::writable::doubles_matrix<> m(rows, columns);
  for (int r = 0; r < rows; ++r) {
    // values runs along rows, R's storage down columns, so the elements are placed one at a time.
    // In a 4 x 3 matrix the element in row 2 and column 1, counted from 0, comes from values[2 * 3
    // + 1], element 7, and R stores it at 1 * 4 + 2, element 6.
    for (int c = 0; c < columns; ++c) m(r, c) = values[static_cast<std::size_t>(r * columns + c)];
  }
  return m;
}

cpp11::writable::list binsSummaryOf(const std::vector<api::BinSummary>& bins) {
  // column gathers one double member over all bins, so entry i of every vector belongs to bins[i].
  // people_known is an integer and needs its own loop and cast.
  const auto column = [&](double api::BinSummary::*field) {
    cpp11::writable::doubles out(static_cast<R_xlen_t>(bins.size()));
    for (std::size_t i = 0; i < bins.size(); ++i) out[static_cast<R_xlen_t>(i)] = bins[i].*field;
    return out;
  };
  cpp11::writable::doubles people(static_cast<R_xlen_t>(bins.size()));
  for (std::size_t i = 0; i < bins.size(); ++i) people[static_cast<R_xlen_t>(i)] = static_cast<double>(bins[i].people_known);
  using B = api::BinSummary;
  return cpp11::writable::list({
      "people_known"_nm = people, "mean_share"_nm = column(&B::mean_share), "share_q05"_nm = column(&B::share_q05),
      "share_q50"_nm = column(&B::share_q50), "share_q95"_nm = column(&B::share_q95),
      "share_mcse"_nm = column(&B::share_mcse), "share_sd"_nm = column(&B::share_sd),
      "share_q05_mcse"_nm = column(&B::share_q05_mcse), "share_q50_mcse"_nm = column(&B::share_q50_mcse),
      "share_q95_mcse"_nm = column(&B::share_q95_mcse), "prior_mean_share"_nm = column(&B::prior_mean_share),
      "prior_share_q05"_nm = column(&B::prior_share_q05), "prior_share_q95"_nm = column(&B::prior_share_q95),
      "contraction"_nm = column(&B::contraction)});
}

cpp11::writable::list runSummaryOf(const api::RunSummary& r) {
  // Integer figures go through count to become doubles; the ones that are doubles already are
  // passed as they are.
  const auto count = [](std::int64_t v) { return cpp11::as_sexp(static_cast<double>(v)); };
  return cpp11::writable::list({
      "candidates"_nm = count(r.candidates), "positive_candidates"_nm = count(r.positive_candidates),
      "total_weight"_nm = r.total_weight, "acceptance_rate"_nm = r.acceptance_rate,
      "effective_sample_size"_nm = r.effective_sample_size,
      "effective_sample_size_from_batches"_nm = r.effective_sample_size_from_batches,
      "batches"_nm = count(r.batches), "people_known_mean"_nm = r.people_known_mean,
      "people_known_q05"_nm = r.people_known_q05, "people_known_q50"_nm = r.people_known_q50,
      "people_known_q95"_nm = r.people_known_q95, "people_known_mcse"_nm = r.people_known_mcse,
      "median_people_known_mean"_nm = r.median_people_known_mean,
      "median_people_known_q05"_nm = r.median_people_known_q05,
      "median_people_known_q50"_nm = r.median_people_known_q50,
      "median_people_known_q95"_nm = r.median_people_known_q95, "prior_draws"_nm = count(r.prior_draws),
      "prior_people_known_mean"_nm = r.prior_people_known_mean,
      "prior_people_known_q05"_nm = r.prior_people_known_q05,
      "prior_people_known_q50"_nm = r.prior_people_known_q50,
      "prior_people_known_q95"_nm = r.prior_people_known_q95,
      "prior_median_people_known_mean"_nm = r.prior_median_people_known_mean,
      "prior_median_people_known_q05"_nm = r.prior_median_people_known_q05,
      "prior_median_people_known_q50"_nm = r.prior_median_people_known_q50,
      "prior_median_people_known_q95"_nm = r.prior_median_people_known_q95, "warning"_nm = r.warning,
      "predictive_acceptance"_nm = r.predictive_acceptance, "predictive_p_value"_nm = r.predictive_p_value,
      "predictive_p_value_se"_nm = r.predictive_p_value_se,
      "predictive_candidates"_nm = count(r.predictive_candidates)});
}

cpp11::writable::list tableOf(const api::WeightedTable& t) {
  // draws_ reads this list back by the same three names, so they have to change together.
  return cpp11::writable::list({"index"_nm = doublesOf(t.index), "weight"_nm = doublesOf(t.weight),
                                "masses"_nm = matrixByRow(t.masses, t.bins)});
}

// The survey as the run used it: its counts, and where they came from.
cpp11::writable::list surveyList(const api::Survey& survey) {
  SEXP respondents = R_NilValue;
  if (survey.respondents) {
    const api::Respondents& r = *survey.respondents;
    respondents = cpp11::writable::list({"source"_nm = r.file, "column"_nm = r.column,
                                         "answered"_nm = static_cast<double>(r.answered),
                                         "skipped"_nm = static_cast<double>(r.skipped)});
  }
  return cpp11::writable::list({"counts"_nm = doublesOf(survey.counts),
                                "match_probability"_nm = survey.match_probability, "respondents"_nm = respondents});
}

// Serves estimate_ for its one posterior and tolerances_ for each of several. The survey is added
// by those callers, since it belongs to the settings and not to a posterior.
cpp11::writable::list posteriorOf(const api::Posterior& p) {
  SEXP summary = R_NilValue;
  if (p.summary) {
    summary = cpp11::writable::list({"bins"_nm = binsSummaryOf(p.summary->bins), "run"_nm = runSummaryOf(p.summary->run)});
  }
  return cpp11::writable::list({
      "bins"_nm = doublesOf(p.bins), "shares"_nm = doublesOf(p.shares),
      "candidates"_nm = static_cast<double>(p.candidates), "log_evidence"_nm = p.log_evidence,
      "log_evidence_se"_nm = p.log_evidence_se, "summary"_nm = summary,
      "table"_nm = p.table ? SEXP(tableOf(*p.table)) : R_NilValue, "messages"_nm = stringsOf(p.messages),
      "report"_nm = p.report});
}

cpp11::writable::list calibrationOf(const api::CalibrationReport& report) {
  const auto& q = report.quantities;
  // column and text turn one member of every quantity into an R vector, numbers and strings apart;
  // entry i of each vector belongs to q[i].
  const auto column = [&](double api::QuantityCalibration::*field) {
    cpp11::writable::doubles out(static_cast<R_xlen_t>(q.size()));
    for (std::size_t i = 0; i < q.size(); ++i) out[static_cast<R_xlen_t>(i)] = q[i].*field;
    return out;
  };
  const auto text = [&](std::string api::QuantityCalibration::*field) {
    cpp11::writable::strings out(static_cast<R_xlen_t>(q.size()));
    for (std::size_t i = 0; i < q.size(); ++i) out[static_cast<R_xlen_t>(i)] = q[i].*field;
    return out;
  };
  // The matrix has a row for each quantity and takes its width from the first, so the loops rely
  // on the others having at least as many bars. No quantities give a 0 x 0 matrix.
  const std::size_t bars = q.empty() ? 0 : q.front().bars.size();
  cpp11::writable::doubles_matrix<> histogram(static_cast<int>(q.size()), static_cast<int>(bars));
  for (std::size_t i = 0; i < q.size(); ++i) {
    for (std::size_t b = 0; b < bars; ++b) {
      histogram(static_cast<int>(i), static_cast<int>(b)) = static_cast<double>(q[i].bars[b]);
    }
  }
  using Q = api::QuantityCalibration;
  cpp11::writable::list quantities({
      "quantity"_nm = text(&Q::name), "chi_square"_nm = column(&Q::chi_square),
      "chi_square_p"_nm = column(&Q::chi_square_p), "ks_statistic"_nm = column(&Q::ks_statistic),
      "ks_p"_nm = column(&Q::ks_p), "coverage"_nm = column(&Q::coverage), "band_low"_nm = column(&Q::band_low),
      "band_high"_nm = column(&Q::band_high), "fail_band_low"_nm = column(&Q::fail_band_low),
      "fail_band_high"_nm = column(&Q::fail_band_high), "verdict"_nm = text(&Q::verdict),
      "reasons"_nm = text(&Q::reasons)});
  return cpp11::writable::list({
      "replicates"_nm = static_cast<double>(report.replicates), "ranks"_nm = static_cast<double>(report.ranks),
      "without_weight"_nm = static_cast<double>(report.without_weight), "quantities"_nm = quantities,
      "bars"_nm = histogram, "verdict"_nm = report.verdict, "report"_nm = report.report});
}

// A scale-up survey's settings (names as in R/scaleup.R): data's columns as
// counts (NA for no answer) or, for text, labels.
api::ScaleUpSettings scaleUpSettingsOf(const cpp11::list& args) {
  api::ScaleUpSettings s;
  api::ScaleUpData& d = s.survey;
  const cpp11::list columns(args["columns"]);
  // columns must be a named list, since each column takes its name from the same position.
  const cpp11::strings names(columns.names());
  for (R_xlen_t c = 0; c < columns.size(); ++c) {
    api::ScaleUpColumn column;
    column.name = std::string(names[c]);
    // The R type decides: text fills labels and leaves counts empty, anything else must convert to
    // doubles and leaves labels empty.
    if (TYPEOF(columns[c]) == STRSXP) {
      for (const cpp11::r_string label : cpp11::strings(columns[c])) {
        // NA is tested for because converting it would give the text "NA", which reads like an
        // answer.
        column.labels.push_back(label == NA_STRING ? std::string() : std::string(label));
      }
    } else {
      column.counts = cpp11::as_cpp<std::vector<double>>(columns[c]);
    }
    d.columns.push_back(std::move(column));
  }
  const cpp11::strings known_names(args["known_names"]);
  const cpp11::doubles known_sizes(args["known_sizes"]);
  // known_names and known_sizes run in parallel, size k for name k, so R must send them equally
  // long.
  for (R_xlen_t k = 0; k < known_names.size(); ++k) d.known.push_back({std::string(known_names[k]), known_sizes[k]});
  d.population = wholeNumber(args, "population");
  for (const cpp11::r_string h : cpp11::strings(args["hidden"])) d.hidden.emplace_back(h);
  // NULL leaves top_code unset, which the library can tell from any number.
  if (args["top_code"] != R_NilValue) d.top_code = wholeNumber(args, "top_code");
  d.id_column = cpp11::as_cpp<std::string>(args["id_column"]);
  // Text here, whereas the bins that settingsOf reads are a vector of numbers.
  s.bins = cpp11::as_cpp<std::string>(args["bins"]);
  s.prior = cpp11::as_cpp<std::string>(args["prior"]);
  s.sampler = cpp11::as_cpp<std::string>(args["sampler"]);
  s.candidates = wholeNumber(args, "candidates");
  // A double cannot hold every integer above 2^53: 9007199254740993 would arrive as
  // 9007199254740992, a different seed. Such seeds come as text and are parsed by stoull.
  s.seed = TYPEOF(args["seed"]) == STRSXP ? std::stoull(cpp11::as_cpp<std::string>(args["seed"]))
                                          : static_cast<std::uint64_t>(wholeNumber(args, "seed"));
  if (args["threads"] != R_NilValue) s.threads = static_cast<unsigned>(wholeNumber(args, "threads"));
  s.summary = cpp11::as_cpp<bool>(args["summary"]);
  s.holdout = cpp11::as_cpp<bool>(args["holdout"]);
  s.format = cpp11::as_cpp<std::string>(args["format"]);
  return s;
}

cpp11::writable::list figuresOf(const api::Figures& f) {
  return cpp11::writable::list({"mean"_nm = f.mean, "median"_nm = f.median, "low"_nm = f.low, "high"_nm = f.high});
}

template <typename Row, typename Field>
cpp11::writable::doubles numbers(const std::vector<Row>& rows, Field Row::*field) {
  // Field is deduced, so integer and double members both work and come out as doubles.
  cpp11::writable::doubles out(static_cast<R_xlen_t>(rows.size()));
  for (std::size_t i = 0; i < rows.size(); ++i) out[static_cast<R_xlen_t>(i)] = static_cast<double>(rows[i].*field);
  return out;
}

template <typename Row>
cpp11::writable::strings texts(const std::vector<Row>& rows, std::string Row::*field) {
  cpp11::writable::strings out(static_cast<R_xlen_t>(rows.size()));
  for (std::size_t i = 0; i < rows.size(); ++i) out[static_cast<R_xlen_t>(i)] = rows[i].*field;
  return out;
}

cpp11::writable::list scaleUpOf(const api::ScaleUpResult& r) {
  using H = api::HiddenGroupEstimate;
  // These figures lie one level down, in posterior, where the member pointers that numbers() takes
  // cannot reach, so a loop gathers them.
  cpp11::writable::doubles mean, median, low, high;
  for (const H& h : r.hidden) {
    mean.push_back(h.posterior.mean);
    median.push_back(h.posterior.median);
    low.push_back(h.posterior.low);
    high.push_back(h.posterior.high);
  }
  cpp11::writable::list hidden({"name"_nm = texts(r.hidden, &H::name),
                                "scale_up_estimate"_nm = numbers(r.hidden, &H::scale_up_estimate),
                                "posterior_mean"_nm = mean, "posterior_median"_nm = median,
                                "interval_90_low"_nm = low, "interval_90_high"_nm = high});
  using E = api::RespondentEstimate;
  cpp11::writable::list respondents({"id"_nm = texts(r.respondents, &E::id),
                                     "posterior_mean_degree"_nm = numbers(r.respondents, &E::mean),
                                     "interval_90_low"_nm = numbers(r.respondents, &E::low),
                                     "interval_90_high"_nm = numbers(r.respondents, &E::high),
                                     "known_population_degree"_nm = numbers(r.respondents, &E::known_population_degree)});
  using O = api::HoldoutEstimate;
  cpp11::writable::list holdout({"name"_nm = texts(r.holdout, &O::name),
                                 "known_size"_nm = numbers(r.holdout, &O::known_size),
                                 "scale_up_estimate"_nm = numbers(r.holdout, &O::scale_up_estimate),
                                 "posterior_mean"_nm = numbers(r.holdout, &O::posterior_mean)});
  using Q = api::QuestionCheck;
  cpp11::writable::list checks({"name"_nm = texts(r.checks, &Q::name), "kind"_nm = texts(r.checks, &Q::kind),
                                "missing_answers"_nm = numbers(r.checks, &Q::missing_answers),
                                "observed_dispersion"_nm = numbers(r.checks, &Q::observed_dispersion),
                                "replicated_dispersion"_nm = numbers(r.checks, &Q::replicated_dispersion),
                                "p_value"_nm = numbers(r.checks, &Q::p_value)});
  return cpp11::writable::list({
      "degrees"_nm = doublesOf(r.degrees), "shares"_nm = doublesOf(r.degree_shares),
      "average_degree"_nm = figuresOf(r.average_degree), "median_degree"_nm = figuresOf(r.median_degree),
      "prior_average_degree"_nm = figuresOf(r.prior_average_degree),
      "prior_median_degree"_nm = figuresOf(r.prior_median_degree), "hidden"_nm = hidden,
      "known_population_degrees"_nm = cpp11::writable::list({"mean"_nm = r.known_population_degree_mean,
                                                             "median"_nm = r.known_population_degree_median,
                                                             "max"_nm = r.known_population_degree_max}),
      "respondents"_nm = respondents, "holdout"_nm = holdout, "checks"_nm = checks,
      "log_evidence"_nm = r.log_evidence, "effective_sample_size"_nm = r.effective_sample_size,
      "likelihood_evaluations"_nm = static_cast<double>(r.likelihood_evaluations),
      "messages"_nm = stringsOf(r.messages), "report"_nm = r.report});
}

cpp11::writable::list scaleUpCalibrationOf(const api::ScaleUpCalibrationReport& c) {
  using Q = api::ScaleUpQuantityCalibration;
  // Columns over the quantities, as in calibrationOf but with no ranks, bars or chi-square
  // figures.
  cpp11::writable::list quantities({"quantity"_nm = texts(c.quantities, &Q::name),
                                    "ks_statistic"_nm = numbers(c.quantities, &Q::ks_statistic),
                                    "ks_p"_nm = numbers(c.quantities, &Q::ks_p),
                                    "coverage"_nm = numbers(c.quantities, &Q::coverage),
                                    "band_low"_nm = numbers(c.quantities, &Q::band_low),
                                    "band_high"_nm = numbers(c.quantities, &Q::band_high),
                                    "verdict"_nm = texts(c.quantities, &Q::verdict)});
  return cpp11::writable::list({"replicates"_nm = static_cast<double>(c.replicates),
                                "without_weight"_nm = static_cast<double>(c.without_weight),
                                "quantities"_nm = quantities, "verdict"_nm = c.verdict, "report"_nm = c.report});
}

}  // namespace

// The posterior under the settings in args (names as in R/estimate.R).
[[cpp11::register]] cpp11::list estimate_(cpp11::list args) {
  // Only chooses the word in the progress line; the library reads the sampler from the settings.
  const bool smc = cpp11::as_cpp<std::string>(args["sampler"]) == "smc";
  return runFromR(
      args, smc ? "particles" : "candidates",
      [](const api::Settings& settings, const api::Callbacks& c) { return api::estimate(settings, c); },
      [](const api::Posterior& p, const api::Settings& settings) {
        cpp11::writable::list fit = posteriorOf(p);
        // The survey goes back with the fit so that R has the counts the run used, also when they
        // were tabulated from answers.
        fit.push_back("survey"_nm = surveyList(settings.survey));
        return fit;
      });
}

// A tolerance range: the settings' tolerance to last, on the same candidates.
[[cpp11::register]] cpp11::list tolerances_(cpp11::list args, double last) {
  // The range starts at the tolerance in args and ends at last, which comes as a double and is
  // cast. The lambda may hold last by reference because runFromR returns only after the call has
  // ended.
  return runFromR(
      args, "candidates",
      [&](const api::Settings& settings, const api::Callbacks& c) {
        return api::estimateTolerances(settings, static_cast<std::int64_t>(last), c);
      },
      [](const api::ToleranceRange& range, const api::Settings& settings) {
        cpp11::writable::list posteriors;
        // Each posterior leaves out the survey, which is the same for all and stands once beside
        // them.
        for (const api::Posterior& p : range.posteriors) posteriors.push_back(posteriorOf(p));
        return cpp11::writable::list({"tolerances"_nm = doublesOf(range.tolerances), "posteriors"_nm = posteriors,
                                      "messages"_nm = stringsOf(range.messages), "report"_nm = range.report,
                                      "survey"_nm = surveyList(settings.survey)});
      });
}

// n unweighted draws from a fit's table (as estimate_ returned it), rows
// numbered from 1.
[[cpp11::register]] cpp11::list draws_(cpp11::list table, double n, double seed) {
  api::WeightedTable t;
  // Undoes tableOf: the number of bins comes from the matrix's columns, and the masses go back to
  // the library's row-by-row order.
  const cpp11::doubles_matrix<> masses(table["masses"]);
  t.bins = masses.ncol();
  t.index = wholeNumbers(table["index"]);
  t.weight = cpp11::as_cpp<std::vector<double>>(table["weight"]);
  t.masses.resize(static_cast<std::size_t>(masses.nrow()) * static_cast<std::size_t>(t.bins));
  for (int r = 0; r < masses.nrow(); ++r) {
    for (int c = 0; c < t.bins; ++c) t.masses[static_cast<std::size_t>(r * t.bins + c)] = masses(r, c);
  }
  try {
    // Runs on R's own thread with no callbacks, so an interrupt waits until it has returned. The
    // seed comes only as a double here, so it must not exceed 2^53 to be exact.
    const api::Draws d = api::drawPosterior(t, static_cast<std::int64_t>(n), static_cast<std::uint64_t>(seed));
    cpp11::writable::doubles rows(static_cast<R_xlen_t>(d.row.size()));
    // R counts from 1: the library's row 0 becomes 1 and can index the table's rows as it is.
    for (std::size_t i = 0; i < d.row.size(); ++i) rows[static_cast<R_xlen_t>(i)] = static_cast<double>(d.row[i] + 1);
    return cpp11::writable::list({"row"_nm = rows, "masses"_nm = matrixByRow(d.masses, d.bins)});
  } catch (const api::Error& e) {
    return refusal(e);
  }
}

// The calibration report of the run the settings in args describe.
[[cpp11::register]] cpp11::list calibrate_(cpp11::list args, double replicates, double ranks, std::string data_prior) {
  api::CalibrationSettings calibration;
  calibration.replicates = static_cast<std::int64_t>(replicates);
  calibration.ranks = static_cast<std::int64_t>(ranks);
  calibration.data_prior = data_prior;
  // args describes the run as for estimate_; replicates, ranks and data_prior come as arguments of
  // their own and reach the library in calibration.
  return runFromR(
      args, "replicates",
      [&](const api::Settings& settings, const api::Callbacks& c) {
        return api::calibrate(settings, calibration, c);
      },
      [](const api::CalibrationReport& report, const api::Settings&) { return calibrationOf(report); });
}

// The posterior of a scale-up survey under the settings in args.
[[cpp11::register]] cpp11::list scaleup_estimate_(cpp11::list args) {
  // Goes straight to runSettingsFromR because its settings are of another type; the last lambda
  // ignores them, as scaleUpOf needs only the result.
  return runSettingsFromR(
      args, "runs", scaleUpSettingsOf,
      [](const api::ScaleUpSettings& settings, const api::Callbacks& c) { return api::estimateScaleUp(settings, c); },
      [](const api::ScaleUpResult& r, const api::ScaleUpSettings&) { return scaleUpOf(r); });
}

// `netsize calibrate --replicates R` for the scale-up survey in args.
[[cpp11::register]] cpp11::list scaleup_calibrate_(cpp11::list args, double replicates) {
  // args is read by the same scaleUpSettingsOf as in scaleup_estimate_; replicates is added by the
  // lambda and is not part of the settings.
  return runSettingsFromR(
      args, "runs", scaleUpSettingsOf,
      [&](const api::ScaleUpSettings& settings, const api::Callbacks& c) {
        return api::calibrateScaleUp(settings, static_cast<std::int64_t>(replicates), c);
      },
      [](const api::ScaleUpCalibrationReport& r, const api::ScaleUpSettings&) { return scaleUpCalibrationOf(r); });
}
