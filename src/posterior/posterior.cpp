#include "posterior/posterior.h"

namespace netsize {

double sumWeights(std::span<const IntProbsWeights> table) {
  double sum_weights = 0;
  for (const IntProbsWeights& e : table) sum_weights += e.w;
  return sum_weights;
}

std::vector<double> posteriorShares(std::span<const IntProbsWeights> table, int bins) {
  const double sum_weights = sumWeights(table);
  // One pass for all bins: each bin's total still takes its terms in index
  // order, and within an entry in list order, so every bit is as if each
  // bin had its own pass.
  const auto used = static_cast<std::size_t>(bins);
  std::vector<double> totals(used, 0.0);
  for (const IntProbsWeights& e : table) {
    if (e.w == 0) continue;  // its masses are 0 and add nothing
    for (std::size_t bin = 0; bin < used; ++bin) totals[bin] += e.IntProbs[bin] * e.w;
  }
  std::vector<double> shares;
  for (double total : totals) shares.push_back(total / sum_weights);
  return shares;
}

}  // namespace netsize
