/*
 * Compares two variances of the average number of people known, one over the weighted table and
 * one over equally weighted prior draws. Both go through weightedVariance, and
 * averageContractionOf lets a caller who already has the posterior variance skip the first.
 */
#include "posterior/average_contraction.h"

#include <cmath>
#include <limits>

#include "posterior/posterior_summary.h"

namespace netsize {
namespace {

// Σ w (x - mean)^2 / Σ w in two passes, for the stability of a spread much
// smaller than the mean.
template <typename Value, typename Weight>
double weightedVariance(std::size_t n, Value value, Weight weight) {
  double sum_w = 0;
  double sum_wx = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sum_w += weight(i);
    sum_wx += weight(i) * value(i);
  }
  // The negated test also catches a NaN total, and an empty list, whose total is 0.
  if (!(sum_w > 0)) return std::numeric_limits<double>::quiet_NaN();
  const double mean = sum_wx / sum_w;
  double squares = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = value(i) - mean;
    squares += weight(i) * d * d;
  }
  return squares / sum_w;
}

}  // namespace

double averageContraction(std::span<const IntProbsWeights> table, std::span<const BinMasses> prior_draws,
                          const Bins& bins) {
  const double posterior = weightedVariance(
      table.size(), [&](std::size_t i) { return averagePeopleKnown(table[i].IntProbs, bins); },
      [&](std::size_t i) { return table[i].w; });
  return averageContractionOf(posterior, prior_draws, bins);
}

double averageContractionOf(double posterior, std::span<const BinMasses> prior_draws, const Bins& bins) {
  const double prior = weightedVariance(
      prior_draws.size(), [&](std::size_t i) { return averagePeopleKnown(prior_draws[i], bins); },
      [](std::size_t) { return 1.0; });
  // Also covers an empty set of prior draws, whose variance is NaN.
  if (std::isnan(posterior) || !(prior > 0)) return std::numeric_limits<double>::quiet_NaN();
  // Variances of 25 and 100 give 0.75; a posterior wider than the prior gives a negative figure.
  return 1 - posterior / prior;
}

}  // namespace netsize
