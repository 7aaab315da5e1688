#include "posterior/average_contraction.h"

#include <cmath>
#include <algorithm>
#include <limits>
#include <vector>

#include "posterior/posterior_summary.h"
#include "system/joining_threads.h"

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
                          const Bins& bins, unsigned threads) {
  // The entries' averages and weights gathered on the threads, in chunks
  // of consecutive entries; the sums over them then run in table order.
  constexpr std::size_t kEntriesPerChunk = std::size_t{1} << 15;
  std::vector<double> averages(table.size());
  std::vector<double> weights(table.size());
  forEachTaskOnThreads((table.size() + kEntriesPerChunk - 1) / kEntriesPerChunk, threads, [&](std::size_t c) {
    const std::size_t end = std::min(table.size(), (c + 1) * kEntriesPerChunk);
    for (std::size_t i = c * kEntriesPerChunk; i < end; ++i) {
      averages[i] = averagePeopleKnown(table[i].IntProbs, bins);
      weights[i] = table[i].w;
    }
  });
  const double posterior = weightedVariance(
      table.size(), [&](std::size_t i) { return averages[i]; }, [&](std::size_t i) { return weights[i]; });
  const double prior = weightedVariance(
      prior_draws.size(), [&](std::size_t i) { return averagePeopleKnown(prior_draws[i], bins); },
      [](std::size_t) { return 1.0; });
  if (std::isnan(posterior) || !(prior > 0)) return std::numeric_limits<double>::quiet_NaN();
  return 1 - posterior / prior;
}

}  // namespace netsize
