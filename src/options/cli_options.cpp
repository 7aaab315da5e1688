/*
 * Turns the command line into either checked program options or a message with an exit status. The
 * parse only stores texts; a second step converts them, checks them against each other and builds
 * the survey source, all inside one try block so that syntax errors and refused values end in the
 * same kind of result. The order of the checks matters, because later ones use values that earlier
 * ones settled. The public overloads differ only in whether they pass an inspection hook or an
 * input reader.
 */
#include "options/cli_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <functional>

#include "input/csv_separator.h"
#include "options/calibrate_command.h"
#include "options/option_declarations.h"
#include "options/option_values.h"
#include "options/run_checks.h"
#include "options/survey_options.h"
#include "options/usage_messages.h"
#include "report/help_layout.h"
#include "report/plot_file.h"
#include "sampling/smc_sampler.h"
#include "system/nearest_name.h"

namespace netsize {
namespace {

// The options of a parsed app checked, alone and against each other.
// t is a copy: a tolerance range's first tolerance is checked as a single
// one would be.
ProgramOptions checkedProgramOptions(const CLI::App& app, OptionTexts t, const ProgressFlags& progress,
                                     const CalibrateCommand& calibrate, const InputReader& read_input) {
  // Filled only by the checkedOptions call below, which replaces the whole object; a field set
  // before that call would be lost.
  ProgramOptions options;
  const std::string no_value;
  // Clashes with calibrate are reported first, before any value is parsed or the survey source is
  // built.
  if (calibrate.command->parsed()) {
    // --observed and --responses give the simulated surveys their size
    // and categories; their counts are not used.
    refuseForCalibrate(app, {{"--samples", &t.samples_path},
                             {"--checkpoint", &t.checkpoint_path}, {"--checkpoint-interval", &t.checkpoint_interval},
                             {"--summary", &no_value}, {"--target-error", &t.target_error_text},
                             {"--max-candidates", &t.max_candidates_text}});
  }
  // Lets checkedOptions tell an option the user gave from one left at its default text: the result
  // is empty unless the option was on the command line.
  const auto given = [&](const char* option, const std::string& value) {
    return app.count(option) > 0 ? std::optional<std::string>(value) : std::nullopt;
  };
  // Options that only describe a --responses file are checked before surveySource is called, so a
  // misplaced one is reported ahead of trouble with the data.
  if (app.count("--responses-column") > 0 && app.count("--responses") == 0) {
    reject("--responses-column", t.responses_column, "a column of a --responses file, which is not given");
  }
  const bool from_responses = app.count("--responses") > 0;
  if (from_responses) checkOutputPath("--responses", t.responses_path);
  const int categories = static_cast<int>(parseWholeNumber("--categories", t.categories_text, 2, kMaxCategories));
  // The built-in survey has counts for four categories only, so --categories 5 needs counts from
  // one of the two options.
  if (categories != kNumCategories && app.count("--observed") == 0 && !from_responses) {
    reject("--categories", t.categories_text,
           "the survey's counts in as many categories, from --observed or --responses");
  }
  ResponsesLayout layout;
  layout.has_header = !t.no_header;
  if (app.count("--separator") > 0) {
    layout.separator = parseSeparatorName(t.separator_text);
    // An unrecognised name leaves the separator empty, which is what this test detects.
    if (!layout.separator) reject("--separator", t.separator_text, kAcceptedSeparators);
  }
  if (!from_responses) {
    if (app.count("--separator") > 0) reject("--separator", t.separator_text, "a separator of a --responses file, which is not given");
    if (t.no_header) rejectFlag("--no-header", "it reads a --responses file without a header, and none is given");
  }
  if (t.no_header && app.count("--responses-column") > 0) {
    reject("--responses-column", t.responses_column, "no column name with --no-header, whose file has one column");
  }
  if (app.count("--responses-column") > 0 && t.responses_column.empty()) {
    reject("--responses-column", t.responses_column, "the name of a column of the --responses file");
  }
  // The match probability is compared as text: leaving it out or writing exactly 1/365 makes that
  // argument true, while an equal chance written another way makes it false.
  const SurveySource source = surveySource(t.observed, app.count("--observed") > 0, t.responses_path, from_responses,
                                           t.responses_column, categories, layout,
                                           app.count("--match-probability") == 0 || t.match_probability == "1/365",
                                           read_input);
  // A range's first tolerance is checked as a single one would be.
  const std::int64_t largest_count = *std::max_element(source.counts.begin(), source.counts.end());
  std::vector<std::int64_t> sweep;
  // The sweep stays empty when --tolerance is absent, and later code takes an empty sweep to mean
  // a single tolerance.
  if (app.count("--tolerance") > 0) sweep = parseToleranceRange(t.tolerance, largest_count);
  // Keeps what the user typed, since t.tolerance may be overwritten next and later messages should
  // quote the original.
  const std::string tolerance_text = t.tolerance;
  if (!sweep.empty()) t.tolerance = std::to_string(sweep.front());
  // Every other field has to be set after this assignment. The tolerance passed here is already
  // the sweep's first one if there is a sweep.
  options = checkedOptions(source, categories, given("--tolerance", t.tolerance), t.candidates, t.surveys, t.seed,
                                  given("--threads", t.threads), t.format, t.weights, t.engine);
  options.tolerance_sweep = sweep;
  options.sampler = parseChoice("--sampler", t.sampler_text, kSamplerNames);
  if (app.count("--target-error") > 0) options.target_error = parseTargetError(t.target_error_text);
  if (app.count("--max-candidates") > 0 && app.count("--target-error") == 0) {
    reject("--max-candidates", t.max_candidates_text, "a limit for --target-error, which is not given");
  }
  // Parsed before the SMC adjustment below, which caps its first round at this limit; a limit
  // smaller than kSmcFirstRoundParticles thus becomes the first round's size.
  options.max_candidates = parseWholeNumber("--max-candidates", t.max_candidates_text, 1, kMaxInt64);
  // An SMC run towards a target grows by whole islands from a first round
  // that is small, so that an easy target is not overshot.
  if (options.sampler == Sampler::smc && options.target_error && app.count("--candidates") == 0) {
    options.config.candidates = std::min(kSmcFirstRoundParticles, options.max_candidates);
  }
  options.responses = source.responses;
  // The prior, bins and match chance settled here are also what calibrate reads further down.
  options.config.survey.match_chance = parseChance("--match-probability", t.match_probability);
  options.config.bins = parseBins(t.bins_text, categories);
  options.config.prior = parsePrior(t.prior_text);
  options.summary = t.summary;
  if (app.count("--samples") > 0) checkOutputPath("--samples", t.samples_path);
  if (app.count("--plot") > 0) checkOutputPath("--plot", t.plot_path);
  if (app.count("--plot") > 0 && !plotFormatOf(t.plot_path)) reject("--plot", t.plot_path, expectedPlotName());
  // The test for an empty path is needed because two options that were both left out have equal,
  // empty paths and would otherwise be refused as the same file.
  if (!t.plot_path.empty() && t.plot_path == t.samples_path) {
    reject("--plot", t.plot_path, "a file other than the --samples file");
  }
  if (app.count("--checkpoint") > 0) checkOutputPath("--checkpoint", t.checkpoint_path);
  // Guarded against the empty path for the same reason as the plot file.
  if (!t.checkpoint_path.empty() && (t.checkpoint_path == t.samples_path || t.checkpoint_path == t.plot_path)) {
    reject("--checkpoint", t.checkpoint_path, "a file other than the --samples and --plot files");
  }
  options.samples_path = t.samples_path;
  options.plot_path = t.plot_path;
  options.checkpoint_path = t.checkpoint_path;
  options.checkpoint_interval_seconds = parseSeconds("--checkpoint-interval", t.checkpoint_interval);
  // Runs once the sampler, target error, sweep and paths are all in place, and takes the texts as
  // typed.
  checkSamplingOptions(options, tolerance_text, t.sampler_text);
  // The last of --progress and --no-progress wins, as with any repeated flag.
  for (const CLI::Option* flag : app.parse_order()) {
    if (flag == progress.on) options.progress = true;
    if (flag == progress.off) options.progress = false;
  }
  // Comes last because checkedCalibration falls back on the run's prior and tests its bins and
  // candidates. The sampler is copied separately, as checkedCalibration does not set it.
  if (calibrate.command->parsed()) {
    if (!options.tolerance_sweep.empty()) {
      reject("--tolerance", tolerance_text, "a single tolerance with calibrate");
    }
    options.calibration = checkedCalibration(calibrate, options, t.bins_text, t.candidates);
    options.calibration->sampler = options.sampler;
  }
  return options;
}

CommandLine parseWith(const std::vector<std::string>& args, const std::function<void(const CLI::App&)>& inspect,
                      const InputReader& read_input) {
  CLI::App app{
      "Estimates how the number of people a person knows is distributed, from a birthday survey, by "
      "approximate Bayesian computation. With no options it prints the posterior share of each bin for the "
      "built-in survey as a Markdown table, from simulated weights (tens of seconds).\n\n"
      "For your own survey, start with --weights exact: the same table within about 0.1 percentage point, in "
      "well under a second.",
      "netsize"};
  app.footer(
      "Examples:\n"
      "  netsize --observed 69,46,19,14 --weights exact --summary\n"
      "  netsize --responses survey.csv --responses-column matches --weights exact --plot shares.svg\n"
      "  netsize calibrate --weights exact --tolerance 0 --candidates 20000 --replicates 1000");

  // Values are taken as text and checked after the parse, so every message
  // has the same form and names what is accepted.
  OptionTexts t;
  // The app writes the parsed texts into t and calibrate, so both have to stay alive until the
  // parse and the checks are done.
  const ProgressFlags progress = declareRunOptions(app, t);
  CalibrateCommand calibrate;
  addCalibrateCommand(app, calibrate);
  useWrappedHelp(app);
  // Called when everything is declared but nothing is parsed, so the hook sees the complete set of
  // options. An empty function is skipped.
  if (inspect) inspect(app);

  CommandLine result;
  // The first matching handler is taken, and CLI11's help, version, extras and mismatch exceptions
  // all derive from ParseError, so its general handler has to follow theirs.
  try {
    // Given as argc and argv, so CLI11 reports unexpected arguments in the
    // order they were given.
    std::vector<const char*> argv = {"netsize"};
    // The pointers borrow from args, which outlives the parse. The first entry stands in the
    // program name's place, as in main.
    for (const std::string& a : args) argv.push_back(a.c_str());
    app.parse(static_cast<int>(argv.size()), argv.data());
    // Done inside the try block so that values refused by the checks reach the handlers below.
    result.options = checkedProgramOptions(app, t, progress, calibrate, read_input);
  } catch (const CLI::CallForHelp&) {
    result.run = false;
    result.message = app.help();
  } catch (const CLI::CallForVersion&) {
    result.run = false;
    result.message = versionLine() + "\n";
  } catch (const RejectedData& e) {
    // Rejected data carries its own exit status and finished message, unlike the usage errors,
    // which share kUsageExitStatus.
    result = CommandLine{false, {}, e.status, e.message, true};
  } catch (const CLI::ExtrasError&) {
    // CLI11's own message lists them last first.
    const std::vector<std::string> extras = app.remaining();
    std::vector<std::string> options;
    std::vector<std::string> commands;
    // Fills the two lists of names that suggestionText compares the unexpected arguments with.
    acceptedNames(app, calibrate, options, commands);
    std::string listed;
    for (const std::string& extra : extras) {
      if (!listed.empty()) listed += ' ';
      listed += extra;
    }
    result = CommandLine{false, {}, kUsageExitStatus, {}, true};
    result.message = "netsize: The following " +
                     std::string(extras.size() > 1 ? "arguments were" : "argument was") +
                     " not expected: " + printableText(listed) + suggestionText(extras, options, commands) +
                     " (netsize --help lists the accepted options)\n";
  } catch (const CLI::ArgumentMismatch& e) {
    result = CommandLine{false, {}, kUsageExitStatus, {}, true};
    result.message = missingValueMessage(app, calibrate, e.what());
  } catch (const CLI::ParseError& e) {
    result.run = false;
    result.exit_status = kUsageExitStatus;
    result.message_is_error = true;
    std::string what = e.what();
    // Line breaks inside CLI11's text become spaces, so the error is a single line ending in one
    // newline.
    std::replace(what.begin(), what.end(), '\n', ' ');
    result.message = "netsize: " + printableText(what) + " (netsize --help lists the accepted options)\n";
  } catch (const RejectedValue& e) {
    result.run = false;
    result.exit_status = kUsageExitStatus;
    result.message_is_error = true;
    // A refused flag has no value to show, so its message names only the option and the reason.
    result.message = e.flag ? "netsize: " + e.option + " is not accepted here: " + e.expected + "\n"
                            : refusalLine(e.option, e.value, "expected " + e.expected);
  }
  return result;
}

}  // namespace

// Has no newline at the end; the version handler adds one.
std::string versionLine() { return std::string("netsize ") + NETSIZE_VERSION; }

// The empty hook and reader are passed on as empty functions.
CommandLine parseCommandLine(const std::vector<std::string>& args) { return parseWith(args, {}, {}); }

CommandLine parseCommandLine(const std::vector<std::string>& args, const std::function<void(const CLI::App&)>& inspect) {
  return parseWith(args, inspect, {});
}

CommandLine parseCommandLine(const std::vector<std::string>& args, const InputReader& read_input) {
  return parseWith(args, {}, read_input);
}

}  // namespace netsize
