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

#include "sampling/estimation.h"
#include "posterior/prior_summary.h"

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

// A prior by hand: every bin of mean 1/8, interval 1% to 40%, variance
// 1/64, so a contraction is 1 - 64 sd^2 (bin 16 and 32: sd^2 = 0.9921875 / 8, contraction -6.9375).
inline PriorSummary handPrior() {
  PriorSummary p{};
  p.draws = 1000;
  p.bins.assign(8, PriorBinSummary{0.125, 0.01, 0.4, 1.0 / 64});
  p.people_known_mean = 510;
  p.people_known_q05 = 100;
  p.people_known_q50 = 400;
  p.people_known_q95 = 1200;
  p.median_people_known_mean = 300;
  p.median_people_known_q05 = 32;
  p.median_people_known_q50 = 256;
  p.median_people_known_q95 = 1024;
  return p;
}

}  // namespace netsize::testing
