// Simulation-based calibration of the estimate: surveys simulated from the
// model under distributions drawn from a prior, each estimated as a run
// would, and the truth's place in each posterior tallied.
//
//   netsize::EstimationConfig config;                 // the run's settings
//   config.weights = netsize::WeightKind::exact;
//   netsize::CalibrationOptions calibration;          // 200 replicates, 99 ranks
//   std::optional<std::vector<netsize::ReplicateOutcome>> outcomes =
//       netsize::runCalibration(config, calibration);
//   netsize::CalibrationReport report = netsize::summarizeCalibration(*outcomes, calibration, config.bins);
//   report.overall;                                   // Verdict::pass, warn or fail
//
// When the posteriors are calibrated, the truth is a draw from them: its
// rank among L posterior draws is uniform on 0..L, its posterior CDF value
// uniform on [0, 1], and a 90% interval covers it 90% of the time. The
// quantities checked are each bin's mass and the average number of people
// known (averagePeopleKnown).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/random.h"
#include "engine/result_table.h"
#include "engine/run_settings.h"
#include "engine/scheduler.h"
#include "model/survey_model.h"

namespace netsize {

inline constexpr int kRankBars = 10;

// The words of replicate r's random stream under seed K: (2^63 + 2K,
// 2r), both even. A run's worker has the words (32K + i, 32K + i + 1),
// one odd and one even (also where the second wraps to 0), so no replicate
// starts where a worker does, and the top bit set with the seed in the
// remaining bits keeps every (K, r) apart (K < 2^59 and r < 2^63).
RandomSource replicateRandomSource(std::uint64_t seed, std::int64_t replicate);

// The category counts of one simulated survey of personsPerSurvey(survey)
// persons from d: the draws of drawSurveyFromDistributionAndCheck, each
// person's bin and then its match category, counted instead of compared.
template <UniformSource R>
CategoryCounts simulateSurveyCounts(const Distribution& d, const Survey& survey, R& r) {
  CategoryCounts count{};
  const std::int64_t persons = personsPerSurvey(survey);
  for (std::int64_t i = 0; i < persons; ++i) {
    const std::int64_t known = drawFromDistributionWithReplacement(d, r);
    ++count[static_cast<std::size_t>(getMatchCategoryDraw(known, survey.match_chance, survey.categories, r))];
  }
  return count;
}

// One replicate's truth and the survey simulated from it: the run's
// survey (its tolerance, match chance and categories) with the simulated
// counts as the observed ones.
struct Replicate {
  Distribution truth;
  Survey survey;
};

// Replicate r: the truth drawn from data_prior on config's bins, then the
// survey, from replicateRandomSource(config.seed, r), which is left where
// the posterior draws continue.
Replicate drawReplicate(const EstimationConfig& config, const Prior& data_prior, RandomSource& r);

// The quantities checked: bins.count masses, then the average number of
// people known.
int quantityCount(const Bins& bins);

// The values of every quantity for every candidate, and for each quantity
// the candidates in ascending order of it (equal values by index).
struct CandidateValues {
  std::vector<std::vector<double>> values;           // [quantity][candidate]
  std::vector<std::vector<std::uint32_t>> ascending;  // [quantity][place]
};
CandidateValues candidateValues(std::span<const BinMasses> masses, const Bins& bins);

// The truth's standing in one posterior for one quantity.
struct QuantityOutcome {
  double cdf = 0;         // the posterior weight below the truth over the total
  std::int64_t rank = 0;  // posterior draws below the truth, 0 to L
  bool covered = false;   // 5% weighted quantile <= truth <= 95% quantile
};

struct ReplicateOutcome {
  bool has_weight = false;  // false: every candidate had weight 0, nothing is known
  std::vector<QuantityOutcome> quantities;
};

// The truth's CDF value, rank among `ranks` draws from the weighted
// candidates and coverage by the summary's 90% interval (weightedQuantile
// at 0.05 and 0.95), per quantity. The draws are candidate indices, one
// uniform number each from r, by inverting the cumulative weights in index
// order; they are shared by all quantities. A truth equal to some
// candidates' values (a mass of 0, say) takes a uniform number from r to
// fall at random among them.
ReplicateOutcome assessReplicate(const CandidateValues& candidates, std::span<const double> weights,
                                 std::span<const double> truth, std::int64_t ranks, RandomSource& r);

// A weighted posterior table for a survey (the candidates and their
// weights), as the run's sampler gives it; false when cancelled. Another
// sampler fits here as long as it returns a table of candidates and
// weights.
using PosteriorSampler = std::function<bool(const Survey& survey, ResultTable& table)>;

// What a caller may watch or stop, as with a run: hooks are called on the
// calling thread.
struct CalibrationControl {
  const std::atomic<bool>* cancel = nullptr;
  std::function<void(std::int64_t replicates_done)> on_progress;
  // When cancel was set a tick ago and a replicate is still being weighed.
  std::function<void()> on_cancel_overdue;
};

// The run itself (weighEntries) with the replicate's survey in place of
// config's.
PosteriorSampler runSampler(const EstimationConfig& config, const CalibrationControl& control);

// Sequential Monte Carlo (smc_sampler.h) with the run's settings, about
// config.candidates particles, on the replicate's survey.
PosteriorSampler smcSampler(const EstimationConfig& config, const CalibrationControl& control);

// Every replicate in order, each estimated by sampler, one after another
// (the sampler has the threads). Empty when cancelled.
std::optional<std::vector<ReplicateOutcome>> calibrateWithSampler(const EstimationConfig& config,
                                                                  const CalibrationOptions& calibration,
                                                                  const PosteriorSampler& sampler,
                                                                  const CalibrationControl& control = {});

// With exact weights the candidates do not depend on the survey: the run's
// prior draws and their category probabilities are computed once, and each
// replicate only weighs them again (n_surveys times acceptanceProbability,
// the bytes of exactWeight), the replicates shared between threadsOf(config)
// threads. The same outcomes as calibrateWithSampler with runSampler.
std::optional<std::vector<ReplicateOutcome>> calibrateExactWeights(const EstimationConfig& config,
                                                                   const CalibrationOptions& calibration,
                                                                   const CalibrationControl& control = {});

// With the SMC sampler calibrateWithSampler with smcSampler; else
// calibrateExactWeights for exact weights, and calibrateWithSampler with
// runSampler for simulated ones.
std::optional<std::vector<ReplicateOutcome>> runCalibration(const EstimationConfig& config,
                                                            const CalibrationOptions& calibration,
                                                            const CalibrationControl& control = {});

// The tests of uniformity.

// P(X >= statistic) for X chi-square with `degrees` degrees of freedom: the
// regularised upper incomplete gamma function Q(degrees / 2, statistic / 2).
double chiSquarePValue(double statistic, int degrees);

// sup |F_n(x) - x| of values in [0, 1] against the uniform law.
double kolmogorovSmirnovStatistic(std::vector<double> values);

// P(D_n >= statistic) by the asymptotic Kolmogorov law with Stephens'
// correction for small n, Q((sqrt n + 0.12 + 0.11 / sqrt n) D): within a
// few per cent of the exact law from n = 5 on, which is all a verdict at
// 0.01 or 0.001 needs.
double kolmogorovPValue(double statistic, std::int64_t n);

// The central `mass` of Binomial(n, p) / n: the smallest k with P(X <= k)
// >= (1 - mass) / 2 and the smallest with P(X <= k) >= (1 + mass) / 2, over n.
struct ShareRange {
  double low;
  double high;
};
ShareRange binomialCentralRange(std::int64_t n, double p, double mass);

// The bar of rank k among ranks 0..L: floor(10 k / (L + 1)).
int rankBar(std::int64_t rank, std::int64_t ranks);

// The chi-square statistic of bar counts against the uniform ranks, each
// bar expecting its share of the L + 1 ranks.
double rankChiSquare(const std::array<std::int64_t, kRankBars>& bars, std::int64_t ranks);

// Two-sided exact binomial test: twice the smaller tail, P(X <= k) or
// P(X >= k), of X ~ Binomial(n, p), at most 1.
double binomialTwoSidedPValue(std::int64_t k, std::int64_t n, double p);

// Holm's step-down adjustment: the i-th smallest of m p-values becomes the
// largest of (m - j + 1) p_(j) over j <= i, capped at 1, so that rejecting
// every adjusted p-value below a level keeps the chance of any false
// rejection under that level whatever the tests' dependence. NaN stays NaN
// and does not count against the others' order.
std::vector<double> holmAdjusted(std::span<const double> p_values);

// The verdict's rule: every quantity has three tests (the ranks'
// chi-square, the CDF values' Kolmogorov-Smirnov and the coverage's
// two-sided binomial test against 90%), and all of them, over every
// quantity, are adjusted together by Holm's method. A test fails when its
// adjusted p-value is below kFailLevel and warns when it is below
// kWarnLevel; a quantity takes its worst test's verdict. A calibrated
// procedure then passes as a whole at least 95% of the time however many
// quantities there are, so a warning is worth a second look with more
// replicates and a failure is evidence. The whole fails when a quantity
// fails or a replicate had no weight at all, and warns when one warns.
enum class Verdict { pass, warn, fail };
inline constexpr double kWarnLevel = 0.01;
inline constexpr double kFailLevel = 0.001;
inline constexpr double kCoverageBandMass = 0.95;
inline constexpr double kCoverageFailMass = 0.999;  // the wider band, for reading the coverage by
inline constexpr double kIntervalMass = 0.90;

std::string verdictName(Verdict verdict);  // "pass", "warn" or "fail"

struct QuantityCalibration {
  std::string name;  // "mass of bin 16" or "average people known"
  std::array<std::int64_t, kRankBars> bars{};
  double chi_square = 0;
  double chi_square_p = 0;
  double ks_statistic = 0;
  double ks_p = 0;
  double coverage = 0;
  double coverage_p = 0;  // two-sided binomial test of the coverage against 90%
  // The three p-values after Holm's adjustment over every test of the report.
  double chi_square_p_adjusted = 0;
  double ks_p_adjusted = 0;
  double coverage_p_adjusted = 0;
  ShareRange band{};       // the central 95%, to read the coverage by
  ShareRange fail_band{};  // the central 99.9%
  Verdict verdict = Verdict::pass;
  std::string reasons;  // what failed or warned, empty on a pass
};

struct CalibrationReport {
  std::int64_t replicates = 0;
  std::int64_t ranks = 0;
  std::int64_t without_weight = 0;  // replicates left out: no candidate had weight
  std::vector<QuantityCalibration> quantities;
  Verdict overall = Verdict::pass;
};

CalibrationReport summarizeCalibration(std::span<const ReplicateOutcome> outcomes,
                                       const CalibrationOptions& calibration, const Bins& bins);

}  // namespace netsize
