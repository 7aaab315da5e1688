// How certain the estimate is: weighted quantiles and Monte Carlo errors of
// each bin's share, and figures for the run as a whole.
//
//   netsize::ResultTable table = netsize::runEstimation(config);
//   netsize::PosteriorSummary s = netsize::summarizePosterior(table, config.n_surveys);
//   s.bins[4].q95;                    // 95% quantile of the mass of bin 256
//   s.run.effective_sample_size;      // (sum w)^2 / sum w^2
//   addPriorComparison(s, netsize::summarizePrior(config.prior, config.bins));
//   s.bins[4].contraction;            // 1 - posterior variance / prior variance
//
// The table is a weighted sample of the posterior (self-normalised
// importance sampling with the prior as proposal), so every statistic here
// is a weighted one over the candidates with a positive weight.
//
// Monte Carlo errors come in two kinds. A table of independent candidates
// (the prior sampler) gives the means' errors by the importance-sampling
// formula. A table made of independent batches of correlated entries (a
// sampler's islands, entries of batch m from batch_starts[m] up to the next
// start) gives them from the spread between its batches. A quantile's error
// is Woodruff's: the error of the weighted share at or below the quantile
// (a mean of an indicator, by either formula), carried to the quantile's
// scale by the slope of the quantile function about its level.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "posterior/posterior.h"
#include "posterior/prior_summary.h"
#include "engine/result_table.h"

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

// The half-width in level about p that a quantile's slope is read over:
// Hall and Sheather's bandwidth for n independent draws,
// n^(-1/3) z_0.975^(2/3) (1.5 phi(x)^2 / (2 x^2 + 1))^(1/3) with x the
// normal quantile of p. At the 5% and 95% levels it spans several times
// more entries than two errors of the share do, where those few make the
// slope, and so the error, noisy.
double slopeBandwidth(double n, double x);

// Below this effective sample size the Monte Carlo errors are themselves
// too uncertain to go by.
inline constexpr double kLowEffectiveSampleSize = 100;

struct BinSummary {
  std::int64_t N;
  double mean_share;  // the report's figure, from posteriorShares
  double q05;         // weighted quantiles of the bin's mass
  double q50;
  double q95;
  // Monte Carlo standard error of mean_share: for independent candidates
  // the self-normalised importance sampling estimate
  // sqrt(sum w_i^2 (x_i - mean)^2) / sum w_i, for batches the ratio
  // estimator's sqrt(B/(B-1) sum_m (A_m - mean W_m)^2) / sum_m W_m, with A_m
  // the batch's sum of w x and W_m its sum of w.
  double mcse;
  double sd;  // the posterior's standard deviation of the mass, sqrt(sum w (x - mean)^2 / sum w)
  // Monte Carlo standard errors of q05, q50 and q95 by Woodruff's method:
  // e (Q(p + h) - Q(p - h)) / 2h for the level p, e the error of the
  // weighted share at or below Q(p) and h the larger of 2 e and Hall and
  // Sheather's bandwidth; from independent candidates scaled by Student's
  // t for the terms e is summed from (docs/statistics.md). NaN from fewer
  // than two batches.
  double mcse_q05;
  double mcse_q50;
  double mcse_q95;
  // The prior's mean and 90% interval of the mass and the contraction,
  // 1 - posterior variance / prior variance: near 0 where the survey tells
  // little about the bin, near 1 where it pins it down, 0 when the prior
  // fixes the share (no variance). NaN until addPriorComparison.
  double prior_mean;
  double prior_q05;
  double prior_q95;
  double contraction;
  double prior_mean_mcse = 0;  // 0 where the prior's mean is exact (PriorBinSummary)
};

struct RunSummary {
  std::int64_t candidates;
  std::int64_t positive_candidates;
  double total_weight;
  double acceptance_rate;        // total weight / (candidates * surveys)
  // For independent candidates (sum w)^2 / sum w^2, 0 when no weight. For
  // batches, whose entries are correlated, the bins' posterior variances
  // over their mcse^2, both summed over the bins
  // (effective_sample_size_from_batches).
  double effective_sample_size;
  bool effective_sample_size_from_batches;
  // The run drew its candidates from the prior: the SMC sampler, which
  // moves them towards the posterior, is what a low effective sample size
  // calls for.
  bool smc_may_help = false;
  std::int64_t batches;  // the batches every error comes from; 0 for independent candidates
  // The average number of people known of a candidate, sum of N * p over its
  // bins: its posterior mean, the mean's Monte Carlo standard error (as a
  // bin's mcse) and the 5%, 50% and 95% weighted quantiles.
  double people_known_mean;
  double people_known_q05;
  double people_known_q95;
  double people_known_q50;
  double people_known_mcse;
  // The median number of people known of a candidate (medianPeopleKnown):
  // its posterior mean and weighted quantiles.
  double median_people_known_mean;
  double median_people_known_q05;
  double median_people_known_q50;
  double median_people_known_q95;
  // The prior's figures for both, NaN until addPriorComparison, and the
  // prior draws they come from (0 until then).
  std::int64_t prior_draws;
  double prior_people_known_mean;
  double prior_people_known_mean_mcse = 0;  // 0 where exact
  double prior_people_known_q05;
  double prior_people_known_q50;
  double prior_people_known_q95;
  double prior_median_people_known_mean;
  double prior_median_people_known_q05;
  double prior_median_people_known_q50;
  double prior_median_people_known_q95;
  // With exact weights, each candidate's w / S is its acceptance probability,
  // and their mean over all candidates estimates the evidence, the chance
  // that a survey drawn under the prior is accepted: log_evidence is its
  // logarithm and log_evidence_se that logarithm's Monte Carlo standard
  // error by the delta method, sd / (mean sqrt(candidates)). (With simulated
  // weights they estimate the same, but are not reported.) -infinity when no
  // candidate has a weight; the error NaN then and for a single candidate.
  double log_evidence;
  double log_evidence_se;
  // The posterior predictive check (predictive_check.h), when one was made:
  // the chance that a new survey is accepted against the observed one, the
  // p-value of the observed counts with its Monte Carlo standard error, the
  // candidates the p-value's law was built from (picks, repeats counted) and
  // how many different ones they are. NaN and 0 when not made.
  double predictive_acceptance = std::numeric_limits<double>::quiet_NaN();
  double predictive_p_value = std::numeric_limits<double>::quiet_NaN();
  double predictive_p_value_se = std::numeric_limits<double>::quiet_NaN();
  std::int64_t predictive_candidates = 0;
  std::int64_t predictive_distinct_candidates = 0;
  // 1 - posterior / prior variance of the average (average_contraction.h);
  // NaN when not computed.
  double people_known_contraction = std::numeric_limits<double>::quiet_NaN();
  // A sequential Monte Carlo run's own figures; islands is 0 for any other.
  struct SmcFigures {
    std::int64_t islands = 0;
    std::int64_t particles_per_island = 0;
    double mean_temperatures = 0;  // per island, after the prior
    double mean_acceptance = 0;    // of the Metropolis moves
    std::int64_t likelihood_evaluations = 0;
    double effective_islands = 0;  // (sum Z_m)^2 / sum Z_m^2
  } smc;
};

struct PosteriorSummary {
  std::vector<BinSummary> bins;  // in bin order, 16 to 2048
  RunSummary run;
};

// The average number of people known of a table entry: the sum of N * p
// over its bins, in bin order. Inline, as the summary works it out for
// millions of entries.
inline double averagePeopleKnown(const BinMasses& masses, const Bins& bins = kBuiltInBins) {
  double sum = 0;
  for (std::size_t bin = 0; bin < static_cast<std::size_t>(bins.count); ++bin) {
    sum += static_cast<double>(bins.N[bin]) * masses[bin];
  }
  return sum;
}

// The bin of a table entry's median number of people known: the first
// whose cumulative mass, summed in bin order, reaches 0.5 (the last bin
// when rounding leaves the total short of it). Inline, found without a
// branch (where the median falls differs from entry to entry), as the
// summary works it out for millions of entries.
inline std::size_t medianBinOf(const BinMasses& masses, const Bins& bins = kBuiltInBins) {
  double cumulative = 0;
  const auto used = static_cast<std::size_t>(bins.count);
  std::size_t median = used - 1;
  bool reached = false;
  for (std::size_t bin = 0; bin < used; ++bin) {
    cumulative += masses[bin];
    const bool here = !reached && cumulative >= 0.5;
    median = here ? bin : median;
    reached = reached || here;
  }
  return median;
}

// The median number of people known of a table entry: its median bin's N.
inline std::int64_t medianPeopleKnown(const BinMasses& masses, const Bins& bins = kBuiltInBins) {
  return bins.N[medianBinOf(masses, bins)];
}

// The bins' statistics are computed on up to `threads` threads (the calling
// one included); the figures are the same for any number. batch_starts,
// when not empty, cuts the table into independent batches: ascending, the
// first 0 (std::invalid_argument otherwise).
PosteriorSummary summarizePosterior(std::span<const IntProbsWeights> table, std::int64_t n_surveys,
                                    unsigned threads = 1, const Bins& bins = kBuiltInBins,
                                    std::span<const std::int64_t> batch_starts = {});

// The same, with shares = posteriorShares(table) already at hand.
// average_variance, when not null, receives the average people known's
// posterior variance as averageContraction sums it (NaN where it would
// take a weight neither positive nor zero, which the lists leave out: then
// ask averageContraction).
PosteriorSummary summarizePosterior(std::span<const IntProbsWeights> table, std::span<const double> shares,
                                    std::int64_t n_surveys, unsigned threads = 1, const Bins& bins = kBuiltInBins,
                                    std::span<const std::int64_t> batch_starts = {},
                                    double* average_variance = nullptr);

// The same over the table's positive entries gathered already
// (value_figures.h), which the predictive check also reads, with the
// shares from bin_shares(): called once, on any of the threads, it may
// wait while another thread sums them, as only one stage needs them.
struct PositiveEntries;
PosteriorSummary summarizePosterior(const PositiveEntries& positive,
                                    const std::function<std::span<const double>()>& bin_shares,
                                    std::int64_t n_surveys, unsigned threads, const Bins& bins,
                                    std::span<const std::int64_t> batch_starts, double* average_variance);

// Each of the first `bins` bins' Monte Carlo error of its mean share, the
// summary's BinSummary::mcse to the bit, without its sorting: what a run
// that samples to a target error checks after every round.
std::vector<double> meanShareErrors(std::span<const IntProbsWeights> table, std::span<const double> shares, int bins,
                                    std::span<const std::int64_t> batch_starts = {});

// Sets the prior's figures beside the posterior's and each bin's contraction.
void addPriorComparison(PosteriorSummary& summary, const PriorSummary& prior);

// When the effective sample size is below kLowEffectiveSampleSize, what the
// summary says about it and what to do, in one sentence without commas (it
// is also a CSV cell); empty otherwise. smc_may_help adds the SMC sampler
// to what to do.
std::string lowEffectiveSampleSizeNote(double effective_sample_size, bool smc_may_help = false);

// The note as a line for standard error, "netsize: warning: ...\n"; empty
// when there is nothing to say.
std::string lowEffectiveSampleSizeWarning(double effective_sample_size, bool smc_may_help = false);

// The working memory summarizePosterior takes per positive-weight candidate,
// with that of the predictive check, which a run's summary works out at the
// same time.
std::uint64_t summaryBytesPerPositiveCandidate();

}  // namespace netsize
