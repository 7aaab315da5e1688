#include "netsize/prior_summary.h"

#include <gtest/gtest.h>

#include <cmath>

#include "netsize/posterior_summary.h"

namespace netsize {
namespace {

constexpr Bins kThreeBins{{16, 128, 1024}, 3};
constexpr Bins kTwoBins{{16, 32}, 2};

// A few thousand draws keep each case quick; every tolerance below is at
// least five of its estimate's standard errors at that count (the mean's
// sd / sqrt(n); the variance's, for these Beta marginals, under 3% of it),
// so a fixed stream cannot miss them by chance while a wrong normalisation
// (1/kNumBins for three bins, n - 1, a shifted stream per block) is far off.
constexpr std::int64_t kDraws = 20000;

TEST(PriorSummary, BinMeansAndVariancesAreThePriorsOwn) {
  struct Case {
    Prior prior;
    Bins bins;
    double variance;  // a Dirichlet's (K - 1) / (K^2 (K A + 1)); NaN when not checked
  };
  const auto dirichletVariance = [](double k, double a) { return (k - 1) / (k * k * (k * a + 1)); };
  const Case cases[] = {
      {Prior{}, kBuiltInBins, NAN},
      {Prior{}, kThreeBins, NAN},
      {Prior{PriorKind::dirichlet, 0.5}, kBuiltInBins, dirichletVariance(8, 0.5)},
      {Prior{PriorKind::dirichlet, 5}, kThreeBins, dirichletVariance(3, 5)},
      {Prior{PriorKind::dirichlet, 0.05}, kBuiltInBins, dirichletVariance(8, 0.05)},
  };
  for (const Case& c : cases) {
    const PriorSummary s = summarizePrior(c.prior, c.bins, 4, kDraws);
    const std::string name = priorName(c.prior) + " on " + std::to_string(c.bins.count) + " bins";
    ASSERT_EQ(s.bins.size(), static_cast<std::size_t>(c.bins.count)) << name;
    EXPECT_EQ(s.draws, kDraws);
    const double k = c.bins.count;
    for (const PriorBinSummary& b : s.bins) {
      // Symmetric priors: every bin's mean mass is 1/K.
      EXPECT_NEAR(b.mean, 1 / k, 5 * std::sqrt(b.variance / kDraws) + 1e-12) << name;
      if (!std::isnan(c.variance)) {
        EXPECT_NEAR(b.variance, c.variance, 0.15 * c.variance) << name;
      }
      EXPECT_LE(0, b.q05) << name;
      EXPECT_LE(b.q05, b.mean) << name;
      EXPECT_LE(b.mean, b.q95) << name;
      EXPECT_LE(b.q95, 1) << name;
    }
    EXPECT_LE(c.bins.N[0], s.people_known_q05) << name;
    EXPECT_LE(s.people_known_q05, s.people_known_q50) << name;
    EXPECT_LE(s.people_known_q95, c.bins.N[static_cast<std::size_t>(c.bins.count - 1)]) << name;
  }
}

// On two bins a Dirichlet(1) draw is its first mass p alone, uniform on
// [0, 1]: the quantiles, the average 32 - 16 p and the median bin (16 when
// p >= 0.5) have closed forms.
TEST(PriorSummary, QuantilesAndPeopleKnownOfAUniformMass) {
  const PriorSummary s = summarizePrior(Prior{PriorKind::dirichlet, 1}, kTwoBins, 2, kDraws);
  // A quantile's standard error is sqrt(q (1 - q) / n) = 0.0015 here.
  EXPECT_NEAR(s.bins[0].q05, 0.05, 0.008);
  EXPECT_NEAR(s.bins[0].q95, 0.95, 0.008);
  EXPECT_NEAR(s.bins[0].variance, 1.0 / 12, 0.004);
  EXPECT_NEAR(s.people_known_mean, 24, 0.2);  // sd 16 / sqrt(12), error 0.03
  EXPECT_NEAR(s.people_known_q05, 16.8, 0.15);
  EXPECT_NEAR(s.people_known_q95, 31.2, 0.15);
  EXPECT_NEAR(s.median_people_known_mean, 24, 0.6);  // sd 8, error 0.06
  EXPECT_EQ(s.median_people_known_q05, 16);
  EXPECT_EQ(s.median_people_known_q95, 32);
}

TEST(PriorSummary, TheSameDrawsOnAnyNumberOfThreads) {
  // Not a whole number of blocks, so the last one is partial.
  constexpr std::int64_t kOddDraws = 9001;
  for (const Prior& prior : {Prior{}, Prior{PriorKind::dirichlet, 0.5}, Prior{PriorKind::lognormal}}) {
    const std::vector<BinMasses> one = priorSummaryDraws(prior, kBuiltInBins, kOddDraws, 1);
    EXPECT_EQ(one, priorSummaryDraws(prior, kBuiltInBins, kOddDraws, 4)) << priorName(prior);
    ASSERT_EQ(one.size(), static_cast<std::size_t>(kOddDraws));
    // Draws are not repeated from block to block.
    EXPECT_NE(one[0], one[4096]) << priorName(prior);
    const PriorSummary a = summarizePrior(prior, kBuiltInBins, 1, kOddDraws);
    const PriorSummary b = summarizePrior(prior, kBuiltInBins, 3, kOddDraws);
    EXPECT_EQ(a.people_known_q50, b.people_known_q50) << priorName(prior);
    EXPECT_EQ(a.bins[2].variance, b.bins[2].variance) << priorName(prior);
  }
}

}  // namespace
}  // namespace netsize
