// The posterior from a weighed table: the total weight and each bin's
// weighted mean mass.
//
//   std::vector<double> shares = netsize::posteriorShares(table);
//   shares[4];   // the posterior mean mass of bin 256
#pragma once

#include <span>
#include <vector>

#include "engine/result_table.h"

namespace netsize {

// The total weight, summed in index order.
double sumWeights(std::span<const IntProbsWeights> table);

// Per bin, the weighted mean of its mass over the table (the posterior mean
// mass), in bin order, each bin's terms summed in index order; every share
// is NaN when the total weight is 0.
// The first `bins` bins are the run's.
std::vector<double> posteriorShares(std::span<const IntProbsWeights> table, int bins = kNumBins);

}  // namespace netsize
