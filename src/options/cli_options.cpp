#include "options/cli_options.h"
#include "options/scaleup_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <functional>
#include <new>
#include <system_error>

#include "input/answer_cell.h"
#include "calibration/calibration.h"
#include "input/csv_separator.h"
#include "report/help_layout.h"
#include "input/input_file.h"
#include "system/interrupt.h"
#include "system/nearest_name.h"
#include "report/plot_file.h"
#include "model/random.h"
#include "input/responses_file.h"
#include "sampling/smc_sampler.h"

namespace netsize {
namespace {

constexpr std::int64_t kMaxInt64 = std::numeric_limits<std::int64_t>::max();

// Thrown by the checks below and turned into the one-line message; it never
// leaves parseCommandLine.
struct RejectedValue {
  std::string option;
  std::string value;
  std::string expected;
  bool flag = false;  // an option without a value, refused as given at all
};

[[noreturn]] void reject(std::string_view option, std::string_view value, std::string expected) {
  throw RejectedValue{std::string(option), std::string(value), std::move(expected)};
}

// A flag (no value) that cannot be used here, and why.
[[noreturn]] void rejectFlag(std::string_view option, std::string why) {
  throw RejectedValue{std::string(option), {}, std::move(why), true};
}

// A limit as a message shows it: exactly below 10^18, and past that rounded
// down to two figures ("9.2e18"), a round number that is still within it.
std::string limitText(std::int64_t limit) {
  if (limit < 1'000'000'000'000'000'000) return std::to_string(limit);
  int exponent = 0;
  std::int64_t leading = limit;
  while (leading >= 100) {
    leading /= 10;
    ++exponent;
  }
  return std::to_string(leading / 10) + "." + std::to_string(leading % 10) + "e" + std::to_string(exponent + 1);
}

std::string rangeText(std::int64_t lo, std::int64_t hi) {
  return "a whole number from " + limitText(lo) + " to " + limitText(hi);
}

// Decimal digits only, with a leading minus for negatives: no blanks, no
// plus sign, no fraction or exponent, nothing after the digits.
// "0, 1, 2 and 3 or more" for four categories.
std::string categoryNames(int categories) {
  std::string names;
  for (int k = 0; k + 1 < categories; ++k) names += std::to_string(k) + (k + 2 < categories ? ", " : " and ");
  return names + std::to_string(categories - 1) + " or more";
}

// Decimal digits with an optional leading minus; or, as R and Python
// write large numbers, any exactly whole number of 0 or more in decimal or
// scientific notation (1e6, 2.5e3, 100.0). No blanks, hex, inf or nan.
std::optional<std::int64_t> parseInt64(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec == std::errc{} && ptr == end && !text.empty()) return value;
  if (ec == std::errc::result_out_of_range || text.find_first_of(" \t") != std::string_view::npos) {
    return std::nullopt;
  }
  // Past the cell's cap the value is not known exactly.
  const AnswerCell whole = parseAnswerCell(text);
  if (whole.kind != AnswerKind::count || whole.count >= kAnswerCountCap) return std::nullopt;
  return whole.count;
}

constexpr std::int64_t kMaxWholeDouble = std::int64_t{1} << 53;

std::int64_t parseWholeNumber(std::string_view option, std::string_view text, std::int64_t lo,
                              std::int64_t hi) {
  const std::optional<std::int64_t> value = parseInt64(text);
  if (!value || *value < lo || *value > hi) reject(option, text, rangeText(lo, hi));
  return *value;
}

// A field of a list with the blanks around it left out: "69, 46" is read
// as "69,46".
std::string_view withoutBlanks(std::string_view field) {
  const std::size_t first = field.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return field.substr(first, field.find_last_not_of(" \t") - first + 1);
}

// birthdays: the match probability is a shared birthday's, so the answers
// can be called that.
CategoryCounts parseObserved(std::string_view text, int categories, bool birthdays) {
  constexpr std::string_view kOption = "--observed";
  constexpr const char* kNumberWords[] = {"", "", "two", "three", "four", "five", "six", "seven", "eight"};
  const std::string expected = std::string(kNumberWords[categories]) +
                               " whole numbers, 0 or more, separated by commas: the respondents " +
                               (birthdays ? "with " + categoryNames(categories) + " shared birthdays"
                                          : "who answered " + categoryNames(categories));
  CategoryCounts counts{};
  std::size_t start = 0;
  const auto used = static_cast<std::size_t>(categories);
  for (std::size_t k = 0; k < used; ++k) {
    const std::size_t comma = text.find(',', start);
    const bool last = k + 1 == used;
    if (last != (comma == std::string_view::npos)) reject(kOption, text, expected);
    const std::string_view field = withoutBlanks(text.substr(start, last ? std::string_view::npos : comma - start));
    const std::optional<std::int64_t> count = parseInt64(field);
    if (!count || *count < 0) reject(kOption, text, expected);
    counts[k] = *count;
    start = comma + 1;
  }
  std::int64_t total = 0;
  for (std::int64_t c : counts) {
    if (c > kMaxInt64 - total) {
      reject(kOption, text, "counts whose total fits in 63 bits (at most " + limitText(kMaxInt64) + ")");
    }
    total += c;
  }
  if (total == 0) reject(kOption, text, "counts that total at least 1: a survey needs a respondent");
  return counts;
}

template <typename Enum, std::size_t K>
Enum parseChoice(std::string_view option, std::string_view text,
                 const std::array<std::pair<std::string_view, Enum>, K>& choices) {
  for (const auto& [name, value] : choices) {
    if (text == name) return value;
  }
  std::string expected;
  for (std::size_t i = 0; i < K; ++i) {
    if (i > 0) expected += i + 1 == K ? " or " : ", ";
    expected += choices[i].first;
  }
  reject(option, text, expected);
}

// A plain decimal number of seconds (digits with an optional fraction: no
// sign, exponent, blanks, hex, inf or nan), above 0 and at most a day.
// strtod, since not every standard library parses doubles with from_chars;
// the text is checked first, as strtod itself would take much more. The
// program never sets a locale, so the decimal point is '.'.
// A plain decimal: digits with at most one point, no sign or exponent.
std::optional<double> parsePlainDecimal(const std::string& text) {
  const bool plain = std::count(text.begin(), text.end(), '.') <= 1 &&
                     std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                     std::all_of(text.begin(), text.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
  if (!plain) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || errno == ERANGE) return std::nullopt;
  return value;
}

double parseSeconds(std::string_view option, const std::string& text) {
  const std::optional<double> value = parsePlainDecimal(text);
  if (!value || !(*value > 0) || *value > 86400) reject(option, text, "a number of seconds above 0 and at most 86400");
  return *value;
}

// A chance strictly between 0 and 1, as a plain decimal or a fraction A/B
// of whole numbers, which is A / B in double arithmetic (1/365 gives the
// built-in chance to the last bit).
double parseChance(std::string_view option, const std::string& text) {
  std::optional<double> value;
  if (const std::size_t slash = text.find('/'); slash != std::string::npos) {
    const std::optional<std::int64_t> a = parseInt64(std::string_view(text).substr(0, slash));
    const std::optional<std::int64_t> b = parseInt64(std::string_view(text).substr(slash + 1));
    if (a && b && *a >= 0 && *b > 0 && *a <= kMaxWholeDouble && *b <= kMaxWholeDouble) {
      value = static_cast<double>(*a) / static_cast<double>(*b);
    }
  } else {
    value = parsePlainDecimal(text);
  }
  if (!value || !(*value > 0) || !(*value < 1)) {
    reject(option, text, "a chance above 0 and below 1, as a decimal (0.0027) or a fraction of whole numbers (1/365)");
  }
  return *value;
}

void checkOutputPath(std::string_view option, const std::string& path) {
  if (path.empty()) reject(option, path, "a file name");
}

// Whether Choose(n, k), as the model computes it, stays within 64 bits: each
// step multiplies before it divides.
bool chooseFits(std::int64_t n, std::int64_t k) {
  if (k > n || k <= 1 || k == n) return true;
  k = std::min(k, n - k);
  i128 ret = n - k + 1;
  for (std::int64_t j = 2; j <= k; ++j) {
    const i128 product = ret * (n - k + j);
    if (product > std::numeric_limits<std::int64_t>::max()) return false;
    ret = product / j;
  }
  return true;
}

// 1 to 8 ascending whole numbers of people known, each small enough that
// the chances of up to categories - 2 matches among them are computed
// exactly as the model does.
Bins parseBins(const std::string& text, int categories) {
  constexpr std::string_view kOption = "--bins";
  const std::string expected = "1 to " + std::to_string(kNumBins) +
                               " ascending whole numbers of people known, separated by commas (16,32,...,2048)";
  Bins bins{{}, 0};
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::optional<std::int64_t> value = parseInt64(withoutBlanks(std::string_view(text).substr(start, comma - start)));
    if (!value || *value < 0 || *value > kMaxWholeDouble || bins.count == kNumBins ||
        (bins.count > 0 && *value <= bins.N[static_cast<std::size_t>(bins.count - 1)])) {
      reject(kOption, text, expected);
    }
    bins.N[static_cast<std::size_t>(bins.count++)] = *value;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  for (int b = 0; b < bins.count; ++b) {
    const std::int64_t n = bins.N[static_cast<std::size_t>(b)];
    for (std::int64_t k = 2; k <= categories - 2; ++k) {
      if (!chooseFits(n, k)) {
        reject(kOption, text,
               "numbers of people known whose binomial coefficients for up to " + std::to_string(categories - 2) +
                   " matches fit in 64 bits; " + std::to_string(n) + " is too large with --categories " +
                   std::to_string(categories));
      }
    }
  }
  return bins;
}

// uniform, dirichlet:A with A a plain decimal above 0, or lognormal.
Prior parsePrior(const std::string& text, std::string_view kOption = "--prior") {
  const std::string expected = "uniform, dirichlet:A with A above 0, or lognormal";
  if (text == "uniform") return Prior{};
  if (text == "lognormal") return Prior{PriorKind::lognormal, 1};
  constexpr std::string_view kDirichlet = "dirichlet:";
  if (text.substr(0, kDirichlet.size()) != kDirichlet) reject(kOption, text, expected);
  const std::optional<double> a = parsePlainDecimal(text.substr(kDirichlet.size()));
  if (!a || !(*a > 0)) {
    reject(kOption, text,
           "dirichlet:A with A a plain decimal (such as 0.5) above 0 and at most " +
               formatShortestDouble(kMaxDirichletConcentration));
  }
  if (*a > kMaxDirichletConcentration) {
    reject(kOption, text, "dirichlet:A with A at most " + formatShortestDouble(kMaxDirichletConcentration));
  }
  return Prior{PriorKind::dirichlet, *a};
}

}  // namespace

std::optional<Prior> priorFromText(const std::string& text, std::string& refusal) {
  try {
    return parsePrior(text);
  } catch (const RejectedValue& e) {
    refusal = refusalLine(e.option, e.value, "expected " + e.expected);
    return std::nullopt;
  }
}

namespace {

// Where the survey's counts came from, to name it when they are refused.
struct SurveySource {
  std::string option;  // --observed or --responses
  std::string value;
  CategoryCounts counts;
  std::optional<ResponsesInfo> responses;  // when they came from a file
};

// A responses file that cannot be used: its own message and status.
struct RejectedData {
  int status;
  std::string message;
};

// The survey's counts from a responses file, or from --observed.
SurveySource surveySource(const std::string& observed, bool observed_given, const std::string& responses,
                          bool responses_given, const std::string& column, int categories,
                          const ResponsesLayout& layout, bool birthdays, const InputReader& read_input) {
  if (!responses_given) {
    return SurveySource{"--observed", observed, parseObserved(observed, categories, birthdays), std::nullopt};
  }
  if (observed_given) reject("--responses", responses, "a file of respondents or --observed counts, not both");
  const InputText input =
      read_input ? read_input(responses) : readInputFile(responses, kLargestInputBytes, &interruptRequested());
  // A signal asks to stop, whatever the input would have been.
  const auto stop_if_interrupted = [] {
    if (!interruptRequested().load()) return;
    throw RejectedData{interruptExitStatus(), "netsize: stopped by signal " + std::to_string(interruptSignal()) +
                                                  " (" + strsignal(interruptSignal()) +
                                                  ") while reading --responses; nothing was written\n"};
  };
  stop_if_interrupted();
  if (input.failure == InputFailure::too_large) {
    throw RejectedData{kDataErrorExitStatus,
                       refusalLine("--responses", responses, "expected a table of respondents, but " + input.reason)};
  }
  if (input.failure != InputFailure::none) {
    const bool system = inputFailureStatus(input) == kSystemErrorExitStatus;
    throw RejectedData{inputFailureStatus(input),
                       system ? "netsize: --responses \"" + printableText(responses) + "\" cannot be read: " +
                                    input.reason + " (the system is short of it, not the file at fault)\n"
                              : refusalLine("--responses", responses,
                                            "expected a file that can be read (" + input.reason + ")")};
  }
  ResponsesRead read;
  try {
    read = tabulateResponses(input.text, responses, column, categories, layout);
  } catch (const std::bad_alloc&) {
    throw RejectedData{kSystemErrorExitStatus, "netsize: --responses \"" + printableText(responses) +
                                                   "\": out of memory while reading it; nothing was written\n"};
  }
  stop_if_interrupted();
  if (!read.error.empty()) throw RejectedData{kDataErrorExitStatus, read.error};
  if (read.tally.answered == 0) {
    throw RejectedData{kDataErrorExitStatus,
                       "netsize: --responses \"" + printableText(responses) + "\": no respondent has an answer (" +
                           std::to_string(read.tally.skipped) +
                           " empty or NA); a survey needs at least one\n"};
  }
  SurveySource source{"--responses", responses, {},
                      ResponsesInfo{responses, column, read.tally.answered, read.tally.skipped, read.warning}};
  std::copy(read.tally.counts.begin(), read.tally.counts.end(), source.counts.begin());
  return source;
}

ProgramOptions checkedOptions(const SurveySource& source, int categories, const std::optional<std::string>& tolerance,
                              const std::string& candidates, const std::string& surveys,
                              const std::string& seed, const std::optional<std::string>& threads,
                              const std::string& format,
                              const std::string& weights, const std::string& engine) {
  ProgramOptions options;
  EstimationConfig& config = options.config;
  config.survey.observed = source.counts;
  config.survey.categories = categories;
  // The accepted range of a count is observed + tolerance, which must stay
  // within the integer type.
  const std::int64_t largest_count = *std::max_element(config.survey.observed.begin(), config.survey.observed.end());
  if (!tolerance) {
    // The default tolerance was not the user's choice, so a count too
    // large for it is the count's fault.
    if (largest_count > kMaxInt64 - kBuiltInSurvey.tolerance) {
      reject(source.option, source.value,
             "counts of at most " + limitText(kMaxInt64 - kBuiltInSurvey.tolerance) +
                 ", so that a count plus the tolerance (" + std::to_string(kBuiltInSurvey.tolerance) +
                 ") stays a whole number below 2^63");
    }
    config.survey.tolerance = kBuiltInSurvey.tolerance;
  } else {
    config.survey.tolerance = parseWholeNumber("--tolerance", *tolerance, 0, kMaxInt64 - largest_count);
  }
  config.candidates = parseWholeNumber("--candidates", candidates, 1, kMaxInt64);
  config.n_surveys = parseWholeNumber("--surveys", surveys, 1, kMaxInt64);
  // Weights are summed as doubles, exact for whole numbers up to 2^53. (A
  // table of 2^32 candidates or more is refused for its memory instead.)
  if (config.candidates < (std::int64_t{1} << 32) && config.n_surveys > kMaxWholeDouble / config.candidates) {
    reject("--surveys", surveys,
           "at most " + std::to_string(kMaxWholeDouble / config.candidates) + " with " +
               std::to_string(config.candidates) + (config.candidates == 1 ? " candidate" : " candidates") +
               " (candidates times surveys at most 2^53)");
  }
  config.seed = static_cast<std::uint64_t>(parseWholeNumber("--seed", seed, 0, kMaxSeed));
  if (threads) {
    config.threads = static_cast<unsigned>(parseWholeNumber("--threads", *threads, 1, kMaxThreads));
  }
  options.format = parseChoice<OutputFormat, 3>(
      "--format", format,
      {{{"markdown", OutputFormat::markdown}, {"csv", OutputFormat::csv}, {"json", OutputFormat::json}}});
  config.weights = parseChoice("--weights", weights, kWeightKindNames);
  if (config.weights == WeightKind::exact && personsPerSurvey(config.survey) > kMaxExactWeightPersons) {
    const std::string why = " with --weights exact, whose work and memory per candidate grow with the survey "
                            "at wide tolerances (simulated weights take any size)";
    // A file's respondents are data, not a usage: the data's status.
    if (source.responses) {
      throw RejectedData{kDataErrorExitStatus,
                         "netsize: --responses \"" + printableText(source.value) + "\": " +
                             std::to_string(personsPerSurvey(config.survey)) + " respondents, more than the " +
                             std::to_string(kMaxExactWeightPersons) + why + "\n"};
    }
    reject(source.option, source.value,
           "counts that total at most " + std::to_string(kMaxExactWeightPersons) + why);
  }
  config.engine = parseChoice<Engine, 2>("--engine", engine,
                                         {{{"fast", Engine::fast}, {"reference", Engine::reference}}});
  return options;
}

// The most tolerances a --tolerance range compares side by side.
constexpr std::int64_t kMaxToleranceSweep = 21;

// A --tolerance range A..B: the whole numbers from A to B. Empty when text
// is a single tolerance.
std::vector<std::int64_t> parseToleranceRange(const std::string& text, std::int64_t largest_count) {
  const std::size_t dots = text.find("..");
  if (dots == std::string::npos) return {};
  const std::string expected = "a whole number H, or a range A..B of whole numbers with A < B and at most " +
                               std::to_string(kMaxToleranceSweep) + " tolerances";
  const std::optional<std::int64_t> first = parseInt64(std::string_view(text).substr(0, dots));
  const std::optional<std::int64_t> last = parseInt64(std::string_view(text).substr(dots + 2));
  if (!first || !last || *first < 0 || *first >= *last || *last > kMaxInt64 - largest_count ||
      *last - *first >= kMaxToleranceSweep) {
    reject("--tolerance", text, expected);
  }
  std::vector<std::int64_t> sweep;
  for (std::int64_t h = *first; h <= *last; ++h) sweep.push_back(h);
  return sweep;
}

// A --target-error: a plain decimal above 0, in percentage points.
double parseTargetError(const std::string& text) {
  const std::optional<double> e = parsePlainDecimal(text);
  if (!e || !(*e > 0) || *e >= 100) reject("--target-error", text, "a decimal number of percentage points above 0 and below 100");
  return *e;
}

// What the samplers, a target error and a tolerance range need of the rest
// of the options, checked once every option is known.
void checkSamplingOptions(const ProgramOptions& options, const std::string& tolerance_text,
                          const std::string& sampler_text) {
  const bool exact = options.config.weights == WeightKind::exact;
  if (options.sampler == Sampler::smc) {
    if (!exact) {
      reject("--sampler", sampler_text, "prior, or smc with --weights exact (its moves need the exact likelihood)");
    }
    if (!options.checkpoint_path.empty()) {
      reject("--checkpoint", options.checkpoint_path, "no --checkpoint with --sampler smc, whose runs are short");
    }
  }
  if (options.target_error && options.config.candidates > options.max_candidates) {
    reject("--candidates", std::to_string(options.config.candidates),
           "at most --max-candidates (" + std::to_string(options.max_candidates) +
               ") with --target-error, whose first round it is");
  }
  if (options.target_error && !options.checkpoint_path.empty()) {
    reject("--checkpoint", options.checkpoint_path, "no --checkpoint with --target-error");
  }
  if (options.tolerance_sweep.empty()) return;
  if (!exact) {
    reject("--tolerance", tolerance_text,
           "a single tolerance, or --weights exact for a range (the tolerances are compared on the exact weights "
           "of one set of candidates)");
  }
  const auto refuse_with_range = [&](const char* option, const std::string& value) {
    reject(option, value, std::string("a single --tolerance, not a range, with ") + option);
  };
  if (options.sampler == Sampler::smc) refuse_with_range("--sampler", sampler_text);
  if (options.target_error) refuse_with_range("--target-error", formatShortestDouble(*options.target_error));
  if (!options.samples_path.empty()) refuse_with_range("--samples", options.samples_path);
  if (!options.plot_path.empty()) refuse_with_range("--plot", options.plot_path);
  if (!options.checkpoint_path.empty()) refuse_with_range("--checkpoint", options.checkpoint_path);
}

// netsize calibrate: its own options, and the run options it cannot use.
struct CalibrateCommand {
  CLI::App* command = nullptr;
  std::string replicates = "200";
  std::string ranks = "99";
  std::string data_prior;
};

void addCalibrateCommand(CLI::App& app, CalibrateCommand& c) {
  c.command = app.add_subcommand(
      "calibrate", "Check the posteriors' calibration on surveys simulated from the model (calibrate --help)");
  c.command->footer(
      "Draws R truths from the data prior, simulates a survey from each (the run's survey's size, categories,\n"
      "tolerance and match probability), estimates it with the run's settings, and tests that the truth's rank\n"
      "among L posterior draws is uniform (chi-square, Kolmogorov-Smirnov) and that the 90% intervals cover\n"
      "it 90% of the time. The run options (netsize --help) may follow the word, e.g.\n"
      "  netsize calibrate --weights exact --tolerance 0 --candidates 20000 --replicates 1000");
  // The run's options stay the app's own, so they may come after the word.
  c.command->fallthrough();
  c.command->add_option("--replicates", c.replicates, "Simulated surveys to estimate")->option_text("R=200");
  c.command->add_option("--ranks", c.ranks, "Posterior draws each truth is ranked among")->option_text("L=99");
  c.command->add_option("--data-prior", c.data_prior, "The prior the truths are drawn from (any --prior)")
      ->option_text("PRIOR=the run's prior");
}

// The run options that mean nothing when the surveys are simulated, each
// with the value given (a flag's is empty).
void refuseForCalibrate(const CLI::App& app, const std::vector<std::pair<const char*, const std::string*>>& given) {
  for (const auto& [option, value] : given) {
    if (app.count(option) > 0 && std::string_view(option) == "--summary") {
      rejectFlag(option, "calibrate has no summary; its output is the calibration report (add --plot FILE to see it)");
    }
    if (app.count(option) > 0) {
      reject(option, *value,
             std::string("no ") + option +
                 " with calibrate, whose surveys are simulated (their size, categories, tolerance and match "
                 "probability are the run's) and whose output is the calibration report");
    }
  }
}

CalibrationOptions checkedCalibration(const CalibrateCommand& c, const ProgramOptions& options,
                                      const std::string& bins_text, const std::string& candidates_text) {
  // A bar of the histogram needs at least one rank of its own.
  constexpr std::int64_t kMaxReplicates = 10'000'000;
  constexpr std::int64_t kMaxRanks = 1'000'000;
  CalibrationOptions calibration;
  calibration.replicates = parseWholeNumber("--replicates", c.replicates, 1, kMaxReplicates);
  calibration.ranks = parseWholeNumber("--ranks", c.ranks, kRankBars - 1, kMaxRanks);
  calibration.data_prior =
      c.command->count("--data-prior") > 0 ? parsePrior(c.data_prior, "--data-prior") : options.config.prior;
  if (options.config.bins.count < 2) {
    reject("--bins", bins_text, "at least 2 bins with calibrate: the mass of a single bin is always 1");
  }
  // The candidates are ordered by 32-bit indices.
  if (options.config.candidates > std::numeric_limits<std::int32_t>::max()) {
    reject("--candidates", candidates_text,
           "at most " + std::to_string(std::numeric_limits<std::int32_t>::max()) + " with calibrate");
  }
  return calibration;
}

// The names an argument may have meant: the options (the calibrate
// command's too once it is given), and the command.
void acceptedNames(const CLI::App& app, const CalibrateCommand& calibrate, std::vector<std::string>& options,
                   std::vector<std::string>& commands) {
  std::vector<const CLI::App*> apps = {&app};
  if (calibrate.command->parsed()) apps.push_back(calibrate.command);
  for (const CLI::App* a : apps) {
    for (const CLI::Option* option : a->get_options()) {
      if (option->get_group().empty()) continue;  // hidden
      for (const std::string& name : option->get_lnames()) options.push_back("--" + name);
    }
  }
  commands.push_back(calibrate.command->get_name());
}

// "netsize: --surveys needs a value: S=10000, Simulated surveys per
// candidate", from CLI11's "--surveys: 1 required TEXT missing"; other
// mismatches (an option given twice) keep CLI11's words.
std::string missingValueMessage(const CLI::App& app, const CalibrateCommand& calibrate, const std::string& what) {
  const std::string name = what.substr(0, what.find(':'));
  const CLI::Option* option = app.get_option_no_throw(name);
  if (option == nullptr) option = calibrate.command->get_option_no_throw(name);
  if (option == nullptr || what.find("required") == std::string::npos || what.find("missing") == std::string::npos) {
    return "netsize: " + printableText(what) + " (netsize --help lists the accepted options)\n";
  }
  // The option's text is VALUE or VALUE=DEFAULT.
  const std::string text = option->get_option_text();
  const std::size_t equals = text.find('=');
  std::string description = option->get_description();
  if (!description.empty()) description[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(description[0])));
  return "netsize: " + name + " needs a value " + text.substr(0, equals) + ": " + description +
         (equals == std::string::npos ? "" : " (" + text.substr(equals + 1) + " when not given)") + "\n";
}

}  // namespace

std::string versionLine() { return std::string("netsize ") + NETSIZE_VERSION; }

namespace {

CommandLine parseWith(const std::vector<std::string>& args, const std::function<void(const CLI::App&)>& inspect,
                      const InputReader& read_input);

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args) { return parseWith(args, {}, {}); }

CommandLine parseCommandLine(const std::vector<std::string>& args, const std::function<void(const CLI::App&)>& inspect) {
  return parseWith(args, inspect, {});
}

CommandLine parseCommandLine(const std::vector<std::string>& args, const InputReader& read_input) {
  return parseWith(args, {}, read_input);
}

namespace {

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

  // Values are taken as text and checked below, so every message has the
  // same form and names what is accepted.
  std::string observed = "69,46,19,14";
  std::string tolerance = "3";
  std::string candidates = std::to_string(kCandidates);
  std::string surveys = std::to_string(kSurveysPerCandidate);
  std::string seed = "0";
  std::string threads;
  std::string format = "markdown";
  std::string weights = "simulated";
  std::string engine = "fast";
  bool summary = false;
  std::string samples_path;
  std::string plot_path;
  std::string checkpoint_path;
  std::string checkpoint_interval = "5";
  std::string responses_path;
  std::string responses_column;
  std::string separator_text;
  bool no_header = false;
  std::string match_probability = "1/365";
  std::string categories_text = std::to_string(kNumCategories);
  std::string bins_text = "16,32,64,128,256,512,1024,2048";
  std::string prior_text = "uniform";
  std::string sampler_text = "prior";
  std::string target_error_text;
  std::string max_candidates_text = std::to_string(kDefaultMaxCandidates);

  app.add_option("--observed", observed,
                 "The survey's counts of respondents with 0, 1, 2 and 3 or more shared birthdays (K counts with "
                 "--categories K)")
      ->option_text("A,B,C,D=69,46,19,14")
      ->group(kDataGroup);
  app.add_option("--responses", responses_path,
                 "Read the survey from FILE, a CSV file with a respondent per row (- for standard input), "
                 "instead of --observed")
      ->option_text("FILE")
      ->group(kDataGroup);
  app.add_option("--responses-column", responses_column,
                 "The column of --responses that holds the answers (needed when the file has more than one)")
      ->option_text("NAME")
      ->group(kDataGroup);
  app.add_option("--separator", separator_text,
                 "The separator of --responses' fields: \",\", \";\" or tab (default: told by the header)")
      ->option_text("SEP")
      ->group(kDataGroup);
  app.add_flag("--no-header", no_header, "--responses has no header: one column of answers from the first line")
      ->disable_flag_override()
      ->group(kDataGroup);
  app.add_option("--bins", bins_text,
                 "The numbers of people known the prior puts its masses on: 1 to 8 ascending whole numbers (a "
                 "scale-up survey: up to 256, or LO..HI:COUNT spaced evenly in logarithms)")
      ->option_text("LIST=16,32,...,2048")
      ->group(kModelGroup);
  app.add_option("--prior", prior_text,
                 "The candidates' prior: uniform (a uniform number per bin, over their total), dirichlet:A "
                 "(symmetric Dirichlet with concentration A) or lognormal (people known log-normal, "
                 "mu ~ U(3, 8), sigma ~ U(0.25, 2))")
      ->option_text("PRIOR=uniform")
      ->group(kModelGroup);
  app.add_option("--categories", categories_text,
                 "The answers' categories, 2 to 8: 0, 1, ..., and K-1 or more people known with the property")
      ->option_text("K=4")
      ->group(kModelGroup);
  app.add_option("--match-probability", match_probability,
                 "The chance that one known person has the property asked about (1/365 for a shared birthday)")
      ->option_text("P=1/365")
      ->group(kModelGroup);
  app.add_option("--tolerance", tolerance,
                 "A simulated survey is accepted when each count is within H of the observed one; a range A..B "
                 "(with --weights exact) reports the tolerances from A to B side by side, on the same candidates")
      ->option_text("H=3")
      ->group(kModelGroup);
  app.add_option("--candidates", candidates, "Candidate distributions drawn from the prior")
      ->option_text("N=" + candidates)
      ->group(kSamplerGroup);
  app.add_option("--surveys", surveys, "Simulated surveys per candidate")->option_text("S=" + surveys)
      ->group(kSamplerGroup);
  app.add_option("--seed", seed,
                 "Run seed K: worker i gets seed words (32K+i, 32K+i+1); 0 is the built-in run")
      ->option_text("K=0")
      ->group(kSamplerGroup);
  app.add_option("--format", format, "Standard output as markdown, csv or json")
      ->option_text("FORMAT=markdown")
      ->group(kOutputGroup);
  app.add_option("--weights", weights, "Candidate weights: simulated (accepted surveys) or exact (surveys times the exact acceptance probability)")
      ->option_text("KIND=simulated")
      ->group(kSamplerGroup);
  app.add_option("--sampler", sampler_text,
                 "How the posterior is sampled: prior (candidates from the prior, weighed) or smc (sequential Monte "
                 "Carlo through tempered likelihoods; needs --weights exact)")
      ->option_text("NAME=prior")
      ->group(kSamplerGroup);
  app.add_option("--target-error", target_error_text,
                 "Sample until every bin's Monte Carlo standard error of its mean share is at most E percentage "
                 "points (or --max-candidates is reached); a scale-up survey: the average degree's, in percent of "
                 "it")
      ->option_text("E")
      ->group(kSamplerGroup);
  app.add_option("--max-candidates", max_candidates_text,
                 "The most candidates (particles with --sampler smc) that --target-error may draw")
      ->option_text("N=" + max_candidates_text)
      ->group(kSamplerGroup);
  // Listed for help, the man page and completions; a run that names one is
  // read by the scale-up parser before this one.
  ScaleUpOptionValues scale_up;
  addScaleUpOptions(app, scale_up);
  // For comparing the two engines; both give the same bytes.
  app.add_option("--engine", engine, "")->group("");
  app.add_flag("--summary", summary, "Add posterior quantiles, Monte Carlo errors and run figures")
      ->disable_flag_override()
      ->group(kOutputGroup);
  app.add_option("--samples", samples_path, "Write every candidate with a positive weight to FILE as CSV")
      ->option_text("FILE")
      ->group(kOutputGroup);
  app.add_option("--plot", plot_path, "Write a bar chart of the shares with their 90% intervals and the prior's to FILE: SVG, or PNG "
                 "when FILE ends in .png")
      ->option_text("FILE")
      ->group(kOutputGroup);
  app.add_option("--threads", threads, "Threads at once (default: every processor this process may run on); never changes the output")
      ->option_text("T")
      ->group(kRunGroup);
  app.add_option("--checkpoint", checkpoint_path,
                 "Save finished work to FILE every few seconds; started again with the same FILE and "
                 "settings, weigh only what is missing")
      ->option_text("FILE")
      ->group(kRunGroup);
  app.add_option("--checkpoint-interval", checkpoint_interval, "Seconds between checkpoints")
      ->option_text("SECONDS=5")
      ->group(kRunGroup);
  CLI::Option* progress_on =
      app.add_flag("--progress")->group(kRunGroup)->description("Show progress on standard error (default: only when it is a terminal)");
  CLI::Option* progress_off = app.add_flag("--no-progress")->group(kRunGroup)->description("Show no progress on standard error");
  progress_on->disable_flag_override();
  progress_off->disable_flag_override();
  // Added last, so that the Run group, theirs, is listed last.
  app.set_help_flag("-h,--help", "Print this help and exit")->group(kRunGroup);
  app.set_version_flag("--version", versionLine(), "Print the version and exit")->group(kRunGroup);
  CalibrateCommand calibrate;
  addCalibrateCommand(app, calibrate);
  useWrappedHelp(app);
  if (inspect) inspect(app);

  CommandLine result;
  try {
    // Given as argc and argv, so CLI11 reports unexpected arguments in the
    // order they were given.
    std::vector<const char*> argv = {"netsize"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    app.parse(static_cast<int>(argv.size()), argv.data());
    const std::string no_value;
    if (calibrate.command->parsed()) {
      // --observed and --responses give the simulated surveys their size
      // and categories; their counts are not used.
      refuseForCalibrate(app, {{"--samples", &samples_path},
                               {"--checkpoint", &checkpoint_path}, {"--checkpoint-interval", &checkpoint_interval},
                               {"--summary", &no_value}, {"--target-error", &target_error_text},
                               {"--max-candidates", &max_candidates_text}});
    }
    const auto given = [&](const char* option, const std::string& value) {
      return app.count(option) > 0 ? std::optional<std::string>(value) : std::nullopt;
    };
    if (app.count("--responses-column") > 0 && app.count("--responses") == 0) {
      reject("--responses-column", responses_column, "a column of a --responses file, which is not given");
    }
    const bool from_responses = app.count("--responses") > 0;
    if (from_responses) checkOutputPath("--responses", responses_path);
    const int categories = static_cast<int>(parseWholeNumber("--categories", categories_text, 2, kMaxCategories));
    if (categories != kNumCategories && app.count("--observed") == 0 && !from_responses) {
      reject("--categories", categories_text,
             "the survey's counts in as many categories, from --observed or --responses");
    }
    ResponsesLayout layout;
    layout.has_header = !no_header;
    if (app.count("--separator") > 0) {
      layout.separator = parseSeparatorName(separator_text);
      if (!layout.separator) reject("--separator", separator_text, kAcceptedSeparators);
    }
    if (!from_responses) {
      if (app.count("--separator") > 0) reject("--separator", separator_text, "a separator of a --responses file, which is not given");
      if (no_header) rejectFlag("--no-header", "it reads a --responses file without a header, and none is given");
    }
    if (no_header && app.count("--responses-column") > 0) {
      reject("--responses-column", responses_column, "no column name with --no-header, whose file has one column");
    }
    if (app.count("--responses-column") > 0 && responses_column.empty()) {
      reject("--responses-column", responses_column, "the name of a column of the --responses file");
    }
    const SurveySource source = surveySource(observed, app.count("--observed") > 0, responses_path, from_responses,
                                             responses_column, categories, layout,
                                             app.count("--match-probability") == 0 || match_probability == "1/365",
                                             read_input);
    // A range's first tolerance is checked as a single one would be.
    const std::int64_t largest_count = *std::max_element(source.counts.begin(), source.counts.end());
    std::vector<std::int64_t> sweep;
    if (app.count("--tolerance") > 0) sweep = parseToleranceRange(tolerance, largest_count);
    const std::string tolerance_text = tolerance;
    if (!sweep.empty()) tolerance = std::to_string(sweep.front());
    result.options = checkedOptions(source, categories, given("--tolerance", tolerance), candidates, surveys, seed,
                                    given("--threads", threads), format, weights, engine);
    result.options.tolerance_sweep = sweep;
    result.options.sampler = parseChoice("--sampler", sampler_text, kSamplerNames);
    if (app.count("--target-error") > 0) result.options.target_error = parseTargetError(target_error_text);
    if (app.count("--max-candidates") > 0 && app.count("--target-error") == 0) {
      reject("--max-candidates", max_candidates_text, "a limit for --target-error, which is not given");
    }
    result.options.max_candidates = parseWholeNumber("--max-candidates", max_candidates_text, 1, kMaxInt64);
    // An SMC run towards a target grows by whole islands from a first round
    // that is small, so that an easy target is not overshot.
    if (result.options.sampler == Sampler::smc && result.options.target_error && app.count("--candidates") == 0) {
      result.options.config.candidates = std::min(kSmcFirstRoundParticles, result.options.max_candidates);
    }
    result.options.responses = source.responses;
    result.options.config.survey.match_chance = parseChance("--match-probability", match_probability);
    result.options.config.bins = parseBins(bins_text, categories);
    result.options.config.prior = parsePrior(prior_text);
    ProgramOptions& options = result.options;
    options.summary = summary;
    if (app.count("--samples") > 0) checkOutputPath("--samples", samples_path);
    if (app.count("--plot") > 0) checkOutputPath("--plot", plot_path);
    if (app.count("--plot") > 0 && !plotFormatOf(plot_path)) reject("--plot", plot_path, expectedPlotName());
    if (!plot_path.empty() && plot_path == samples_path) {
      reject("--plot", plot_path, "a file other than the --samples file");
    }
    if (app.count("--checkpoint") > 0) checkOutputPath("--checkpoint", checkpoint_path);
    if (!checkpoint_path.empty() && (checkpoint_path == samples_path || checkpoint_path == plot_path)) {
      reject("--checkpoint", checkpoint_path, "a file other than the --samples and --plot files");
    }
    options.samples_path = samples_path;
    options.plot_path = plot_path;
    options.checkpoint_path = checkpoint_path;
    options.checkpoint_interval_seconds = parseSeconds("--checkpoint-interval", checkpoint_interval);
    checkSamplingOptions(options, tolerance_text, sampler_text);
    // The last of --progress and --no-progress wins, as with any repeated flag.
    for (const CLI::Option* flag : app.parse_order()) {
      if (flag == progress_on) options.progress = true;
      if (flag == progress_off) options.progress = false;
    }
    if (calibrate.command->parsed()) {
      if (!options.tolerance_sweep.empty()) {
        reject("--tolerance", tolerance_text, "a single tolerance with calibrate");
      }
      options.calibration = checkedCalibration(calibrate, options, bins_text, candidates);
      options.calibration->sampler = options.sampler;
    }
  } catch (const CLI::CallForHelp&) {
    result.run = false;
    result.message = app.help();
  } catch (const CLI::CallForVersion&) {
    result.run = false;
    result.message = versionLine() + "\n";
  } catch (const RejectedData& e) {
    result = CommandLine{false, {}, e.status, e.message, true};
  } catch (const CLI::ExtrasError&) {
    // CLI11's own message lists them last first.
    const std::vector<std::string> extras = app.remaining();
    std::vector<std::string> options;
    std::vector<std::string> commands;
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
    std::replace(what.begin(), what.end(), '\n', ' ');
    result.message = "netsize: " + printableText(what) + " (netsize --help lists the accepted options)\n";
  } catch (const RejectedValue& e) {
    result.run = false;
    result.exit_status = kUsageExitStatus;
    result.message_is_error = true;
    result.message = e.flag ? "netsize: " + e.option + " is not accepted here: " + e.expected + "\n"
                            : refusalLine(e.option, e.value, "expected " + e.expected);
  }
  return result;
}

}  // namespace

}  // namespace netsize
