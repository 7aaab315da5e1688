/*
 * Turns the text of a run's options into numbers and choices, and refuses values that do not fit
 * together. The checks run in sequence and the first that fails throws, so later lines rely on
 * what earlier ones settled. checkedOptions handles the options that need nothing beyond the
 * survey's counts, while a tolerance range and a target error have parsers of their own.
 * checkSamplingOptions only reads the filled ProgramOptions, so it has to come after the sampler,
 * paths, sweep and target error are stored there.
 */
#include "options/run_checks.h"

#include <algorithm>

#include "model/random.h"
#include "options/option_values.h"
#include "system/nearest_name.h"

namespace netsize {

// source.counts must hold at least one count, because the largest is read through the iterator
// that max_element returns. source.option and source.value name the option that is blamed when the
// counts themselves are at fault.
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
    // The upper limit leaves room for the largest count, so observed + tolerance cannot overflow
    // for it or for a smaller one. With a largest count of 100, the limit is kMaxInt64 - 100.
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
  // The lower limit of 0 means the cast to unsigned changes no value.
  config.seed = static_cast<std::uint64_t>(parseWholeNumber("--seed", seed, 0, kMaxSeed));
  if (threads) {
    config.threads = static_cast<unsigned>(parseWholeNumber("--threads", *threads, 1, kMaxThreads));
  }
  options.format = parseChoice<OutputFormat, 3>(
      "--format", format,
      {{{"markdown", OutputFormat::markdown}, {"csv", OutputFormat::csv}, {"json", OutputFormat::json}}});
  config.weights = parseChoice("--weights", weights, kWeightKindNames);
  // Needs both the weights and the survey's counts, so it follows their assignment.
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

// An empty result means that text has no "..", and the caller is to read it as a single tolerance.
// A malformed range is refused rather than returned empty.
std::vector<std::int64_t> parseToleranceRange(const std::string& text, std::int64_t largest_count) {
  const std::size_t dots = text.find("..");
  if (dots == std::string::npos) return {};
  const std::string expected = "a whole number H, or a range A..B of whole numbers with A < B and at most " +
                               std::to_string(kMaxToleranceSweep) + " tolerances";
  const std::optional<std::int64_t> first = parseInt64(std::string_view(text).substr(0, dots));
  const std::optional<std::int64_t> last = parseInt64(std::string_view(text).substr(dots + 2));
  // The order matters: both ends must have parsed before they are dereferenced, and 0 <= first <
  // last keeps the subtraction from overflowing. The difference is one less than the number of
  // tolerances, hence >=: 0..20 holds 21 and passes, 0..21 holds 22 and is refused.
  if (!first || !last || *first < 0 || *first >= *last || *last > kMaxInt64 - largest_count ||
      *last - *first >= kMaxToleranceSweep) {
    reject("--tolerance", text, expected);
  }
  std::vector<std::int64_t> sweep;
  for (std::int64_t h = *first; h <= *last; ++h) sweep.push_back(h);
  return sweep;
}

double parseTargetError(const std::string& text) {
  const std::optional<double> e = parsePlainDecimal(text);
  // Written as !(e > 0) so that a NaN would be refused too.
  if (!e || !(*e > 0) || *e >= 100) reject("--target-error", text, "a decimal number of percentage points above 0 and below 100");
  return *e;
}

// The two text arguments serve only the refusals, which quote what the user typed; the decisions
// use the parsed options.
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
  // An empty sweep means a single tolerance, and everything below concerns ranges only.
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
  // Only the parsed number is kept in options, so it is turned back into text for the message.
  if (options.target_error) refuse_with_range("--target-error", formatShortestDouble(*options.target_error));
  if (!options.samples_path.empty()) refuse_with_range("--samples", options.samples_path);
  if (!options.plot_path.empty()) refuse_with_range("--plot", options.plot_path);
  if (!options.checkpoint_path.empty()) refuse_with_range("--checkpoint", options.checkpoint_path);
}

}  // namespace netsize
