#include "cli/scaleup_program.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "system/atomic_file.h"
#include "options/cli_options.h"
#include "options/scaleup_options.h"
#include "input/input_file.h"
#include "system/interrupt.h"
#include "posterior/island_errors.h"
#include "report/output_formats.h"
#include "report/plot_file.h"
#include "cli/program.h"
#include "system/refusal.h"
#include "input/responses_file.h"
#include "scaleup/scaleup_calibrate.h"
#include "scaleup/scaleup_draws.h"
#include "scaleup/scaleup_report.h"

namespace netsize {
namespace {

// The largest degree value a grid may hold: its log-factorial table stays small.
constexpr std::int64_t kLargestDegree = 1'000'000;
constexpr std::int64_t kLargestPopulation = std::int64_t{1} << 53;
// Below this the posterior's figures are a handful of candidates' values.
constexpr double kFewestEffectiveSamples = 100;

// Whether this process reports: under MPI every rank runs the scale-up run
// and rank 0 alone writes messages, files and standard output. Set once,
// before the run, by runScaleUpProgram.
bool reporting = true;

// Where messages go: standard error, or nowhere on a rank that does not
// report.
std::FILE* messages() {
  static std::FILE* const nowhere = std::fopen("/dev/null", "w");
  return reporting || nowhere == nullptr ? stderr : nowhere;
}

struct Refused {
  int status;
  std::string message;
};

[[noreturn]] void refuse(std::string_view option, std::string_view value, std::string_view expected) {
  throw Refused{kUsageExitStatus, refusalLine(option, value, "expected " + std::string(expected))};
}

std::int64_t wholeNumber(std::string_view option, std::string_view text, std::int64_t lo, std::int64_t hi) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < lo || value > hi) {
    refuse(option, text, "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
  }
  return value;
}

// LO..HI:COUNT (COUNT log-spaced values) or ascending whole numbers
// separated by commas.
DegreeGrid parseGrid(const std::string& text) {
  const std::string expected = "LO..HI:COUNT (COUNT values spaced evenly in logarithms, 1 <= LO < HI <= " +
                               std::to_string(kLargestDegree) + ", COUNT from 2 to " +
                               std::to_string(kMaxDegreeValues) +
                               " and at most HI - LO + 1) or up to " + std::to_string(kMaxDegreeValues) +
                               " ascending whole numbers separated by commas";
  const std::size_t dots = text.find("..");
  if (dots != std::string::npos) {
    const std::size_t colon = text.find(':', dots);
    if (colon == std::string::npos) refuse("--bins", text, expected);
    const auto number = [&](std::string_view part) {
      std::int64_t value = 0;
      const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
      if (part.empty() || error != std::errc{} || end != part.data() + part.size()) refuse("--bins", text, expected);
      return value;
    };
    const std::string_view view(text);
    const std::int64_t lo = number(view.substr(0, dots));
    const std::int64_t hi = number(view.substr(dots + 2, colon - dots - 2));
    const std::int64_t count = number(view.substr(colon + 1));
    if (lo < 1 || hi <= lo || hi > kLargestDegree || count < 2 || count > static_cast<std::int64_t>(kMaxDegreeValues) ||
        count > hi - lo + 1) {
      refuse("--bins", text, expected);
    }
    return logSpacedGrid(lo, hi, static_cast<std::size_t>(count));
  }
  DegreeGrid grid;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view part = std::string_view(text).substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || error != std::errc{} || end != part.data() + part.size() || value < 0 || value > kLargestDegree ||
        (!grid.d.empty() && value <= grid.d.back()) || grid.d.size() == kMaxDegreeValues) {
      refuse("--bins", text, expected);
    }
    grid.d.push_back(value);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return grid;
}

std::vector<std::string> splitNames(const std::string& text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    names.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (names.back().empty()) refuse("--hidden", text, "column names separated by commas");
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return names;
}

struct ScaleUpOptions {
  ScaleUpRequest request;
  DegreeGrid grid = logSpacedGrid(kDefaultGridLow, kDefaultGridHigh, kDefaultGridCount);
  ScaleUpSampling sampling;
  OutputFormat format = OutputFormat::markdown;
  bool holdout = false;
  bool summary = false;
  std::string respondents_path;
  std::string samples_path;
  std::string plot_path;
  std::optional<double> target_error;  // percent of the average degree
  std::int64_t max_candidates = kDefaultMaxCandidates;
};

// One of the one-question survey's options, which a scale-up run has no use
// for (yet), refused by name.
void refuseOneQuestionOptions(const CLI::App& app) {
  struct Unused {
    const char* option;
    const char* why;
  };
  constexpr Unused kUnused[] = {
      {"--observed", "a scale-up survey's answers come from --responses, not --observed counts"},
      {"--responses-column", "a scale-up survey's columns are named by --known-populations and --hidden"},
      {"--categories", "a scale-up survey's answers are counts, not categories"},
      {"--match-probability", "each known group's chance is its size over --population"},
      {"--tolerance", "a scale-up survey is weighed by its exact likelihood"},
      {"--surveys", "a scale-up survey is weighed by its exact likelihood, not by simulated surveys"},
      {"--checkpoint",
       "a scale-up run is not saved part way; it is short, and the same --seed gives the same bytes when run again"},
      {"--checkpoint-interval", "a scale-up run saves no checkpoint"},
  };
  for (const Unused& u : kUnused) {
    if (app.count(u.option) > 0) {
      throw Refused{kUsageExitStatus, "netsize: " + std::string(u.option) + " is not accepted with --known-populations: " +
                                          u.why + "\n"};
    }
  }
}

ScaleUpOptions parseScaleUpOptions(const std::vector<std::string>& args) {
  CLI::App app{"netsize: network scale-up survey", "netsize"};
  ScaleUpOptionValues v;
  std::string& groups = v.known_populations;
  std::string& population = v.population;
  std::string& hidden = v.hidden;
  std::string& top_code = v.top_code;
  std::string& id_column = v.id_column;
  std::string& respondents = v.respondents;
  std::vector<std::string>& answer_ranges = v.answer_ranges;
  bool& holdout = v.holdout;
  std::string responses, bins, prior = "lognormal", sampler = "smc";
  std::string candidates = std::to_string(kScaleUpDefaultParticles), seed = "0", threads, format = "markdown";
  std::string weights = "exact", unused, samples, plot, target_error, max_candidates;
  bool summary = false;
  addScaleUpOptions(app, v);
  app.add_option("--responses", responses);
  app.add_option("--bins", bins);
  app.add_option("--prior", prior);
  app.add_option("--sampler", sampler);
  app.add_option("--candidates", candidates);
  app.add_option("--seed", seed);
  app.add_option("--threads", threads);
  app.add_option("--format", format);
  app.add_option("--weights", weights);
  app.add_option("--samples", samples);
  app.add_option("--plot", plot);
  app.add_option("--target-error", target_error);
  app.add_option("--max-candidates", max_candidates);
  app.add_flag("--summary", summary);
  for (const char* option : {"--observed", "--responses-column", "--categories", "--match-probability", "--tolerance",
                             "--surveys", "--checkpoint", "--checkpoint-interval"}) {
    app.add_option(option, unused);
  }
  std::vector<const char*> argv = {"netsize"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    std::string what = e.what();
    std::replace(what.begin(), what.end(), '\n', ' ');
    throw Refused{kUsageExitStatus, "netsize: " + printableText(what) + " (netsize --help lists the accepted options)\n"};
  }
  if (app.count("--hidden") > 0 && app.count("--observed") > 0) {
    throw Refused{kUsageExitStatus,
                  "netsize: --hidden is not accepted with --observed: hidden groups are columns of a --responses "
                  "file read with --known-populations\n"};
  }
  for (const char* needed : {"--known-populations", "--responses", "--population"}) {
    if (app.count(needed) == 0) {
      throw Refused{kUsageExitStatus, "netsize: a scale-up survey needs --responses FILE, --known-populations GROUPS "
                                      "and --population N; " + std::string(needed) + " is not given\n"};
    }
  }
  refuseOneQuestionOptions(app);
  ScaleUpOptions o;
  o.request.responses_path = responses;
  o.request.groups_path = groups;
  o.request.population = wholeNumber("--population", population, 1, kLargestPopulation);
  if (app.count("--hidden") > 0) o.request.hidden = splitNames(hidden);
  if (app.count("--top-code") > 0) o.request.top_code = wholeNumber("--top-code", top_code, 1, kLargestPopulation);
  o.request.id_column = id_column;
  for (const std::string& text : answer_ranges) {
    // COL=RULE for one column, RULE alone for every question; a rule has
    // no '=', so the last one ends the column's name.
    const std::size_t equals = text.rfind('=');
    const std::string column = equals == std::string::npos ? "" : text.substr(0, equals);
    std::string reason;
    const RangeRule rule = parseRangeRule(equals == std::string::npos ? text : text.substr(equals + 1), reason);
    if (rule.empty()) refuse("--answer-ranges", text, "COL=RULE or RULE for every question, RULE " + reason);
    if (equals != std::string::npos && column.empty()) refuse("--answer-ranges", text, "a column name before the =");
    if (column.empty() ? !o.request.all_ranges.empty() : o.request.column_ranges.count(column) > 0) {
      refuse("--answer-ranges", text, "one rule per column and at most one for every question");
    }
    (column.empty() ? o.request.all_ranges : o.request.column_ranges[column]) = rule;
  }
  if (app.count("--bins") > 0) o.grid = parseGrid(bins);
  std::string refusal;
  const std::optional<Prior> parsed_prior = priorFromText(prior, refusal);
  if (!parsed_prior) throw Refused{kUsageExitStatus, refusal};
  o.sampling.prior = *parsed_prior;
  if (sampler != "smc" && sampler != "prior") refuse("--sampler", sampler, "smc or prior");
  o.sampling.sampler = sampler == "smc" ? Sampler::smc : Sampler::prior;
  o.sampling.candidates = wholeNumber("--candidates", candidates, 1, 100'000'000);
  o.sampling.seed = static_cast<std::uint64_t>(wholeNumber("--seed", seed, 0, kMaxSeed));
  if (app.count("--threads") > 0) o.sampling.threads = static_cast<unsigned>(wholeNumber("--threads", threads, 1, kMaxThreads));
  if (format == "markdown") {
    o.format = OutputFormat::markdown;
  } else if (format == "csv") {
    o.format = OutputFormat::csv;
  } else if (format == "json") {
    o.format = OutputFormat::json;
  } else {
    refuse("--format", format, "markdown, csv or json");
  }
  if (weights == "simulated") {
    refuse("--weights", weights,
           "exact: a scale-up survey of many questions is weighed by its exact likelihood; simulated tables would "
           "almost never match it");
  }
  if (weights != "exact") refuse("--weights", weights, "exact");
  o.holdout = holdout;
  o.summary = summary;
  if (app.count("--respondents") > 0 && respondents.empty()) refuse("--respondents", respondents, "a file name");
  o.respondents_path = respondents;
  if (app.count("--samples") > 0 && samples.empty()) refuse("--samples", samples, "a file name");
  o.samples_path = samples;
  if (app.count("--plot") > 0 && !plotFormatOf(plot)) refuse("--plot", plot, expectedPlotName());
  o.plot_path = plot;
  std::vector<std::string> outputs;
  for (const std::string* path : {&o.respondents_path, &o.samples_path, &o.plot_path}) {
    if (path->empty()) continue;
    for (const std::string& input : {responses, groups}) {
      std::error_code error;
      if (*path == input || std::filesystem::equivalent(*path, input, error)) {
        refuse(path == &o.samples_path ? "--samples" : path == &o.plot_path ? "--plot" : "--respondents", *path,
               "a file other than the --responses and --known-populations files");
      }
    }
    if (std::find(outputs.begin(), outputs.end(), *path) != outputs.end()) {
      refuse("--samples", *path, "a file other than the --respondents, --samples and --plot files");
    }
    outputs.push_back(*path);
  }
  if (app.count("--target-error") > 0) {
    double value = 0;
    const auto [end, error] = std::from_chars(target_error.data(), target_error.data() + target_error.size(), value);
    if (target_error.empty() || error != std::errc{} || end != target_error.data() + target_error.size() || !(value > 0) ||
        value >= 100) {
      refuse("--target-error", target_error, "a decimal number above 0 and below 100: the average degree's Monte "
                                             "Carlo error in percent of its posterior mean");
    }
    o.target_error = value;
  }
  if (app.count("--max-candidates") > 0) {
    if (!o.target_error) refuse("--max-candidates", max_candidates, "a limit for --target-error, which is not given");
    o.max_candidates = wholeNumber("--max-candidates", max_candidates, 1, 100'000'000);
    if (o.sampling.candidates > o.max_candidates) {
      refuse("--max-candidates", max_candidates, "at least --candidates (" + std::to_string(o.sampling.candidates) +
                                                     "), the first round of --target-error");
    }
  }
  return o;
}

struct Interrupted {};

std::string readFileOrRefuse(const char* option, const std::string& path) {
  const InputText in = readInputFile(path, kLargestInputBytes, &interruptRequested());
  if (in.failure == InputFailure::interrupted) throw Interrupted{};
  if (in.failure != InputFailure::none) {
    throw Refused{inputFailureStatus(in), refusalLine(option, path, "expected a file that can be read (" + in.reason + ")")};
  }
  return withLineFeeds(in.text);
}

// The survey with known group k asked as if its size were unknown, and
// without the hidden groups: the hold-out check's survey.
ScaleUpSurvey holdOut(const ScaleUpSurvey& s, std::size_t k) {
  ScaleUpSurvey out;
  out.population = s.population;
  out.top_code = s.top_code;
  out.ids = s.ids;
  out.id_column = s.id_column;
  for (std::size_t j = 0; j < s.known.size(); ++j) {
    if (j != k) out.known.push_back(s.known[j]);
  }
  out.hidden = {s.known[k].name};
  for (std::size_t i = 0; i < s.respondents(); ++i) {
    for (std::size_t j = 0; j < s.known.size(); ++j) {
      if (j != k) out.answers.push_back(s.answer(i, j));
    }
    out.answers.push_back(s.answer(i, k));
  }
  for (std::size_t j = 0; j < s.known.size(); ++j) {
    if (j != k) {
      out.missing.push_back(s.missing[j]);
      out.ranges.push_back(s.ranges[j]);
    }
  }
  out.missing.push_back(s.missing[k]);
  out.ranges.push_back(s.ranges[k]);
  return out;
}

int interrupted() {
  std::fprintf(messages(), "netsize: stopped by signal %d (%s); nothing was written\n", interruptSignal(),
               strsignal(interruptSignal()));
  return interruptExitStatus();
}

int noResult() {
  std::fputs(
      "netsize: no candidate gives the answers a positive likelihood, so there is no posterior; more --candidates, "
      "--sampler smc, or a --prior and --bins that reach the respondents' degrees would help\n",
      messages());
  return kDataErrorExitStatus;
}

// The files a run writes beside standard output, each whole or not at all.
struct RunFiles {
  struct File {
    const char* option;
    std::string path;
    PendingFile pending;
  };
  std::vector<File> files;
  ~RunFiles() { discard(); }
  void discard() {
    for (File& f : files) {
      if (f.pending.stream != nullptr) discardOutputFile(f.pending);
    }
  }
  void reserve(const char* option, const std::string& path) {
    if (path.empty() || !reporting) return;
    std::string error;
    files.push_back(File{option, path, reserveOutputFile(path, error)});
    if (files.back().pending.stream == nullptr) {
      files.pop_back();
      throw Refused{kOutputErrorExitStatus, refusalLine(option, path, expectedCreatable(error))};
    }
  }
  File* find(const char* option) {
    for (File& f : files) {
      if (std::strcmp(f.option, option) == 0) return &f;
    }
    return nullptr;
  }
  // Writes every file's bytes and commits them all; false with a line on
  // standard error (and every file discarded) when one cannot be written.
  bool commit(const std::vector<std::pair<const char*, std::string>>& contents) {
    for (const auto& [option, bytes] : contents) {
      File* f = find(option);
      if (f == nullptr) continue;
      if (std::fwrite(bytes.data(), 1, bytes.size(), f->pending.stream) != bytes.size()) return failed(*f, "");
    }
    for (File& f : files) {
      std::string error;
      if (!commitOutputFile(f.pending, error)) return failed(f, error);
    }
    return true;
  }
  bool failed(const File& f, const std::string& error) {
    const std::string why = error.empty() ? std::strerror(errno) : error;
    discard();
    std::fprintf(messages(), "netsize: %s \"%s\" could not be written (%s); nothing was written\n", f.option,
                 printableText(f.path).c_str(), why.c_str());
    return false;
  }
};

// Whether the batches' spread vouches for the error: measured on simulated
// surveys, the error of islands whose effective number is near half of
// them understates the spread of the estimate (sd of z near 1.4), while it
// covers from about two thirds up.
constexpr double kLeastEvenBatchShare = 0.65;
bool evenBatches(const ScaleUpFigures& f) {
  return f.effective_batches >= kLeastEvenBatchShare * static_cast<double>(f.batches);
}

const char* unitOf(const ScaleUpSampling& s) { return s.sampler == Sampler::smc ? "particles" : "candidates"; }

// The next round's size towards --target-error, or 0 when this round
// reached it; a round at the limit that did not reach it ends the run.
struct RoundVerdict {
  std::int64_t next = 0;
  bool missed = false;
  std::string message;
};

RoundVerdict judgeRound(const ScaleUpOptions& o, const ScaleUpSampling& s, const ScaleUpFigures& f) {
  const double target = *o.target_error;
  const double error = 100 * f.average_degree_error / f.average_degree.mean;
  const std::string drawn = std::to_string(s.candidates) + " " + unitOf(s);
  const bool known = std::isfinite(error);
  // When a few batches carry most of the weight, their spread does not
  // vouch for the error: larger ones are needed, whatever it says.
  const bool even = evenBatches(f);
  if (known && even && error <= target) {
    return {0, false,
            "netsize: --target-error " + formatWith("%g", target) + " reached with " + drawn +
                " (Monte Carlo error " + formatWith("%.3g", error) + "% of the average degree)\n"};
  }
  std::int64_t next = 4 * s.candidates;
  if (known && even) {
    const double wanted = std::ceil(static_cast<double>(s.candidates) * (error / target) * (error / target) * 1.1);
    next = std::max(s.candidates + s.candidates / 4 + 1, static_cast<std::int64_t>(std::min(wanted, 1e9)));
  }
  if (s.candidates >= o.max_candidates) {
    std::string why = !known ? "its Monte Carlo error is not known (fewer than two batches with weight)"
                     : !even ? "its " + std::to_string(f.batches) + " batches carry uneven weight (effective number " +
                                   formatWith("%.1f", f.effective_batches) + "), so their spread does not vouch for "
                                   "the error of " + formatWith("%.3g", error) + "%"
                             : "the average degree's Monte Carlo error is " + formatWith("%.3g", error) + "%";
    return {0, true,
            "netsize: --target-error " + formatWith("%g", target) + " not reached with " + drawn +
                ", the --max-candidates limit: " + why + "; a larger --max-candidates (about " +
                std::to_string(next) + ") or a larger --target-error would help; nothing was written\n"};
  }
  return {std::min(next, o.max_candidates), false, {}};
}

int run(const ScaleUpOptions& o) {
  const std::string answers = readFileOrRefuse("--responses", o.request.responses_path);
  const std::string groups = readFileOrRefuse("--known-populations", o.request.groups_path);
  const ScaleUpRead read = readScaleUpSurvey(o.request, answers, groups);
  if (!read.error.empty()) throw Refused{kDataErrorExitStatus, read.error};
  const ScaleUpSurvey& survey = read.survey;
  if (o.holdout && survey.known.size() < 2) {
    throw Refused{kDataErrorExitStatus, "netsize: --holdout needs at least two known groups in --known-populations \"" +
                                            printableText(o.request.groups_path) + "\", to estimate each from the others\n"};
  }
  const ScaleUpModel model = buildScaleUpModel(survey, o.grid);
  if (const std::int64_t i = impossibleRespondent(model); i >= 0) {
    throw Refused{kDataErrorExitStatus,
                  "netsize: --responses \"" + printableText(o.request.responses_path) + "\": respondent \"" +
                      printableText(survey.ids[static_cast<std::size_t>(i)]) +
                      "\" gave answers that no degree of the grid (" + std::to_string(o.grid.d.front()) + " to " +
                      std::to_string(o.grid.d.back()) + ") can give; --bins with a larger range would\n"};
  }
  RunFiles files;
  files.reserve("--respondents", o.respondents_path);
  files.reserve("--samples", o.samples_path);
  files.reserve("--plot", o.plot_path);
  const auto stop = [&](int status) {
    files.discard();
    return status;
  };
  ScaleUpReport report;
  report.responses_path = o.request.responses_path;
  report.groups_path = o.request.groups_path;
  report.survey = &survey;
  report.model = &model;
  report.sampling = o.sampling;
  // With --target-error, rounds of whole runs, each as large as the last
  // one's error asks: the last is the run --candidates of its size makes.
  while (true) {
    report.posterior = sampleScaleUp(model, report.sampling, &interruptRequested());
    if (!report.posterior.complete || interruptRequested().load()) return stop(interrupted());
    if (report.posterior.weights.empty()) return stop(noResult());
    report.figures = scaleUpFigures(model, report.sampling.prior, report.posterior);
    if (!o.target_error) break;
    const RoundVerdict verdict = judgeRound(o, report.sampling, report.figures);
    std::fputs(verdict.message.c_str(), messages());
    if (verdict.missed) return stop(kTargetNotReachedExitStatus);
    if (verdict.next == 0) {
      report.target_error = o.target_error;
      break;
    }
    report.sampling.candidates = verdict.next;
  }
  const ScaleUpSampling& sampling = report.sampling;
  const std::vector<double> degrees = knownPopulationDegrees(survey);
  report.known_population_degrees = spreadOf(degrees);
  for (std::size_t h = 0; h < survey.hidden.size(); ++h) {
    report.scale_up_estimates.push_back(basicScaleUpEstimate(survey, degrees, survey.known.size() + h));
  }
  if (o.summary) {
    report.checks = scaleUpPredictiveCheck(survey, model, sampling.prior, report.posterior, kPredictiveDraws, sampling.seed);
  }
  if (o.holdout) {
    const std::vector<HoldoutRow> classic = classicHoldout(survey);
    for (std::size_t k = 0; k < survey.known.size(); ++k) {
      const ScaleUpSurvey held = holdOut(survey, k);
      const ScaleUpModel held_model = buildScaleUpModel(held, o.grid);
      const ScaleUpPosterior post = sampleScaleUp(held_model, sampling, &interruptRequested());
      if (!post.complete || interruptRequested().load()) return stop(interrupted());
      const double mean = post.weights.empty() ? std::numeric_limits<double>::quiet_NaN()
                                               : scaleUpFigures(held_model, sampling.prior, post, 0).hidden[0].mean;
      report.holdout.push_back(ScaleUpHoldoutRow{classic[k].name, classic[k].known_size, classic[k].scale_up_estimate, mean});
    }
  }
  std::vector<std::pair<const char*, std::string>> contents;
  if (reporting && !o.respondents_path.empty()) {
    contents.emplace_back("--respondents",
                          formatRespondentsCsv(survey, respondentDegrees(model, sampling.prior, report.posterior), degrees));
  }
  if (reporting && !o.samples_path.empty()) {
    contents.emplace_back("--samples", formatScaleUpSamples(model, sampling.prior, survey, report.posterior));
  }
  if (reporting && !o.plot_path.empty()) {
    const std::string svg = renderScaleUpPlot(scaleUpDegreeBands(model, sampling.prior, report.posterior),
                                              report.figures, scaleUpProvenance(report));
    std::string bytes, error;
    if (!plotFileBytes(svg, o.plot_path, bytes, error)) {
      files.discard();
      std::fprintf(messages(), "netsize: --plot \"%s\" could not be drawn (%s); nothing was written\n",
                   printableText(o.plot_path).c_str(), error.c_str());
      return kOutputErrorExitStatus;
    }
    contents.emplace_back("--plot", bytes);
  }
  const std::string out = renderScaleUpReport(report, o.format);
  if (!files.commit(contents)) return kOutputErrorExitStatus;
  // Said on standard error whatever the format, where a reader of CSV or
  // JSON sees it too.
  if (!o.target_error && std::isfinite(report.figures.average_degree_error) && !evenBatches(report.figures)) {
    std::fprintf(messages(),
                 "netsize: warning: a few %s carry most of the weight (their effective number %.1f of %zu), so the "
                 "Monte Carlo error of the average degree may be understated; more --candidates (larger islands) "
                 "would help\n",
                 report.sampling.sampler == Sampler::smc ? "islands" : "batches", report.figures.effective_batches,
                 report.figures.batches);
  }
  if (report.posterior.effective_sample_size < kFewestEffectiveSamples) {
    std::fprintf(messages(),
                 "netsize: warning: the posterior rests on an effective sample size of %.1f, too few for its "
                 "figures; --sampler smc or more --candidates would help\n",
                 report.posterior.effective_sample_size);
  }
  if (reporting && (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0)) {
    std::fprintf(messages(), "netsize: cannot write standard output: %s\n", std::strerror(errno));
    return kOutputErrorExitStatus;
  }
  return 0;
}

// netsize calibrate --replicates R and a run's options.
int calibrate(std::vector<std::string> args, const ScaleUpIslandRunner& islands) {
  args.erase(args.begin());
  std::int64_t replicates = 50;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--replicates") continue;
    if (i + 1 == args.size()) refuse("--replicates", "", "a whole number from 5 to 100000");
    replicates = wholeNumber("--replicates", args[i + 1], 5, 100'000);
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    break;
  }
  ScaleUpOptions o = parseScaleUpOptions(args);
  o.sampling.island_runner = islands;
  if (o.holdout || !o.respondents_path.empty() || !o.samples_path.empty() || !o.plot_path.empty() || o.target_error ||
      o.summary || o.format != OutputFormat::markdown) {
    refuse("calibrate", "",
           "no --holdout, --respondents, --samples, --plot, --target-error, --summary or --format: the output is the "
           "calibration report");
  }
  const ScaleUpRead read = readScaleUpSurvey(o.request, readFileOrRefuse("--responses", o.request.responses_path),
                                             readFileOrRefuse("--known-populations", o.request.groups_path));
  if (!read.error.empty()) throw Refused{kDataErrorExitStatus, read.error};
  const ScaleUpCalibration c = calibrateScaleUp(read.survey, o.grid, o.sampling, replicates, &interruptRequested());
  if (!c.complete || interruptRequested().load()) return interrupted();
  const std::string out = formatScaleUpCalibration(c, o.sampling, o.request.responses_path);
  if (reporting && (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0)) {
    std::fprintf(messages(), "netsize: cannot write standard output: %s\n", std::strerror(errno));
    return kOutputErrorExitStatus;
  }
  return 0;
}

}  // namespace

bool isScaleUpRun(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    for (const char* option : kScaleUpOptionNames) {
      const std::size_t n = std::strlen(option);
      if (a.compare(0, n, option) == 0 && (a.size() == n || a[n] == '=')) return true;
    }
  }
  return false;
}

int runScaleUpProgram(const std::vector<std::string>& args, int rank, const ScaleUpIslandRunner& islands) {
  reporting = rank == 0;
  try {
    if (!args.empty() && args.front() == "calibrate") return calibrate(args, islands);
    ScaleUpOptions o = parseScaleUpOptions(args);
    o.sampling.island_runner = islands;
    return run(o);
  } catch (const Refused& r) {
    std::fputs(r.message.c_str(), messages());
    return r.status;
  } catch (const Interrupted&) {
    return interrupted();
  }
}

}  // namespace netsize
