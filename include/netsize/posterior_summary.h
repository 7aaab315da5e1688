// How certain the estimate is: weighted quantiles and Monte Carlo errors of
// each bin's share, and figures for the run as a whole.
//
//   netsize::ResultTable table = netsize::runEstimation(config);
//   netsize::PosteriorSummary s = netsize::summarizePosterior(table, config.n_surveys);
//   s.bins[4].q95;                    // 95% quantile of the mass of bin 256
//   s.run.effective_sample_size;      // (sum w)^2 / sum w^2
//
// The table is a weighted sample of the posterior (self-normalised
// importance sampling with the prior as proposal), so every statistic here
// is a weighted one over the candidates with a positive weight.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "netsize/posterior.h"
#include "netsize/result_table.h"

namespace netsize {

struct WeightedValue {
  double value;
  double w;
};

// The weighted q-quantile of values sorted ascending: the smallest value
// whose cumulative weight (its own included) is at least q times the total
// weight. This lower quantile is always one of the values, never an
// interpolation between two. NaN when there are no values or no weight.
double weightedQuantile(std::span<const WeightedValue> sorted_values, double q);

struct BinSummary {
  std::int64_t N;
  double mean_share;  // the report's figure, from posteriorShares
  double q05;         // weighted quantiles of the bin's mass
  double q50;
  double q95;
  // Monte Carlo standard error of mean_share, the self-normalised importance
  // sampling estimate sqrt(sum w_i^2 (x_i - mean)^2) / sum w_i.
  double mcse;
};

struct RunSummary {
  std::int64_t candidates;
  std::int64_t positive_candidates;
  double total_weight;
  double acceptance_rate;        // total weight / (candidates * surveys)
  double effective_sample_size;  // (sum w)^2 / sum w^2; 0 when no weight
  // The average number of people known of a candidate, sum of N * p over its
  // bins: its posterior mean and the 5% and 95% weighted quantiles.
  double people_known_mean;
  double people_known_q05;
  double people_known_q95;
  // With exact weights, each candidate's w / S is its acceptance probability,
  // and their mean over all candidates estimates the evidence, the chance
  // that a survey drawn under the prior is accepted: log_evidence is its
  // logarithm and log_evidence_se that logarithm's Monte Carlo standard
  // error by the delta method, sd / (mean sqrt(candidates)). (With simulated
  // weights they estimate the same, but are not reported.) -infinity when no
  // candidate has a weight; the error NaN then and for a single candidate.
  double log_evidence;
  double log_evidence_se;
};

struct PosteriorSummary {
  std::vector<BinSummary> bins;  // in bin order, 16 to 2048
  RunSummary run;
};

// The average number of people known of a table entry: the sum of N * p
// over its bins, in bin order.
double averagePeopleKnown(const BinMasses& masses, const Bins& bins = kBuiltInBins);

// The bins' statistics are computed on up to `threads` threads (the calling
// one included); the figures are the same for any number.
PosteriorSummary summarizePosterior(std::span<const IntProbsWeights> table, std::int64_t n_surveys,
                                    unsigned threads = 1, const Bins& bins = kBuiltInBins);

// The same, with shares = posteriorShares(table) already at hand.
PosteriorSummary summarizePosterior(std::span<const IntProbsWeights> table, std::span<const double> shares,
                                    std::int64_t n_surveys, unsigned threads = 1, const Bins& bins = kBuiltInBins);

// The working memory summarizePosterior takes per positive-weight candidate.
std::uint64_t summaryBytesPerPositiveCandidate();

}  // namespace netsize
