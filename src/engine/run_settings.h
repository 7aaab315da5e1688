// The settings of a run, and the names they go by on the command line and
// in every output: what to compute (EstimationConfig) and what to write
// (ProgramOptions).
//
//   netsize::ProgramOptions options;             // the built-in run
//   options.config.candidates = 320;
//   netsize::weightKindName(options.config.weights);   // "simulated"
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/fast_engine.h"
#include "model/int_prob.h"
#include "model/prior.h"
#include "model/survey.h"

namespace netsize {

inline constexpr std::int64_t kCandidates = 100'000;

// How a candidate's surveys are simulated. Both give the same weights and
// leave the random source in the same place; the reference is the
// straightforward model, one person after another.
enum class Engine { reference, fast };

// Where a candidate's weight comes from: the number of accepted simulated
// surveys, or the exact probability that one survey is accepted times the
// number of surveys (no simulation noise; the same prior draws).
enum class WeightKind { simulated, exact };

// The names of the weight kinds, as --weights takes them.
inline constexpr std::array<std::pair<std::string_view, WeightKind>, 2> kWeightKindNames = {
    {{"simulated", WeightKind::simulated}, {"exact", WeightKind::exact}}};

// "simulated" or "exact".
std::string_view weightKindName(WeightKind kind);

struct EstimationConfig {
  std::int64_t candidates = kCandidates;
  std::int64_t n_surveys = kSurveysPerCandidate;
  Survey survey = kBuiltInSurvey;
  std::uint64_t seed = 0;   // 0: worker i has seed words (i, i + 1)
  unsigned threads = 0;     // how many run at once; 0: every processor this process may use
  Engine engine = Engine::fast;
  SimdPath simd = SimdPath::automatic;  // the fast engine's instruction set
  WeightKind weights = WeightKind::simulated;
  Bins bins = kBuiltInBins;  // what the prior's candidates put their masses on
  Prior prior;               // what the candidates are drawn from
};

// The threads a run with config uses: config.threads, or every processor
// this process may run on.
unsigned threadsOf(const EstimationConfig& config);

enum class OutputFormat { markdown, csv, json };

// How the posterior is sampled: candidates drawn from the prior and weighed
// (the built-in run), or sequential Monte Carlo that moves particles from
// the prior to the posterior through tempered likelihoods (exact weights).
enum class Sampler { prior, smc };

// The names of the samplers, as --sampler takes them.
inline constexpr std::array<std::pair<std::string_view, Sampler>, 2> kSamplerNames = {
    {{"prior", Sampler::prior}, {"smc", Sampler::smc}}};

// "prior" or "smc".
std::string_view samplerName(Sampler sampler);

// The most candidates (or particles) a run that samples until it reaches
// --target-error draws, unless --max-candidates says otherwise.
inline constexpr std::int64_t kDefaultMaxCandidates = 10'000'000;

// Where a survey read from a file of respondents came from.
struct ResponsesInfo {
  std::string path;
  std::string column;       // empty: the file's only column
  std::int64_t answered = 0;  // respondents counted
  std::int64_t skipped = 0;   // respondents whose answer was empty or NA
  std::string warning;        // a line for standard error about how the file was read, or empty
};

// What `netsize calibrate` adds to a run's settings: how many surveys are
// simulated and estimated, how many posterior draws each truth is ranked
// among, and the prior the truths are drawn from.
struct CalibrationOptions {
  std::int64_t replicates = 200;
  std::int64_t ranks = 99;
  Prior data_prior;  // the run's prior unless --data-prior says otherwise
  Sampler sampler = Sampler::prior;  // how each replicate's posterior is sampled
};

struct ProgramOptions {
  EstimationConfig config;
  OutputFormat format = OutputFormat::markdown;
  bool summary = false;
  std::string samples_path;      // empty: no samples file
  std::string plot_path;         // empty: no plot
  std::optional<bool> progress;  // unset: shown when standard error is a terminal
  std::string checkpoint_path;   // empty: no checkpoints
  double checkpoint_interval_seconds = 5;
  std::optional<ResponsesInfo> responses;  // unset: the survey is --observed's
  Sampler sampler = Sampler::prior;
  // Sample until every bin's Monte Carlo standard error of its mean share
  // is at most this many percentage points; unset: sample once, as asked.
  std::optional<double> target_error;
  std::int64_t max_candidates = kDefaultMaxCandidates;  // what target_error may draw
  // More than one: the run is weighed once per tolerance, from the same
  // candidates, and reported side by side (config.survey.tolerance is the
  // first). Empty for a run of one tolerance.
  std::vector<std::int64_t> tolerance_sweep;
  std::optional<CalibrationOptions> calibration;  // set: calibrate instead of a run
};

}  // namespace netsize
