// The result table: one entry per candidate, its masses and its weight.
//
//   netsize::ResultTable table(320);
//   table[11] = {netsize::binMassesOf(d), 110};
#pragma once

#include <array>
#include <vector>

#include "model/int_prob.h"

namespace netsize {

// A candidate's masses in bin order (the fewest people known first), kept
// in place rather than as a list on the heap: a table entry has a fixed
// size. A run of fewer than kNumBins bins leaves the rest 0.
using BinMasses = std::array<double, kNumBins>;

// The masses of a candidate's list of bins, in list order.
BinMasses binMassesOf(const Distribution& d);

// One table entry: a weighed candidate. Its masses are all 0 when w is 0.
// A table's weights are its true ones up to one factor exp(scale), carried
// beside the table, which is 1 unless they would underflow
// (weight_scale.h): readers of ratios need nothing else, the evidence adds
// the scale to its logarithm.
// Simulated weights are whole numbers; they are kept as doubles, which hold
// every whole number up to 2^53 exactly, so sums and products are the same
// bits as with integers.
struct IntProbsWeights {
  BinMasses IntProbs{};
  double w = 0;
};
using ResultTable = std::vector<IntProbsWeights>;

}  // namespace netsize
