// estimateScaleUp() and calibrateScaleUp(): a scale-up survey handed over
// as columns, read and checked as the command line reads its two files
// (the columns written as their CSV text, so that every check and refusal
// is the files' own), then the command line's run of it, its figures as
// plain data.
#include <charconv>
#include <cmath>

#include "api/api_internal.h"
#include "input/responses_file.h"
#include "options/scaleup_options.h"
#include "system/refusal.h"
#include "scaleup/scaleup_calibrate.h"
#include "scaleup/scaleup_report.h"

namespace netsize::api_detail {
namespace {

// Ends the call with api::Error under the given exit status. A refusal worded for standard error
// ends in a newline, and one is dropped so that what() is a bare line; an empty line passes
// through.
[[noreturn]] void refuseLine(std::string line, int status) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  throw api::Error(line, status);
}

// A CSV field, quoted, its quotes doubled.
std::string quoted(const std::string& text) {
  // a"b becomes "a""b", and an empty text becomes a pair of quotes, so a field is never blank.
  std::string field = "\"";
  for (const char c : text) {
    field += c;
    if (c == '"') field += '"';
  }
  return field + "\"";
}

// A name that the files' text can carry: no line break.
void checkName(const char* what, const std::string& name) {
  if (name.find_first_of("\r\n") != std::string::npos) {
    refuseLine("netsize: " + std::string(what) + " \"" + printableText(name) + "\": expected a name without a line break",
               kDataErrorExitStatus);
  }
}

// A count as a CSV cell: NA for NaN, else the shortest plain decimal that
// reads back as it (a fractional or negative answer is then refused by the
// reader, naming it).
std::string countCell(double value) {
  if (std::isnan(value)) return "NA";
  // Fixed notation writes a large double out in full: the largest finite one has 309 digits, which
  // this buffer holds. 3.0 becomes 3 and 2.5 becomes 2.5.
  char text[400];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  return ec == std::errc{} ? std::string(text, end) : std::string("inf");
}

// The --responses file's text: a header, then a row per respondent.
std::string responsesText(const api::ScaleUpData& data) {
  if (data.columns.empty()) {
    refuseLine("netsize: --responses \"" + printableText(data.responses_name) + "\": expected a column per question",
               kDataErrorExitStatus);
  }
  // One label is enough to make a column text, and its counts are then ignored; only a column
  // without labels is taken as numbers. A column with neither has length 0.
  const auto length = [](const api::ScaleUpColumn& c) { return c.labels.empty() ? c.counts.size() : c.labels.size(); };
  const std::size_t rows = length(data.columns.front());
  std::string text;
  for (const api::ScaleUpColumn& c : data.columns) {
    checkName("column", c.name);
    // Each column must match the first before the rows are written, since the loop below indexes
    // counts[i] and labels[i] up to rows with no check of its own.
    if (length(c) != rows) {
      refuseLine("netsize: --responses \"" + printableText(data.responses_name) + "\": column \"" +
                     printableText(c.name) + "\" has " + std::to_string(length(c)) + " values and column \"" +
                     printableText(data.columns.front().name) + "\" " + std::to_string(rows) +
                     "; expected one per respondent in each",
                 kDataErrorExitStatus);
    }
    for (const std::string& label : c.labels) checkName("label", label);
    // text is empty only before the first column: even an empty name adds its two quotes.
    if (!text.empty()) text += ',';
    text += quoted(c.name);
  }
  text += '\n';
  // With no respondents this adds nothing and the text is the header alone, which is left to the
  // reader to judge.
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t k = 0; k < data.columns.size(); ++k) {
      const api::ScaleUpColumn& c = data.columns[k];
      if (k > 0) text += ',';
      // Labels are quoted so that a comma inside one stays in its cell; counts go in bare.
      text += c.labels.empty() ? countCell(c.counts[i]) : quoted(c.labels[i]);
    }
    text += '\n';
  }
  return text;
}

// The --known-populations file's text: a fixed header, then a row per known group in the order of
// data.known. A size goes through countCell too, so a NaN size is written as NA.
std::string groupsText(const api::ScaleUpData& data) {
  std::string text = "name,size\n";
  for (const api::KnownGroupSize& g : data.known) {
    checkName("known group", g.name);
    text += quoted(g.name);
    text += ',';
    text += countCell(g.size);
    text += '\n';
  }
  return text;
}

// The settings as the command line's options, parsed by its parser.
ScaleUpOptions checkedOptions(const api::ScaleUpSettings& s, std::vector<std::string> args = {}) {
  const api::ScaleUpData& d = s.survey;
  // The two names stand where the command line has its file paths; the contents are built from the
  // columns later, in readSurvey. Arguments handed in by the caller stay in front.
  args.insert(args.end(), {"--responses", d.responses_name, "--known-populations", d.known_name, "--population",
                           std::to_string(d.population), "--prior", s.prior, "--sampler", s.sampler, "--candidates",
                           std::to_string(s.candidates), "--seed", std::to_string(s.seed), "--format", s.format});
  if (!d.hidden.empty()) {
    std::string names;
    for (const std::string& h : d.hidden) {
      // The names are joined with commas into one argument, so the single name a,b would give the
      // same text as the two names a and b.
      if (h.find(',') != std::string::npos) {
        refuseLine(refusalLine("--hidden", h, "expected column names without commas"), kUsageExitStatus);
      }
      if (!names.empty()) names += ',';
      names += h;
    }
    args.insert(args.end(), {"--hidden", names});
  }
  // An option the caller left unset is not written at all, so the parser's own default holds. A
  // top code of 0 is set and is passed on, while 0 threads counts as unset.
  if (d.top_code) args.insert(args.end(), {"--top-code", std::to_string(*d.top_code)});
  if (!d.id_column.empty()) args.insert(args.end(), {"--id-column", d.id_column});
  if (!s.bins.empty()) args.insert(args.end(), {"--bins", s.bins});
  if (s.threads != 0) args.insert(args.end(), {"--threads", std::to_string(s.threads)});
  if (s.summary) args.emplace_back("--summary");
  if (s.holdout) args.emplace_back("--holdout");
  try {
    return parseScaleUpOptions(args);
  } catch (const ScaleUpRefusal& r) {
    refuseLine(r.message, r.status);
  }
}

// data must be the survey that o was parsed from: o.request carries its names and options, data
// its columns.
ScaleUpSurvey readSurvey(const ScaleUpOptions& o, const api::ScaleUpData& data) {
  ScaleUpRead read = readScaleUpSurvey(o.request, responsesText(data), groupsText(data));
  if (!read.error.empty()) refuseLine(read.error, kDataErrorExitStatus);
  // read.survey is a member of a local, which a plain return would copy; the move hands the survey
  // over.
  return std::move(read.survey);
}

api::Figures figuresOf(const QuantityFigures& f) { return {f.mean, f.median, f.low, f.high}; }

// The sampler's run of model beside the callbacks, counted in progress as
// one run done.
ScaleUpPosterior sampleBeside(const ScaleUpModel& model, const ScaleUpSampling& sampling, WorkProgress& progress,
                              const api::Callbacks& callbacks) {
  // Declared outside the work so that it outlives the worker thread that fills it. It is read only
  // after runBesideCallbacks returns, and a stopped run leaves through api::Cancelled instead, so
  // the caller gets a complete posterior.
  ScaleUpPosterior posterior;
  runBesideCallbacks(
      [&](const std::atomic<bool>& cancel) {
        posterior = sampleScaleUp(model, sampling, &cancel);
        return posterior.complete;
      },
      progress, callbacks);
  ++progress.done;
  return posterior;
}

}  // namespace
}  // namespace netsize::api_detail

namespace netsize::api {

// Settings are parsed, the survey read and the model built and checked before the sampler starts,
// so refusals of the input come early. Everything after the sampling fills one ScaleUpReport, from
// which both the plain figures and the rendered text are taken, so the two agree.
ScaleUpResult estimateScaleUp(const ScaleUpSettings& settings, const Callbacks& callbacks) {
  using namespace api_detail;
  return withSystemErrors([&] {
    const ScaleUpOptions o = checkedOptions(settings);
    const netsize::ScaleUpSurvey survey = readSurvey(o, settings.survey);
    const ScaleUpModel model = buildScaleUpModel(survey, o.grid);
    if (const std::string why = scaleUpRunRefusal(o, survey, model); !why.empty()) {
      refuseLine(why, kDataErrorExitStatus);
    }
    WorkProgress progress;
    // One run for the survey itself and, with holdout, one more per known group: 4 groups make a
    // total of 5. sampleBeside counts each as it ends.
    progress.total = 1 + (o.holdout ? static_cast<std::int64_t>(survey.known.size()) : 0);
    ScaleUpReport report;
    report.responses_path = o.request.responses_path;
    report.groups_path = o.request.groups_path;
    // The report keeps the addresses of survey and model, so both must live until
    // renderScaleUpReport has returned.
    report.survey = &survey;
    report.model = &model;
    report.sampling = o.sampling;
    report.posterior = sampleBeside(model, o.sampling, progress, callbacks);
    if (report.posterior.weights.empty()) refuseLine(kScaleUpNoResult, kDataErrorExitStatus);
    // Must follow the posterior, which it works from, and come before the figures, estimates and
    // checks are copied into the result below.
    addScaleUpFigures(report, o.summary);
    if (o.holdout) {
      const std::vector<HoldoutRow> classic = classicHoldout(survey);
      for (std::size_t k = 0; k < survey.known.size(); ++k) {
        // Group k is held out, the model rebuilt without it and sampled with the full settings,
        // then paired with the classic estimate at the same index. Each group costs a whole
        // sampler run, so 10 groups mean 11 runs in all.
        const netsize::ScaleUpSurvey held = holdOut(survey, k);
        const ScaleUpModel held_model = buildScaleUpModel(held, o.grid);
        report.holdout.push_back(holdoutRow(classic[k], held_model, o.sampling.prior,
                                            sampleBeside(held_model, o.sampling, progress, callbacks)));
      }
    }
    // The periodic calls may miss the last step; this one shows the caller done equal to total.
    if (callbacks.on_progress) callbacks.on_progress(progress.done.load(), progress.total.load());

    ScaleUpResult r;
    r.degrees = model.grid.d;
    r.degree_shares = report.figures.degree_masses;
    r.average_degree = figuresOf(report.figures.average_degree);
    r.median_degree = figuresOf(report.figures.median_degree);
    r.prior_average_degree = figuresOf(report.figures.prior_average_degree);
    r.prior_median_degree = figuresOf(report.figures.prior_median_degree);
    for (std::size_t h = 0; h < survey.hidden.size(); ++h) {
      r.hidden.push_back({survey.hidden[h], report.scale_up_estimates[h], figuresOf(report.figures.hidden[h])});
    }
    r.known_population_degree_mean = report.known_population_degrees.mean;
    r.known_population_degree_median = report.known_population_degrees.median;
    r.known_population_degree_max = report.known_population_degrees.max;
    const std::vector<RespondentDegree> posterior_degrees = respondentDegrees(model, o.sampling.prior, report.posterior);
    for (std::size_t i = 0; i < survey.respondents(); ++i) {
      // Row i of the posterior degrees, of report.respondent_degrees and of survey.ids is the same
      // respondent.
      const RespondentDegree& p = posterior_degrees[i];
      r.respondents.push_back({survey.ids[i], p.mean, p.low, p.high, report.respondent_degrees[i]});
    }
    for (const ScaleUpHoldoutRow& h : report.holdout) {
      r.holdout.push_back({h.name, h.known_size, h.scale_up_estimate, h.posterior_mean});
    }
    for (std::size_t q = 0; q < report.checks.size(); ++q) {
      // The checks list the known groups first and the hidden ones after them. With 3 known
      // groups, q = 4 is hidden[1]; survey.missing runs over both and takes q as it is.
      const bool known = q < survey.known.size();
      const netsize::QuestionCheck& c = report.checks[q];
      r.checks.push_back({known ? survey.known[q].name : survey.hidden[q - survey.known.size()],
                          known ? "known" : "hidden", survey.missing[q], c.observed_dispersion,
                          c.replicated_dispersion, c.p_value});
    }
    r.log_evidence = report.posterior.log_evidence;
    r.effective_sample_size = report.posterior.effective_sample_size;
    r.likelihood_evaluations = report.posterior.likelihood_evaluations;
    // A small effective sample size is a message beside the result, not a refusal.
    if (std::string warning = scaleUpSampleSizeWarning(report.posterior); !warning.empty()) {
      r.messages.push_back(std::move(warning));
    }
    r.report = renderScaleUpReport(report, o.format);
    return r;
  });
}

// Runs the calibration as a single piece of work beside the callbacks and copies its verdicts out
// as names. The replicate count is parsed on its own first, then the remaining settings, and the
// survey is read only once these are accepted.
ScaleUpCalibrationReport calibrateScaleUp(const ScaleUpSettings& settings, std::int64_t replicates,
                                          const Callbacks& callbacks) {
  using namespace api_detail;
  return withSystemErrors([&] {
    std::vector<std::string> args = {"--replicates", std::to_string(replicates)};
    // The lambda lets the checked count be const although it comes out of a try block; refuseLine
    // does not return, so no path leaves without a value.
    const std::int64_t checked_replicates = [&] {
      try {
        return takeScaleUpReplicates(args);
      } catch (const ScaleUpRefusal& r) {
        refuseLine(r.message, r.status);
      }
    }();
    const ScaleUpOptions o = checkedOptions(settings, args);
    if (const std::string why = scaleUpCalibrationRefusal(o); !why.empty()) refuseLine(why, kUsageExitStatus);
    const netsize::ScaleUpSurvey survey = readSurvey(o, settings.survey);
    WorkProgress progress;
    // The calibration counts as one step, so the callbacks see 0 of 1 until it has ended.
    progress.total = 1;
    netsize::ScaleUpCalibration c;
    runBesideCallbacks(
        [&](const std::atomic<bool>& cancel) {
          c = netsize::calibrateScaleUp(survey, o.grid, o.sampling, checked_replicates, &cancel);
          return c.complete;
        },
        progress, callbacks);
    progress.done = 1;
    if (callbacks.on_progress) callbacks.on_progress(1, 1);
    ScaleUpCalibrationReport out;
    out.replicates = c.replicates;
    out.without_weight = c.without_weight;
    for (const netsize::ScaleUpQuantityCalibration& q : c.quantities) {
      out.quantities.push_back({q.name, q.ks_statistic, q.ks_p, q.coverage, q.band.low, q.band.high,
                                verdictName(q.verdict)});
    }
    out.verdict = verdictName(c.overall);
    out.report = formatScaleUpCalibration(c, o.sampling, o.request.responses_path);
    return out;
  });
}

}  // namespace netsize::api
