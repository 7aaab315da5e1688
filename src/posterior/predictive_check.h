// Whether the survey looks like one the posterior would produce: the
// posterior predictive law of a new survey's category counts, and where the
// observed counts fall in it.
//
//   netsize::ResultTable table = netsize::runEstimation(config);  // exact weights, say
//   netsize::PredictiveCheck c =
//       netsize::posteriorPredictiveCheck(table, config.survey, config.bins, 8);
//   c.acceptance_probability;  // chance a new survey is within the tolerance of this one
//   c.p_value;                 // chance of a survey no more likely than this one
//
// A candidate with masses p puts each surveyed person in category k with
// probability q_k = categoryProbabilities(p), so its survey of n persons is
// multinomial(n; q); the predictive law mixes the candidates' laws by their
// weights. A small p-value says the observed counts are unusual even for
// the candidates that fit them best: the model, not just its masses, misses
// something.
#pragma once

#include <cstdint>
#include <span>

#include "model/int_prob.h"
#include "engine/result_table.h"
#include "model/survey.h"

namespace netsize {

// What bounds the p-value's cost.
struct PredictiveCheckLimits {
  // The predictive law mixes at most this many candidates: with more of
  // positive weight, this many are picked by systematic resampling of the
  // weights (offset one half, no random numbers), each then weighing 1 / M.
  std::int64_t max_candidates = 1000;
  // With more count vectors than this (C(n + K - 1, K - 1) for n persons in
  // K categories), the p-value is estimated from simulated surveys instead
  // of summed over every vector.
  std::int64_t max_count_vectors = 5'000'000;
  // How many surveys that estimate simulates.
  std::int64_t simulated_surveys = 100'000;
  // The most doubles the law's product tables may take (64 MiB): beyond,
  // every vector's probability is summed from exponentials.
  std::int64_t max_product_table = std::int64_t{8} << 20;
};

struct PredictiveCheck {
  // sum_i w_i a_i / sum_i w_i over all entries of positive weight, a_i =
  // acceptanceProbability(q_i, survey): the posterior predictive chance that
  // a new survey is accepted against the observed one.
  double acceptance_probability;
  // The predictive law's mass on the count vectors no more likely than the
  // observed one (ties, relative differences below about 1e-12, counted in).
  double p_value;
  // How many table entries the p-value's law was built from (resampled
  // picks, repeats counted), and how many different ones they are.
  std::int64_t candidates_used;
  std::int64_t distinct_candidates;
  // C(n + K - 1, K - 1), or INT64_MAX when it is larger.
  std::int64_t count_vectors;
  // Whether the p-value was estimated from simulated surveys, and how many.
  bool simulated;
  std::int64_t simulated_surveys;
  // The p-value's Monte Carlo standard error. Summed over every vector, the
  // p-value still depends on the table's candidates, their weights and
  // which are picked: the error is the delete-a-block jackknife's over
  // `batches` independent blocks of the table with a weight, from the
  // p-values p_b of the law without block b's picks,
  // t_{B-1}/z sqrt((B - 1) / B sum (p_b - mean p_b)^2) (NaN from fewer than
  // two blocks with a weight). From simulated surveys it is the
  // simulation's own, simulation_se = sqrt(p (1 - p) / surveys), and
  // batches is 0.
  double p_value_se;
  double simulation_se;
  std::int64_t batches;
};

// The blocks of a table of independent candidates for the p-value's
// error: contiguous and of equal size.
inline constexpr std::int64_t kPredictiveBatches = 20;

// The check of a weighed table (entries of weight 0 are skipped) against the
// survey its candidates were weighed on, whose masses are on bins. Both
// figures are NaN, and nothing is counted, when no entry has a positive
// weight. The work is shared between up to `threads` threads (the calling
// one included; 0 counts as 1); every sum runs in a fixed order, so the
// result is the same bits for any number. Stops the process (panic) on a
// survey acceptanceProbability refuses.
//
// The p-value's law takes n + 1 doubles, and K (n + 1) per candidate it
// mixes while that stays under limits.max_product_table doubles (beyond,
// each vector's probability is summed from exponentials, tens of times
// slower). On the built-in survey (562,475 vectors) the p-value and its
// error over 1000 picks take some 0.26 to 0.4 s on one thread, one walk
// over the vectors for the law and its leave-one-block-out laws together;
// computing acceptance probabilities rather than reading exact weights adds
// about as much for 100,000 candidates (bench/predictive_check_bench.cpp).
// With exact_weight_surveys S > 0 the table's weights are exact weights of
// S surveys, so each entry's acceptance probability is its weight over S and
// only the law's picks need their category probabilities.
//
// batch_starts, when not empty, are the table's own independent batches (a
// sampler's islands: ascending, the first 0), the blocks of the p-value's
// error then.
PredictiveCheck posteriorPredictiveCheck(std::span<const IntProbsWeights> table, const Survey& survey, const Bins& bins,
                                         unsigned threads, const PredictiveCheckLimits& limits = {},
                                         std::int64_t exact_weight_surveys = 0,
                                         std::span<const std::int64_t> batch_starts = {});

// The same over the table's positive entries as the summary gathers them
// (value_figures.h), which a run with a summary gathers once for both.
struct PositiveEntries;
PredictiveCheck posteriorPredictiveCheck(const PositiveEntries& positive, const Survey& survey, const Bins& bins,
                                         unsigned threads, const PredictiveCheckLimits& limits = {},
                                         std::int64_t exact_weight_surveys = 0,
                                         std::span<const std::int64_t> batch_starts = {});

}  // namespace netsize
