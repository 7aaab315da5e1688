#include "model/prior.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "sampling/estimation.h"
#include "model/random.h"
#include "scripted_uniforms.h"

namespace netsize {

// Failures name the prior as --prior does.
void PrintTo(const Prior& prior, std::ostream* os) { *os << priorName(prior); }

namespace {

using testing::ScriptedUniforms;

const Prior kPriors[] = {Prior{}, Prior{PriorKind::dirichlet, 0.5}, Prior{PriorKind::lognormal, 1}};
const Bins kThreeBins{{10, 100, 1000}, 3};
const Bins kOneBin{{100}, 1};

TEST(PriorDraw, UniformIsTheBuiltInDraw) {
  for (const Bins& bins : {kBuiltInBins, kThreeBins}) {
    RandomSource a = seededRandomSource(7, 8);
    RandomSource b = a;
    for (int i = 0; i < 50; ++i) {
      const Distribution expected = generatePeopleKnownDistribution(bins, a);
      const Distribution d = drawPrior(Prior{}, bins, b);
      ASSERT_EQ(d.size(), expected.size());
      for (std::size_t k = 0; k < d.size(); ++k) EXPECT_EQ(d[k].p, expected[k].p);
      EXPECT_EQ(a.state, b.state);
    }
  }
}

// Every prior takes exactly the uniform numbers it says it takes, even the
// extreme ones (0 and the largest below 1), and gives masses that are 0 or
// more and total 1 as closely as the built-in prior's do.
TEST(PriorDraw, TakesItsOwnCountOfUniformsAndGivesMassesTotallingOne) {
  const std::vector<std::vector<double>> scripts = {
      {0.1, 0.2, 0.3, 0.4, 0.0, 0.5, 0.25, 0.99},
      std::vector<double>(8, 0.0),
      std::vector<double>(8, 1 - 0x1p-53),
      {1e-300, 0.5, 1e-300, 0.5, 1e-300, 0.5, 1e-300, 0.5},
  };
  const Prior priors[] = {Prior{}, Prior{PriorKind::dirichlet, 0.01}, Prior{PriorKind::dirichlet, 1},
                          Prior{PriorKind::dirichlet, 100}, Prior{PriorKind::lognormal, 1}};
  for (const Prior& prior : priors) {
    for (const Bins& bins : {kBuiltInBins, kThreeBins, kOneBin}) {
      for (const std::vector<double>& script : scripts) {
        // The uniform prior divides by a total that 0s make 0.
        if (prior.kind == PriorKind::uniform && script[0] == 0) continue;
        ScriptedUniforms r{script};
        r.values.push_back(0.5);  // one more than any prior may take
        const Distribution d = drawPrior(prior, bins, r);
        const std::string what = priorName(prior) + " on " + std::to_string(bins.count) + " bins";
        EXPECT_EQ(r.taken, static_cast<std::size_t>(priorDrawsPerCandidate(prior, bins))) << what;
        ASSERT_EQ(d.size(), static_cast<std::size_t>(bins.count)) << what;
        double total = 0;
        for (std::size_t k = 0; k < d.size(); ++k) {
          EXPECT_EQ(d[k].N, bins.N[k]) << what;
          EXPECT_GE(d[k].p, 0.0) << what;
          total += d[k].p;
        }
        EXPECT_GE(total, kRoundingShortfallFloor) << what;
        EXPECT_LE(total, 1 + 0x1p-49) << what;
      }
    }
  }
}

// The chance that a Gamma(a) variate is below e^t (lower) or above it, by
// Simpson's rule in s = log x over the density exp(a s - e^s) / Gamma(a),
// an independent route to the incomplete gamma function. Below s = -60 the
// integrand is exp(a s) to 1e-26 relatively, integrated in closed form.
// Everything is scaled by the integrand's largest value, so that tails of
// 1e-200 keep their digits.
double logGammaTail(double a, double t, bool lower) {
  if (lower && t <= -60) return a * t - std::log(a) - std::lgamma(a);
  const double from = lower ? -60.0 : t;
  const double to = lower ? t : std::log(20 * a + 200);
  const auto log_f = [&](double s) { return a * s - std::exp(s); };
  const double peak = std::max(log_f(from), std::max(log_f(to), log_f(std::clamp(std::log(a), from, to))));
  constexpr int kSteps = 1000000;
  const double h = (to - from) / kSteps;
  double sum = 0;
  if (from < to) {
    for (int i = 0; i <= kSteps; ++i) {
      const double weight = i == 0 || i == kSteps ? 1 : (i % 2 == 1 ? 4 : 2);
      sum += weight * std::exp(log_f(from + i * h) - peak);
    }
    sum *= h / 3;
  }
  if (lower) sum += std::exp(a * from - peak) / a;
  return std::log(sum) + peak - std::lgamma(a);
}

TEST(GammaQuantile, SolvesTheIncompleteGammaFunctionInBothTails) {
  const double concentrations[] = {0.01, 0.1, 0.5, 1, 3.7, 100};
  const double quantiles[] = {1e-200, 1e-12, 0.01, 0.3, 0.5, 0.8, 1 - 1e-6, 1 - 0x1p-53};
  for (const double a : concentrations) {
    for (const double u : quantiles) {
      const double t = gammaLogQuantile(a, u);
      ASSERT_TRUE(std::isfinite(t)) << a << " " << u;
      const bool lower = u < 0.5;
      const double expected = lower ? std::log(u) : std::log1p(-u);
      // Simpson's rule with this many steps is good to about 1e-11 here; an
      // error in the quantile's own digits would be far larger.
      EXPECT_NEAR(logGammaTail(a, t, lower), expected, 1e-9) << "a " << a << " u " << u;
    }
  }
  // a = 1 is the exponential distribution, whose quantile is -log(1 - u).
  for (const double u : quantiles) {
    EXPECT_NEAR(gammaLogQuantile(1, u), std::log(-std::log1p(-u)), 1e-12) << u;
  }
  EXPECT_EQ(gammaLogQuantile(0.5, 0.0), -std::numeric_limits<double>::infinity());
}

// Moments of a symmetric Dirichlet over B = 8 bins: each mass has mean 1/B
// and variance (1/B)(1 - 1/B)/(B A + 1). With 40,000 draws on this seed the
// mean's standard error is at most 0.0016 (at A = 0.01) and the variance's
// at most about 3% of it, so 0.01 and 15% are five or more standard errors.
TEST(DirichletPrior, MassesHaveTheDirichletMeanAndVariance) {
  constexpr int kDraws = 40000;
  constexpr double kB = kNumBins;
  for (const double a : {0.01, 0.5, 3.0, 100.0}) {
    RandomSource r = seededRandomSource(11, 12);
    std::array<double, kNumBins> sum{};
    std::array<double, kNumBins> sum_squares{};
    for (int i = 0; i < kDraws; ++i) {
      const Distribution d = drawPrior(Prior{PriorKind::dirichlet, a}, kBuiltInBins, r);
      for (std::size_t k = 0; k < d.size(); ++k) {
        sum[k] += d[k].p;
        sum_squares[k] += d[k].p * d[k].p;
      }
    }
    const double variance = (1 / kB) * (1 - 1 / kB) / (kB * a + 1);
    for (std::size_t k = 0; k < kNumBins; ++k) {
      const double mean = sum[k] / kDraws;
      EXPECT_NEAR(mean, 1 / kB, 0.01) << "A " << a << " bin " << k;
      EXPECT_NEAR(sum_squares[k] / kDraws - mean * mean, variance, 0.15 * variance) << "A " << a << " bin " << k;
    }
  }
}

// The normal distribution's chance below z, from erf rather than erfc.
double normalBelow(double z) { return 0.5 * (1 + std::erf(z / std::sqrt(2.0))); }

TEST(LognormalPrior, MassesAreTheLognormalChancesBetweenGeometricMidpoints) {
  const std::pair<double, double> scripts[] = {{0.0, 0.0}, {0.5, 0.5}, {0.999, 0.1}, {0.2, 0.9}};
  for (const Bins& bins : {kBuiltInBins, kThreeBins, Bins{{16, 256}, 2}}) {
    for (const auto& [u_mu, u_sigma] : scripts) {
      ScriptedUniforms r{{u_mu, u_sigma}};
      const Distribution d = drawPrior(Prior{PriorKind::lognormal, 1}, bins, r);
      const double mu = 3 + 5 * u_mu;
      const double sigma = 0.25 + 1.75 * u_sigma;
      ASSERT_EQ(d.size(), static_cast<std::size_t>(bins.count));
      for (std::size_t k = 0; k < d.size(); ++k) {
        const auto n = [&](std::size_t i) { return static_cast<double>(bins.N[i]); };
        const double below = k + 1 == d.size() ? 1 : normalBelow((std::log(std::sqrt(n(k) * n(k + 1))) - mu) / sigma);
        const double above = k == 0 ? 0 : normalBelow((std::log(std::sqrt(n(k - 1) * n(k))) - mu) / sigma);
        EXPECT_NEAR(d[k].p, below - above, 1e-13) << "mu " << mu << " sigma " << sigma << " bin " << k;
      }
    }
  }
  ScriptedUniforms r{{0.3, 0.3}};
  EXPECT_EQ(drawPrior(Prior{PriorKind::lognormal, 1}, kOneBin, r)[0].p, 1.0);
}

class PriorRun : public ::testing::TestWithParam<Prior> {};

// Candidate j's stream starts where j candidates drawn one after another,
// each followed by its surveys, leave the worker's stream; and a run, whole
// candidates or candidates weighed in pieces whose masses are drawn again
// afterwards, on 1 or 7 threads, holds exactly those draws and weights.
TEST_P(PriorRun, CandidatesStartWhereThePreviousOnesEnd) {
  EstimationConfig config;
  config.prior = GetParam();
  config.candidates = 130;  // workers of 4 and 5 entries
  config.n_surveys = 640;   // in 10 pieces of 64 surveys
  config.survey.tolerance = 20;  // so that most candidates have a weight
  ASSERT_GT(piecesPerCandidate(config, config.candidates), 1);
  RandomSource r = workerRandomSource(3, 0);
  std::vector<std::pair<std::int64_t, IntProbsWeights>> sequential;
  for (std::int64_t j = workerFirstEntry(3, config.candidates); j < workerFirstEntry(4, config.candidates); ++j) {
    EXPECT_EQ(r.state, entryRandomSource(config, j).state) << j;
    const Distribution d = drawPrior(config.prior, config.bins, r);
    const auto w = static_cast<double>(weighBySimulation(d, config.survey, config.n_surveys, r));
    sequential.emplace_back(j, IntProbsWeights{binMassesOf(d), w});
  }
  for (const unsigned threads : {1u, 7u}) {
    config.threads = threads;
    const ResultTable table = runEstimation(config);
    for (const auto& [j, expected] : sequential) {
      const IntProbsWeights& e = table[static_cast<std::size_t>(j)];
      EXPECT_EQ(e.w, expected.w) << j << " on " << threads;
      if (e.w > 0) {
        EXPECT_EQ(e.IntProbs, expected.IntProbs) << j << " on " << threads;
      }
    }
  }
  config.n_surveys = 20;
  config.weights = WeightKind::exact;
  config.threads = 1;
  const ResultTable one = runEstimation(config);
  config.threads = 7;
  const ResultTable seven = runEstimation(config);
  for (std::int64_t j = 0; j < config.candidates; ++j) {
    const auto e = static_cast<std::size_t>(j);
    RandomSource at = entryRandomSource(config, j);
    const BinMasses masses = binMassesOf(drawPrior(config.prior, config.bins, at));
    EXPECT_EQ(one[e].w, seven[e].w) << j;
    if (one[e].w > 0) {
      EXPECT_EQ(one[e].IntProbs, masses) << j;
    }
    if (seven[e].w > 0) {
      EXPECT_EQ(seven[e].IntProbs, masses) << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Priors, PriorRun, ::testing::ValuesIn(kPriors),
                         [](const ::testing::TestParamInfo<Prior>& param_info) {
                           const std::string name = priorName(param_info.param);
                           return name.substr(0, name.find(':'));
                         });

}  // namespace
}  // namespace netsize
