#include "options/scaleup_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "input/responses_file.h"
#include "options/cli_options.h"
#include "system/refusal.h"

namespace netsize {
namespace {

// The largest degree value a grid may hold: its log-factorial table stays small.
constexpr std::int64_t kLargestDegree = 1'000'000;
constexpr std::int64_t kLargestPopulation = std::int64_t{1} << 53;


[[noreturn]] void refuse(std::string_view option, std::string_view value, std::string_view expected) {
  throw ScaleUpRefusal{kUsageExitStatus, refusalLine(option, value, "expected " + std::string(expected))};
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
      {"--answer-ranges", "answers recorded as ranges are not read yet; give whole numbers"},
      {"--samples", "a scale-up run does not write samples yet"},
      {"--plot", "a scale-up run does not draw a plot yet"},
      {"--checkpoint", "a scale-up run does not save checkpoints yet"},
      {"--target-error", "a scale-up run samples the --candidates it is given"},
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
  std::string responses, groups, population, hidden, top_code, id_column, bins, prior = "lognormal", sampler = "smc";
  std::string candidates = std::to_string(kScaleUpDefaultParticles), seed = "0", threads, format = "markdown";
  std::string weights = "exact", respondents, unused;
  bool holdout = false;
  bool summary = false;
  app.add_option("--responses", responses);
  app.add_option("--known-populations", groups);
  app.add_option("--population", population);
  app.add_option("--hidden", hidden);
  app.add_option("--top-code", top_code);
  app.add_option("--id-column", id_column);
  app.add_option("--bins", bins);
  app.add_option("--prior", prior);
  app.add_option("--sampler", sampler);
  app.add_option("--candidates", candidates);
  app.add_option("--seed", seed);
  app.add_option("--threads", threads);
  app.add_option("--format", format);
  app.add_option("--weights", weights);
  app.add_option("--respondents", respondents);
  app.add_flag("--holdout", holdout);
  app.add_flag("--summary", summary);
  for (const char* option : {"--observed", "--responses-column", "--categories", "--match-probability", "--tolerance",
                             "--surveys", "--answer-ranges", "--samples", "--plot", "--checkpoint", "--target-error"}) {
    app.add_option(option, unused);
  }
  std::vector<const char*> argv = {"netsize"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    std::string what = e.what();
    std::replace(what.begin(), what.end(), '\n', ' ');
    throw ScaleUpRefusal{kUsageExitStatus, "netsize: " + printableText(what) + " (netsize --help lists the accepted options)\n"};
  }
  if (app.count("--hidden") > 0 && app.count("--observed") > 0) {
    throw ScaleUpRefusal{kUsageExitStatus,
                  "netsize: --hidden is not accepted with --observed: hidden groups are columns of a --responses "
                  "file read with --known-populations\n"};
  }
  for (const char* needed : {"--known-populations", "--responses", "--population"}) {
    if (app.count(needed) == 0) {
      throw ScaleUpRefusal{kUsageExitStatus, "netsize: a scale-up survey needs --responses FILE, --known-populations GROUPS "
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
  if (app.count("--bins") > 0) o.grid = parseGrid(bins);
  std::string refusal;
  const std::optional<Prior> parsed_prior = priorFromText(prior, refusal);
  if (!parsed_prior) throw ScaleUpRefusal{kUsageExitStatus, refusal};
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
  for (const std::string& input : {responses, groups}) {
    std::error_code error;
    if (!respondents.empty() && (respondents == input || std::filesystem::equivalent(respondents, input, error))) {
      refuse("--respondents", respondents, "a file other than the --responses and --known-populations files");
    }
  }
  o.respondents_path = respondents;
  return o;
}

std::int64_t takeScaleUpReplicates(std::vector<std::string>& args) {
  std::int64_t replicates = 50;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--replicates") continue;
    if (i + 1 == args.size()) refuse("--replicates", "", "a whole number from 5 to 100000");
    replicates = wholeNumber("--replicates", args[i + 1], 5, 100'000);
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    break;
  }
  return replicates;
}

std::string scaleUpCalibrationRefusal(const ScaleUpOptions& o) {
  if (o.holdout || !o.respondents_path.empty() || o.summary || o.format != OutputFormat::markdown) {
    return refusalLine("calibrate", "",
                       "expected no --holdout, --respondents, --summary or --format: the output is the calibration "
                       "report");
  }
  return {};
}

std::string scaleUpRunRefusal(const ScaleUpOptions& o, const ScaleUpSurvey& survey, const ScaleUpModel& model) {
  if (o.holdout && survey.known.size() < 2) {
    return "netsize: --holdout needs at least two known groups in --known-populations \"" +
           printableText(o.request.groups_path) + "\", to estimate each from the others\n";
  }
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
  if (!(posterior.effective_sample_size < kFewestEffectiveSamples)) return {};
  char line[256];
  std::snprintf(line, sizeof line,
                "netsize: warning: the posterior rests on an effective sample size of %.1f, too few for its "
                "figures; --sampler smc or more --candidates would help\n",
                posterior.effective_sample_size);
  return line;
}

}  // namespace netsize
