#include "posterior/island_errors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace netsize {
namespace {

TEST(StudentT975, MatchesTheTables) {
  // 97.5% quantiles of Student's t to six digits (any statistics table).
  struct Case {
    double dof;
    double quantile;
    double tolerance;
  };
  const Case cases[] = {{1, 12.7062, 1e-4}, {2, 4.30265, 1e-5}, {3, 3.18245, 0.005}, {5, 2.57058, 1e-3},
                        {10, 2.22814, 1e-4}, {19, 2.09302, 1e-5}, {100, 1.98397, 1e-5}, {1e9, 1.95996, 1e-5}};
  for (const Case& c : cases) EXPECT_NEAR(studentT975(c.dof), c.quantile, c.tolerance) << c.dof;
}

TEST(IslandsRatioError, NeverBelowTheIslandsSpreadAndScaledByStudentsT) {
  const double t1 = 12.706204736174705 / 1.959963984540054;
  struct Case {
    const char* what;
    std::vector<double> weights;
    std::vector<double> means;  // each island's A_m / W_m
    double expected;
  };
  const Case cases[] = {
      // Even islands: the delta method and the spread agree, 0.0645.
      {"even", {1, 1, 1, 1}, {0.1, 0.2, 0.3, 0.4}, std::sqrt(0.05 / 3) / 2 * studentT975(3) / 1.959963984540054},
      // Uneven: the delta method says 0.1125, the spread 0.15.
      {"uneven", {1, 3}, {0.3, 0.6}, 0.15 * t1},
      // One island carries the evidence: the delta method says about 0,
      // the islands' spread 0.2.
      {"dominated", {1e9, 1}, {0.5, 0.1}, 0.2 * t1},
      // Islands without weight take no part.
      {"empty islands", {0, 1, 0, 3}, {0.9, 0.3, 0.9, 0.6}, 0.15 * t1},
  };
  for (const Case& c : cases) {
    std::vector<double> weighted;
    double a = 0;
    double w = 0;
    for (std::size_t m = 0; m < c.weights.size(); ++m) {
      weighted.push_back(c.weights[m] * c.means[m]);
      a += weighted.back();
      w += c.weights[m];
    }
    EXPECT_NEAR(islandsRatioError(weighted, c.weights, a / w), c.expected, 1e-12) << c.what;
  }
  EXPECT_TRUE(std::isnan(islandsRatioError(std::vector<double>{0.5, 0}, std::vector<double>{1, 0}, 0.5)));
}

TEST(EffectiveIslands, CountsIslandsOfEqualEvidence) {
  EXPECT_DOUBLE_EQ(effectiveIslands(std::vector<double>{2, 2, 2, 2}), 4);
  EXPECT_DOUBLE_EQ(effectiveIslands(std::vector<double>{1, 3}), 16.0 / 10);
  // Relative to the largest: tiny weights neither underflow nor overflow.
  EXPECT_DOUBLE_EQ(effectiveIslands(std::vector<double>{1e-300, 1e-300}), 2);
  EXPECT_NEAR(effectiveIslands(std::vector<double>{1e300, 1e-300}), 1, 1e-15);
  EXPECT_EQ(effectiveIslands(std::vector<double>{0, 0}), 0);
}

}  // namespace
}  // namespace netsize
