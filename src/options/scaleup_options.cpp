/*
 * Reads the command line of a network scale-up run into ScaleUpOptions, and words the refusals and
 * the warning such a run can give. parseScaleUpOptions declares the options, partly through
 * addScaleUpOptions, lets CLI11 split the arguments into strings, then converts and cross-checks
 * them one by one; the first failure throws ScaleUpRefusal. takeScaleUpReplicates has to run
 * before it, since --replicates is not declared there. The last three functions work on finished
 * options, survey, model or posterior and return a line of text, where an empty string means there
 * is nothing to say.
 */
#include "options/scaleup_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "input/responses_file.h"
#include "options/cli_options.h"
#include "options/option_values.h"
#include "report/plot_file.h"
#include "system/refusal.h"

namespace netsize {
namespace {

// The largest degree value a grid may hold: its log-factorial table stays small.
constexpr std::int64_t kLargestDegree = 1'000'000;
// Whole numbers up to 2^53 have an exact double, so a population or top code within this limit
// loses nothing when converted.
constexpr std::int64_t kLargestPopulation = std::int64_t{1} << 53;


// Declared noreturn because callers go straight on to use the value they have just checked, and
// secondsOrRefuse has no return after it.
[[noreturn]] void refuse(std::string_view option, std::string_view value, std::string_view expected) {
  throw ScaleUpRefusal{kUsageExitStatus, refusalLine(option, value, "expected " + std::string(expected))};
}

// Both limits are included. from_chars stops at the first character it cannot use, so comparing
// end with the end of the text refuses "12x"; it also takes no leading space or plus sign. A
// number too large for 64 bits comes back as an error, not as a wrapped value.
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
  // The ".." alone decides which form is meant; a comma list cannot contain it, as its parts are
  // whole numbers.
  const std::size_t dots = text.find("..");
  if (dots != std::string::npos) {
    // The search starts at the dots, so a colon before them does not count and "1:2..5" is
    // refused.
    const std::size_t colon = text.find(':', dots);
    if (colon == std::string::npos) refuse("--bins", text, expected);
    // Reads one part of the range but quotes the whole --bins text in a refusal, so the user sees
    // the value as typed.
    const auto number = [&](std::string_view part) {
      std::int64_t value = 0;
      const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
      if (part.empty() || error != std::errc{} || end != part.data() + part.size()) refuse("--bins", text, expected);
      return value;
    };
    const std::string_view view(text);
    const std::int64_t lo = number(view.substr(0, dots));
    // For "1..1000:30" dots is 1 and colon is 7, so 4 characters from position 3 give "1000". The
    // colon comes after both dots, so the length cannot drop below 0; when it is 0, number refuses
    // the empty part.
    const std::int64_t hi = number(view.substr(dots + 2, colon - dots - 2));
    const std::int64_t count = number(view.substr(colon + 1));
    // LO starts at 1 because 0 has no logarithm. COUNT may not exceed the whole numbers available:
    // 1..10 allows up to 10 values. The limits on LO and HI are tested first, so hi - lo + 1 is
    // computed on small numbers.
    if (lo < 1 || hi <= lo || hi > kLargestDegree || count < 2 || count > static_cast<std::int64_t>(kMaxDegreeValues) ||
        count > hi - lo + 1) {
      refuse("--bins", text, expected);
    }
    return logSpacedGrid(lo, hi, static_cast<std::size_t>(count));
  }
  // The list form, which accepts 0 because no logarithm is taken here.
  DegreeGrid grid;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view part = std::string_view(text).substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // Values must rise strictly, so "0,5,5" is refused at the second 5. An empty part is refused
    // as well, which covers an empty text, a doubled comma and a trailing one. The size is tested
    // before the value is added, so the grid stops at kMaxDegreeValues.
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

// A number of seconds as the one-question runs read it.
double secondsOrRefuse(std::string_view option, const std::string& text) {
  // parseSeconds reports a bad value as RejectedValue, while callers of this parser are promised
  // ScaleUpRefusal, so the one is turned into the other.
  try {
    return parseSeconds(option, text);
  } catch (const RejectedValue& r) {
    refuse(r.option, r.value, r.expected);
  }
}

// Returns at least one name, in the order given. Names are kept exactly as typed, spaces included,
// and an empty one, as in "a,,b", is refused.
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

// One of the one-question survey's options, which a scale-up run has no use
// for (yet), refused by name.
void refuseOneQuestionOptions(const CLI::App& app) {
  struct Unused {
    const char* option;
    const char* why;
  };
  // An option added here must also be declared in parseScaleUpOptions, because count throws for a
  // name that app does not know. When several are given, the first in this table is the one
  // reported.
  constexpr Unused kUnused[] = {
      {"--observed", "a scale-up survey's answers come from --responses, not --observed counts"},
      {"--responses-column", "a scale-up survey's columns are named by --known-populations and --hidden"},
      {"--categories", "a scale-up survey's answers are counts, not categories"},
      {"--match-probability", "each known group's chance is its size over --population"},
      {"--tolerance", "a scale-up survey is weighed by its exact likelihood"},
      {"--surveys", "a scale-up survey is weighed by its exact likelihood, not by simulated surveys"},
  };
  for (const Unused& u : kUnused) {
    if (app.count(u.option) > 0) {
      throw ScaleUpRefusal{kUsageExitStatus, "netsize: " + std::string(u.option) + " is not accepted with --known-populations: " +
                                          u.why + "\n"};
    }
  }
}

}  // namespace

ScaleUpOptions parseScaleUpOptions(const std::vector<std::string>& args) {
  CLI::App app{"netsize: network scale-up survey", "netsize"};
  ScaleUpOptionValues v;
  // These are references into v, so they show the parsed values once app.parse has filled it.
  const std::string& groups = v.known_populations;
  const std::string& population = v.population;
  const std::string& hidden = v.hidden;
  const std::string& top_code = v.top_code;
  const std::string& id_column = v.id_column;
  const std::string& respondents = v.respondents;
  // Defaults are held as text so that they pass through the same conversions and limits as values
  // from the command line.
  std::string responses, bins, prior = "lognormal", sampler = "smc";
  std::string candidates = std::to_string(kScaleUpDefaultParticles), seed = "0", threads, format = "markdown";
  std::string weights = "exact", unused, samples, plot, target_error, max_candidates, checkpoint;
  std::string checkpoint_interval = "5";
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
  app.add_option("--checkpoint", checkpoint);
  app.add_option("--checkpoint-interval", checkpoint_interval);
  app.add_flag("--summary", summary);
  // These are accepted here only to be refused with a reason by refuseOneQuestionOptions;
  // undeclared, they would fail as unknown options. Their values are not read, so they can share
  // one string.
  for (const char* option : {"--observed", "--responses-column", "--categories", "--match-probability", "--tolerance",
                             "--surveys"}) {
    app.add_option(option, unused);
  }
  // CLI11 takes the first element as the program's name and does not parse it. The pointers that
  // follow refer to the strings in args, which outlive the parse.
  std::vector<const char*> argv = {"netsize"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    std::string what = e.what();
    // A refusal is a single line, so line breaks in the library's message become spaces.
    std::replace(what.begin(), what.end(), '\n', ' ');
    throw ScaleUpRefusal{kUsageExitStatus, "netsize: " + printableText(what) + " (netsize --help lists the accepted options)\n"};
  }
  // Comes before the check for missing options, so that this pair gets its own explanation even
  // when --known-populations is absent.
  if (app.count("--hidden") > 0 && app.count("--observed") > 0) {
    throw ScaleUpRefusal{kUsageExitStatus,
                  "netsize: --hidden is not accepted with --observed: hidden groups are columns of a --responses "
                  "file read with --known-populations\n"};
  }
  // Tested by hand rather than by CLI11's own required options, so that the message can name all
  // three together with the one that is missing.
  for (const char* needed : {"--known-populations", "--responses", "--population"}) {
    if (app.count(needed) == 0) {
      throw ScaleUpRefusal{kUsageExitStatus, "netsize: a scale-up survey needs --responses FILE, --known-populations GROUPS "
                                      "and --population N; " + std::string(needed) + " is not given\n"};
    }
  }
  // Standard input holds one file: the second read would find it empty.
  if (responses == "-" && groups == "-") {
    throw ScaleUpRefusal{kUsageExitStatus, "netsize: --responses and --known-populations cannot both be - (standard "
                                           "input holds one file); give one of them as a file\n"};
  }
  refuseOneQuestionOptions(app);
  ScaleUpOptions o;
  o.request.responses_path = responses;
  o.request.groups_path = groups;
  o.request.population = wholeNumber("--population", population, 1, kLargestPopulation);
  if (app.count("--hidden") > 0) o.request.hidden = splitNames(hidden);
  if (app.count("--top-code") > 0) o.request.top_code = wholeNumber("--top-code", top_code, 1, kLargestPopulation);
  o.request.id_column = id_column;
  for (const std::string& text : v.answer_ranges) {
    // COL=RULE for one column, RULE alone for every question; a rule has
    // no '=', so the last one ends the column's name.
    const std::size_t equals = text.rfind('=');
    const std::string column = equals == std::string::npos ? "" : text.substr(0, equals);
    std::string reason;
    // An empty rule signals a failure, and reason then completes the refusal's text.
    const RangeRule rule = parseRangeRule(equals == std::string::npos ? text : text.substr(equals + 1), reason);
    if (rule.empty()) refuse("--answer-ranges", text, "COL=RULE or RULE for every question, RULE " + reason);
    // Without this, "=RULE" would have an empty column and be taken below as the rule for every
    // question.
    if (equals != std::string::npos && column.empty()) refuse("--answer-ranges", text, "a column name before the =");
    // Rules stored earlier are not empty, so a non-empty all_ranges means one was already given.
    // count is used for the columns because indexing the map would insert an entry.
    if (column.empty() ? !o.request.all_ranges.empty() : o.request.column_ranges.count(column) > 0) {
      refuse("--answer-ranges", text, "one rule per column and at most one for every question");
    }
    (column.empty() ? o.request.all_ranges : o.request.column_ranges[column]) = rule;
  }
  // Without --bins the grid keeps the default that ScaleUpOptions starts with.
  if (app.count("--bins") > 0) o.grid = parseGrid(bins);
  std::string refusal;
  const std::optional<Prior> parsed_prior = priorFromText(prior, refusal);
  if (!parsed_prior) throw ScaleUpRefusal{kUsageExitStatus, refusal};
  o.sampling.prior = *parsed_prior;
  if (sampler != "smc" && sampler != "prior") refuse("--sampler", sampler, "smc or prior");
  // Only two names get past the check above, so whatever is not smc is prior.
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
  // Tested before the general case because simulated is a valid choice for other runs and deserves
  // a reason, not just the accepted value.
  if (weights == "simulated") {
    refuse("--weights", weights,
           "exact: a scale-up survey of many questions is weighed by its exact likelihood; simulated tables would "
           "almost never match it");
  }
  if (weights != "exact") refuse("--weights", weights, "exact");
  o.holdout = v.holdout;
  o.summary = summary;
  // An empty path stands for an output that was not asked for, so an option given with an empty
  // name would otherwise be silently ignored. --samples and --checkpoint are treated alike.
  if (app.count("--respondents") > 0 && respondents.empty()) refuse("--respondents", respondents, "a file name");
  o.respondents_path = respondents;
  if (app.count("--samples") > 0 && samples.empty()) refuse("--samples", samples, "a file name");
  o.samples_path = samples;
  if (app.count("--plot") > 0 && !plotFormatOf(plot)) refuse("--plot", plot, expectedPlotName());
  o.plot_path = plot;
  if (app.count("--checkpoint") > 0 && checkpoint.empty()) refuse("--checkpoint", checkpoint, "a file name");
  o.checkpoint_path = checkpoint;
  // Converted even when no --checkpoint is given, so a malformed interval is refused either way.
  o.checkpoint_interval_seconds = secondsOrRefuse("--checkpoint-interval", checkpoint_interval);
  std::vector<std::string> outputs;
  // Goes through the addresses of the fields in o, not copies, because the option's name is found
  // below by comparing those addresses.
  for (const std::string* path : {&o.respondents_path, &o.samples_path, &o.plot_path, &o.checkpoint_path}) {
    if (path->empty()) continue;
    const char* option = path == &o.samples_path ? "--samples"
                         : path == &o.plot_path  ? "--plot"
                         : path == &o.checkpoint_path ? "--checkpoint"
                                                      : "--respondents";
    for (const std::string& input : {responses, groups}) {
      std::error_code error;
      // Writing an output over an input would destroy it. The text comparison also works for files
      // that do not exist; equivalent catches one file under two names, such as "a.csv" and
      // "./a.csv". With the error argument, a missing file gives false instead of an exception.
      if (*path == input || std::filesystem::equivalent(*path, input, error)) {
        refuse(option, *path, "a file other than the --responses and --known-populations files");
      }
    }
    // The later option in the loop's order is the one refused: with --samples x --checkpoint x,
    // the message names --checkpoint.
    if (std::find(outputs.begin(), outputs.end(), *path) != outputs.end()) {
      refuse(option, *path, "a file other than the --respondents, --samples, --plot and --checkpoint files");
    }
    outputs.push_back(*path);
  }
  if (app.count("--target-error") > 0) {
    // Read as the one-question runs read their decimals: libc++ has no
    // from_chars for doubles.
    const std::optional<double> parsed = parsePlainDecimal(target_error);
    // A text that did not parse becomes 0 here, which is outside the accepted range anyway.
    const double value = parsed.value_or(0);
    if (!parsed || !(value > 0) || value >= 100) {
      refuse("--target-error", target_error, "a decimal number above 0 and below 100: the average degree's Monte "
                                             "Carlo error in percent of its posterior mean");
    }
    o.target_error = value;
    if (!o.checkpoint_path.empty()) refuse("--checkpoint", o.checkpoint_path, "no --checkpoint with --target-error");
  }
  if (app.count("--max-candidates") > 0) {
    // Relies on target_error having been stored just above, so this block must stay after that
    // one.
    if (!o.target_error) refuse("--max-candidates", max_candidates, "a limit for --target-error, which is not given");
    o.max_candidates = wholeNumber("--max-candidates", max_candidates, 1, 100'000'000);
    // The first round already uses --candidates, so a lower limit could not be kept: --candidates
    // 5000 with --max-candidates 1000 is refused.
    if (o.sampling.candidates > o.max_candidates) {
      refuse("--max-candidates", max_candidates, "at least --candidates (" + std::to_string(o.sampling.candidates) +
                                                     "), the first round of --target-error");
    }
  }
  return o;
}

// CLI11 keeps references to the fields of v and writes to them while parsing, so v must live until
// app has parsed.
void addScaleUpOptions(CLI::App& app, ScaleUpOptionValues& v) {
  app.add_option("--known-populations", v.known_populations,
                 "A scale-up survey: GROUPS is a CSV file name,size naming columns of --responses, each a group of "
                 "known size (- for standard input; needs --population)")
      ->option_text("GROUPS")
      ->group(kScaleUpGroup);
  app.add_option("--population", v.population, "The size N of the whole population a scale-up survey is of")
      ->option_text("N")
      ->group(kScaleUpGroup);
  app.add_option("--hidden", v.hidden, "Columns of --responses counting connections to groups of unknown size, estimated")
      ->option_text("COL,...")
      ->group(kScaleUpGroup);
  app.add_option("--top-code", v.top_code, "Answers about the known groups above T count as T, read as \"T or more\"")
      ->option_text("T")
      ->group(kScaleUpGroup);
  // A list option would otherwise go on taking the arguments after its first value. With
  // allow_extra_args(false) each use takes one RULE, and further rules need the option again.
  app.add_option("--answer-ranges", v.answer_ranges,
                 "RULE for every question, or COL=RULE for column COL: answers in ranges, as 0,1,2-5,6-10,11+, each "
                 "cell a range's label or its 0-based position")
      ->option_text("RULE")
      ->allow_extra_args(false)
      ->group(kScaleUpGroup);
  app.add_option("--id-column", v.id_column,
                 "The column naming respondents in --respondents (default: the first when it is not a question)")
      ->option_text("COL")
      ->group(kScaleUpGroup);
  app.add_option("--respondents", v.respondents,
                 "Write each respondent's posterior mean degree, its 90% interval and the classic estimate to FILE")
      ->option_text("FILE")
      ->group(kScaleUpGroup);
  // disable_flag_override makes --holdout a plain switch: --holdout=false is refused.
  app.add_flag("--holdout", v.holdout,
               "Estimate each known group from the others, by the classic and the Bayesian estimators")
      ->disable_flag_override()
      ->group(kScaleUpGroup);
}

// Changes args: the option and its value are removed, so the rest can go to parseScaleUpOptions.
// From --replicates 20 --seed 1 it returns 20 and leaves --seed 1.
std::int64_t takeScaleUpReplicates(std::vector<std::string>& args) {
  std::int64_t replicates = 50;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--replicates") continue;
    // The option is the last argument, so there is no value to read at i + 1.
    if (i + 1 == args.size()) refuse("--replicates", "", "a whole number from 5 to 100000");
    replicates = wholeNumber("--replicates", args[i + 1], 5, 100'000);
    // The value has to be read before this, since erasing moves the later arguments down. Two
    // elements go, and the search ends at the first match.
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    break;
  }
  return replicates;
}

// Judges the parsed options, not what was typed, so --format markdown passes because it equals the
// default.
std::string scaleUpCalibrationRefusal(const ScaleUpOptions& o) {
  if (o.holdout || !o.respondents_path.empty() || !o.samples_path.empty() || !o.plot_path.empty() || o.target_error ||
      o.summary || o.format != OutputFormat::markdown || !o.checkpoint_path.empty()) {
    return refusalLine("calibrate", "",
                       "expected no --holdout, --respondents, --samples, --plot, --target-error, --summary, "
                       "--checkpoint or --format: the output is the calibration report");
  }
  return {};
}

// model must be built from the same survey, as the index found in the one is used to look up the
// respondent's id in the other.
std::string scaleUpRunRefusal(const ScaleUpOptions& o, const ScaleUpSurvey& survey, const ScaleUpModel& model) {
  if (o.holdout && survey.known.size() < 2) {
    return "netsize: --holdout needs at least two known groups in --known-populations \"" +
           printableText(o.request.groups_path) + "\", to estimate each from the others\n";
  }
  // A negative index means that every respondent's answers are possible for some degree of the
  // grid.
  if (const std::int64_t i = impossibleRespondent(model); i >= 0) {
    return "netsize: --responses \"" + printableText(o.request.responses_path) + "\": respondent \"" +
           printableText(survey.ids[static_cast<std::size_t>(i)]) + "\" gave answers that no degree of the grid (" +
           std::to_string(o.grid.d.front()) + " to " + std::to_string(o.grid.d.back()) +
           ") can give; --bins with a larger range would\n";
  }
  return {};
}

std::string scaleUpSampleSizeWarning(const ScaleUpPosterior& posterior) {
  // Below this the posterior's figures are a handful of candidates' values.
  constexpr double kFewestEffectiveSamples = 100;
  // The negated comparison also lets a NaN through to the warning. A size of 99.9 warns, exactly
  // 100 does not.
  if (!(posterior.effective_sample_size < kFewestEffectiveSamples)) return {};
  // snprintf cuts the text at the buffer's size, so a longer message needs a larger array to keep
  // its closing newline.
  char line[256];
  std::snprintf(line, sizeof line,
                "netsize: warning: the posterior rests on an effective sample size of %.1f, too few for its "
                "figures; --sampler smc or more --candidates would help\n",
                posterior.effective_sample_size);
  return line;
}

}  // namespace netsize
