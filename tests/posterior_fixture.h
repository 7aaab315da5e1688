// A five-entry table small enough to work every statistic by hand:
//
//   entry  w  mass of 16  mass of 32  average people known
//   0      0  -           -           -
//   1      1  0.5         0.5         24
//   2      3  0.25        0.75        28
//   3      0  -           -           -
//   4      4  1           0           16
//
// Total weight 8, sum of squared weights 26, 10 surveys per candidate. All
// the masses and weights are exact in binary, so the means are exact too.
#pragma once

#include <array>

#include "netsize/estimation.h"

namespace netsize::testing {

inline constexpr std::int64_t kHandSurveys = 10;

inline IntProbsWeights candidate(const std::array<double, kNumBins>& masses, double w) {
  return IntProbsWeights{masses, w};
}

inline ResultTable handTable() {
  ResultTable table(5);
  table[1] = candidate({0.5, 0.5, 0, 0, 0, 0, 0, 0}, 1);
  table[2] = candidate({0.25, 0.75, 0, 0, 0, 0, 0, 0}, 3);
  table[4] = candidate({1, 0, 0, 0, 0, 0, 0, 0}, 4);
  return table;
}

}  // namespace netsize::testing
