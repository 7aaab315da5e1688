// What the prior alone says, to set beside the posterior: per bin the mean,
// 90% interval and variance of its mass, and the average and median number
// of people known. Figures with a closed form are exact: every bin's mean
// mass is 1/K under the uniform and Dirichlet priors (both are symmetric in
// the bins), so the average number of people known has mean sum N / K, and a
// Dirichlet(A) bin's mass is Beta(A, (K - 1) A), which gives its variance and
// quantiles. The others come from a fixed sample of prior draws and carry
// their Monte Carlo error.
//
//   netsize::PriorSummary p = netsize::summarizePrior(prior, bins, 15);
//   p.bins[4].mean;               // the prior mean mass of bin 256 (1/8 for the uniform prior)
//   p.people_known_q50;           // the median of the prior's average number of people known
//
// The draws come from a random stream of their own, so the figures are the
// same for every run with that prior and those bins, on any number of threads.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "model/prior.h"
#include "engine/result_table.h"

namespace netsize {

// Enough for the 5% and 95% quantiles to about a tenth of a percentage
// point of mass (the uniform prior's 95% quantile, where the density is
// lowest, to 0.13), and quick to draw and sort: tens of milliseconds on 15
// threads for every prior (bench/summary_bench.cpp).
inline constexpr std::int64_t kPriorSummaryDraws = 100'000;

struct PriorBinSummary {
  double mean;
  double q05;  // quantiles of the bin's mass
  double q95;
  double variance;  // exact, or the draws' spread about their mean divided by their number
  // Monte Carlo errors of mean, q05 and q95: 0 where the figure is exact;
  // for the mean sd / sqrt(draws), for a quantile at level p half the
  // distance between the draws' quantiles at p -+ sqrt(p (1 - p) / draws).
  double mean_mcse = 0;
  double q05_mcse = 0;
  double q95_mcse = 0;
};

struct PriorSummary {
  std::int64_t draws;
  std::vector<PriorBinSummary> bins;  // in bin order
  // A draw's average number of people known, sum of N * p over its bins.
  double people_known_mean;
  double people_known_q05;
  double people_known_q50;
  double people_known_q95;
  // Their Monte Carlo errors, as a bin's (0 where exact).
  double people_known_mean_mcse;
  double people_known_q05_mcse;
  double people_known_q50_mcse;
  double people_known_q95_mcse;
  // A draw's median number of people known, medianPeopleKnown.
  double median_people_known_mean;
  double median_people_known_q05;
  double median_people_known_q50;
  double median_people_known_q95;
};

// The prior draws the summary is made of, in draw order, from the summary's
// own stream: the uniform and log-normal priors as drawPrior draws them,
// draw j at j * priorDrawsPerCandidate uniforms into it; the Dirichlet's
// gamma variates by rejection, which is quicker than the run's inversion
// and has the same distribution. Drawn on up to `threads` threads; the
// same for any number.
std::vector<BinMasses> priorSummaryDraws(const Prior& prior, const Bins& bins, std::int64_t draws,
                                         unsigned threads = 1);

// The prior's figures: the closed forms where there are, else those of the
// draws. The draws' quantiles are the lower ones of weightedQuantile with
// equal weights, so a table made of the same draws with equal weights has
// the same quantiles and variances.
PriorSummary summarizePrior(const Prior& prior, const Bins& bins, unsigned threads = 1,
                            std::int64_t draws = kPriorSummaryDraws);

// The same from draws already made, priorSummaryDraws(prior, bins, ...):
// a caller that needs the draws for more than the summary draws them once.
PriorSummary summarizePrior(const Prior& prior, const Bins& bins, std::span<const BinMasses> sample,
                            unsigned threads = 1);

}  // namespace netsize
