#include "posterior/prior_summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "model/beta_distribution.h"
#include "posterior/posterior_summary.h"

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
  // The bin's figures and the average's mean are the closed forms, exact.
  EXPECT_NEAR(s.bins[0].q05, 0.05, 1e-13);
  EXPECT_NEAR(s.bins[0].q95, 0.95, 1e-13);
  EXPECT_NEAR(s.bins[0].variance, 1.0 / 12, 1e-15);
  EXPECT_EQ(s.people_known_mean, 24);
  EXPECT_EQ(s.people_known_mean_mcse, 0);
  // The average's quantiles come from the draws: a quantile's standard
  // error is 16 sqrt(q (1 - q) / n) = 0.025 here, and the reported one says so.
  EXPECT_NEAR(s.people_known_q05, 16.8, 0.15);
  EXPECT_NEAR(s.people_known_q95, 31.2, 0.15);
  EXPECT_NEAR(s.people_known_q05_mcse, 0.025, 0.01);
  EXPECT_NEAR(s.median_people_known_mean, 24, 0.6);  // sd 8, error 0.06
  EXPECT_EQ(s.median_people_known_q05, 16);
  EXPECT_EQ(s.median_people_known_q95, 32);
}

// Where a figure has a closed form it carries no Monte Carlo error; where it
// comes from the draws its error is sd / sqrt(n) for a mean and a positive
// figure for a quantile.
TEST(PriorSummary, ExactFiguresHaveNoErrorAndDrawnOnesDo) {
  struct Case {
    Prior prior;
    bool exact_mean;
    bool exact_quantiles;
  };
  const Case cases[] = {
      {Prior{}, true, false},
      {Prior{PriorKind::dirichlet, 0.5}, true, true},
      {Prior{PriorKind::lognormal}, false, false},
  };
  for (const Case& c : cases) {
    const PriorSummary s = summarizePrior(c.prior, kBuiltInBins, 4, kDraws);
    const std::string name = priorName(c.prior);
    for (const PriorBinSummary& b : s.bins) {
      if (c.exact_mean) {
        EXPECT_EQ(b.mean, 0.125) << name;
        EXPECT_EQ(b.mean_mcse, 0) << name;
      } else {
        EXPECT_NEAR(b.mean_mcse, std::sqrt(b.variance / kDraws), 1e-12) << name;
      }
      EXPECT_EQ(b.q05_mcse > 0, !c.exact_quantiles) << name;
      EXPECT_EQ(b.q95_mcse > 0, !c.exact_quantiles) << name;
    }
    EXPECT_EQ(s.people_known_mean == 510, c.exact_mean) << name;
    EXPECT_EQ(s.people_known_mean_mcse == 0, c.exact_mean) << name;
    EXPECT_GT(s.people_known_q50_mcse, 0) << name;
  }
}

// Beta laws whose quantiles are known: Beta(a, 1) is u^(1/a), Beta(1, b)
// is 1 - (1 - u)^(1/b), Beta(1/2, 1/2) is sin^2(pi u / 2); the tiny
// quantiles of a small a keep their relative digits.
TEST(BetaDistribution, QuantilesOfLawsWithAClosedForm) {
  struct Case {
    double u, a, b, x;
  };
  const double pi = std::acos(-1.0);
  const Case cases[] = {
      {0.05, 1, 1, 0.05},
      {0.95, 3, 1, std::pow(0.95, 1.0 / 3)},
      {0.05, 0.01, 1, std::pow(0.05, 100.0)},
      {0.05, 1, 7, 1 - std::pow(0.95, 1.0 / 7)},
      {0.95, 1, 0.2, 1 - std::pow(0.05, 5.0)},
      {0.3, 0.5, 0.5, std::pow(std::sin(pi * 0.3 / 2), 2)},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(betaQuantile(c.u, c.a, c.b), c.x, 1e-12 * c.x) << c.u << " of Beta(" << c.a << ", " << c.b << ")";
    EXPECT_NEAR(betaCdf(c.x, c.a, c.b), c.u, 1e-12) << c.u << " of Beta(" << c.a << ", " << c.b << ")";
  }
  EXPECT_EQ(betaQuantile(0, 2, 3), 0);
  EXPECT_EQ(betaQuantile(1, 2, 3), 1);
}

// The quantiles and their errors as a full sort of the draws gives them, to
// the bit: the summary finds them by selection. Few draws with many ties
// (three bins of the median) and a lognormal's spread-out masses.
TEST(PriorSummary, QuantilesAreThoseOfTheSortedDraws) {
  for (const std::int64_t draws : {std::int64_t{1}, std::int64_t{7}, std::int64_t{5003}}) {
    const Prior prior{PriorKind::lognormal};
    const std::vector<BinMasses> sample = priorSummaryDraws(prior, kThreeBins, draws, 2);
    const PriorSummary s = summarizePrior(prior, kThreeBins, sample, 2);
    const auto sorted = [&](auto value_of) {
      std::vector<double> v;
      for (const BinMasses& m : sample) v.push_back(value_of(m));
      std::sort(v.begin(), v.end());
      return v;
    };
    const auto at = [&](const std::vector<double>& v, double q) {
      const double n = static_cast<double>(v.size());
      return v[static_cast<std::size_t>(std::min(std::max(1.0, std::ceil(q * n)), n)) - 1];
    };
    const auto error = [&](const std::vector<double>& v, double q) {
      const double spread = std::sqrt(q * (1 - q) / static_cast<double>(v.size()));
      return (at(v, std::min(1.0, q + spread)) - at(v, std::max(0.0, q - spread))) / 2;
    };
    for (std::size_t bin = 0; bin < 3; ++bin) {
      const std::vector<double> v = sorted([&](const BinMasses& m) { return m[bin]; });
      EXPECT_EQ(s.bins[bin].q05, at(v, 0.05)) << draws;
      EXPECT_EQ(s.bins[bin].q95, at(v, 0.95)) << draws;
      EXPECT_EQ(s.bins[bin].q05_mcse, error(v, 0.05)) << draws;
      EXPECT_EQ(s.bins[bin].q95_mcse, error(v, 0.95)) << draws;
    }
    const std::vector<double> average = sorted([&](const BinMasses& m) { return averagePeopleKnown(m, kThreeBins); });
    EXPECT_EQ(s.people_known_q50, at(average, 0.5)) << draws;
    EXPECT_EQ(s.people_known_q50_mcse, error(average, 0.5)) << draws;
    const std::vector<double> median =
        sorted([&](const BinMasses& m) { return static_cast<double>(medianPeopleKnown(m, kThreeBins)); });
    EXPECT_EQ(s.median_people_known_q05, at(median, 0.05)) << draws;
    EXPECT_EQ(s.median_people_known_q95, at(median, 0.95)) << draws;
    // The same sample made by the summary itself.
    EXPECT_EQ(summarizePrior(prior, kThreeBins, 1, draws).people_known_q95, s.people_known_q95) << draws;
  }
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
