#include "posterior/average_contraction.h"

#include <gtest/gtest.h>

#include <cmath>

namespace netsize {
namespace {

// Two bins, 10 and 30 people known: a candidate's average is 10 + 20 p,
// p the second bin's mass.
BinMasses masses(double second) {
  BinMasses m{};
  m[0] = 1 - second;
  m[1] = second;
  return m;
}

TEST(AverageContraction, OneMinusPosteriorOverPriorVarianceOfTheAverage) {
  const Bins bins{{10, 30}, 2};
  // Prior: averages 10 and 30, variance 100. Posterior: 14 (w 3) and 18
  // (w 1), mean 15, variance (3 * 1 + 9) / 4 = 3.
  const std::vector<BinMasses> prior = {masses(0), masses(1)};
  const ResultTable table = {{masses(0.2), 3}, {masses(0.4), 1}, {masses(1), 0}};
  EXPECT_NEAR(averageContraction(table, prior, bins), 1 - 3.0 / 100, 1e-12);
  // A posterior wider than its prior contracts below 0.
  const std::vector<BinMasses> narrow_prior = {masses(0.2), masses(0.3)};  // variance 1
  EXPECT_NEAR(averageContraction(table, narrow_prior, bins), 1 - 3.0, 1e-12);
  // No weight, or a prior without spread: no figure.
  EXPECT_TRUE(std::isnan(averageContraction(ResultTable(2), prior, bins)));
  EXPECT_TRUE(std::isnan(averageContraction(table, std::vector<BinMasses>{masses(0.5)}, bins)));
}

}  // namespace
}  // namespace netsize
