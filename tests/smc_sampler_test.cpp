#include "sampling/smc_sampler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "child_process.h"
#include "model/exact_weight.h"
#include "system/panic.h"
#include "posterior/posterior.h"
#include "model/prior.h"
#include "engine/run_plan.h"

namespace netsize {
namespace {

// A small question that is quick to weigh: three bins far apart, twenty
// respondents, four categories, within 1.
EstimationConfig smallQuestion() {
  EstimationConfig config;
  config.bins = Bins{{16, 256, 2048}, 3};
  config.survey = Survey{{12, 5, 2, 1}, 1};
  config.seed = 5;
  return config;
}

bool sameEntries(std::span<const IntProbsWeights> a, std::span<const IntProbsWeights> b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size_bytes()) == 0;
}

// The exact posterior by the prior sampler: the mean acceptance probability
// of `draws` prior candidates, its standard error, and the means of the
// masses weighted by it.
struct PriorSamplerPosterior {
  double evidence;
  double evidence_se;
  std::vector<double> shares;
};

PriorSamplerPosterior priorSamplerPosterior(const EstimationConfig& config, int draws) {
  RandomSource r = seededRandomSource(91, 92);
  const auto bins = static_cast<std::size_t>(config.bins.count);
  double sum = 0;
  double squares = 0;
  std::vector<double> weighted(bins, 0.0);
  for (int i = 0; i < draws; ++i) {
    const Distribution d = drawPrior(config.prior, config.bins, r);
    const double a = exactWeight(d, config.survey, 1);
    sum += a;
    squares += a * a;
    for (std::size_t k = 0; k < bins; ++k) weighted[k] += a * d[k].p;
  }
  const double mean = sum / draws;
  PriorSamplerPosterior out{mean, std::sqrt((squares / draws - mean * mean) / draws), {}};
  for (double w : weighted) out.shares.push_back(w / sum);
  return out;
}

TEST(SmcSampler, AgreesWithThePriorSamplerOnTheExactPosterior) {
  // Over 30 seeds of this run the shares' largest distance from the prior
  // sampler's was 0.0083 and the evidence's 4.0 of its standard errors (an
  // error estimated from eight islands is itself rough): the bounds are
  // about 2.5 and 1.5 times those.
  const EstimationConfig config = smallQuestion();
  const PriorSamplerPosterior reference = priorSamplerPosterior(config, 100'000);
  const SmcResult smc = runSmcSampler(config, SmcSettings{250, 8, 0.5, 30, {}}, 0, 2, nullptr);
  ASSERT_TRUE(smc.complete);
  ASSERT_EQ(smc.table.size(), 2000u);
  const std::vector<double> shares = posteriorShares(smc.table, config.bins.count);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(shares[k], reference.shares[k], 0.02) << "bin " << k;
  // The table's total is the islands' evidence summed.
  EXPECT_NEAR(sumWeights(smc.table) / 8, std::exp(smc.log_evidence), 1e-12 * std::exp(smc.log_evidence));
  const double log_reference = std::log(reference.evidence);
  const double se = std::hypot(smc.log_evidence_se, reference.evidence_se / reference.evidence);
  EXPECT_NEAR(smc.log_evidence, log_reference, 6 * se);
  for (const SmcIsland& island : smc.islands) {
    EXPECT_GE(island.steps, 1);
    EXPECT_GT(island.mean_acceptance, 0.05);
    EXPECT_LT(island.mean_acceptance, 0.95);
    EXPECT_GT(island.likelihood_evaluations, 250 * 3);
  }
}

// The evidence of two bins under the uniform prior, by quadrature: the
// first bin's mass u1 / (u1 + u2) of two uniform numbers has density
// 1 / (2 (1 - p)^2) below 1/2 and 1 / (2 p^2) above.
double twoBinEvidence(const EstimationConfig& config) {
  constexpr int kPoints = 20'000;  // the midpoint rule's error is far below the sampler's
  double sum = 0;
  for (int i = 0; i < kPoints; ++i) {
    const double p = (i + 0.5) / kPoints;
    const double density = p < 0.5 ? 0.5 / ((1 - p) * (1 - p)) : 0.5 / (p * p);
    const Distribution d = {{config.bins.N[0], p}, {config.bins.N[1], 1 - p}};
    sum += density * exactWeight(d, config.survey, 1);
  }
  return sum / kPoints;
}

TEST(SmcSampler, EvidenceOfTwoBinsMatchesQuadrature) {
  // The cases differ in how peaked the likelihood is: a wide tolerance
  // (evidence near 1, one step), and two exact surveys that take two and
  // three temperature steps (evidence e^-9 and e^-64). Over 30 seeds the
  // distance was at most 3.4 standard errors of sixteen islands.
  struct Case {
    Bins bins;
    Survey survey;
  };
  const Case cases[] = {
      {Bins{{32, 512}, 2}, Survey{{10, 6, 2, 2}, 6}},
      {Bins{{128, 256}, 2}, Survey{{100, 60, 20, 8}, 0}},
      {Bins{{16, 2048}, 2}, Survey{{60, 30, 8, 2}, 0}},
  };
  for (const Case& c : cases) {
    EstimationConfig config;
    config.bins = c.bins;
    config.survey = c.survey;
    config.seed = 12;
    const double expected = std::log(twoBinEvidence(config));
    const SmcResult smc = runSmcSampler(config, SmcSettings{150, 16, 0.5, 30, {}}, 0, 4, nullptr);
    ASSERT_TRUE(smc.complete);
    EXPECT_NEAR(smc.log_evidence, expected, 6 * smc.log_evidence_se)
        << "tolerance " << c.survey.tolerance << ", bins " << c.bins.N[0] << "," << c.bins.N[1];
  }
}

TEST(SmcSampler, ConstantLikelihoodGivesTheExactEvidence) {
  // With one bin every candidate is the same distribution: the likelihood
  // is the same everywhere, one temperature step reaches 1, and the
  // evidence is that likelihood itself, for any prior and particles.
  EstimationConfig config = smallQuestion();
  config.bins = Bins{{256}, 1};
  const Distribution only = {{256, 1.0}};
  const double exact = std::log(
      acceptanceProbability(categoryProbabilities(only, config.survey.match_chance, config.survey.categories),
                            config.survey));
  ASSERT_TRUE(std::isfinite(exact));
  for (const Prior prior : {Prior{}, Prior{PriorKind::dirichlet, 0.5}}) {
    config.prior = prior;
    const SmcResult smc = runSmcSampler(config, SmcSettings{37, 3, 0.5, 30, {}}, 0, 1, nullptr);
    EXPECT_NEAR(smc.log_evidence, exact, 1e-12) << priorName(prior);
    for (const SmcIsland& island : smc.islands) EXPECT_EQ(island.steps, 1);
  }
}

TEST(SmcSampler, SamplesAConcentratedPosteriorOfAnyTarget) {
  // A target of its own: a Gaussian likelihood of sd 0.02 about (0.3, 0.7,
  // 0.5) on the unit cube, far narrower than the prior, whose evidence is
  // (0.02 sqrt(2 pi))^3 and whose posterior means are the centre.
  constexpr double kSd = 0.02;
  const std::array<double, 3> centre = {0.3, 0.7, 0.5};
  SmcTarget target;
  target.dimensions = 3;
  target.log_likelihood = [&](std::span<const double> u) {
    double sum = 0;
    for (std::size_t k = 0; k < 3; ++k) sum += (u[k] - centre[k]) * (u[k] - centre[k]);
    return -sum / (2 * kSd * kSd);
  };
  target.table_masses = [](std::span<const double> u) { return BinMasses{u[0], u[1], u[2]}; };
  const SmcResult smc = runSmcSampler(target, 7, SmcSettings{200, 20, 0.5, 50, {}}, 0, 4, nullptr);
  ASSERT_TRUE(smc.complete);
  EXPECT_NEAR(smc.log_evidence, 3 * std::log(kSd * std::sqrt(2 * std::numbers::pi)), 4 * smc.log_evidence_se);
  const std::vector<double> errors = smcShareErrors(smc, 3);
  for (std::size_t k = 0; k < 3; ++k) {
    double mean = 0;
    for (const IntProbsWeights& e : smc.table) mean += e.w * e.IntProbs[k];
    mean /= sumWeights(smc.table);
    EXPECT_NEAR(mean, centre[k], 4 * errors[k]) << k;
    EXPECT_LT(errors[k], 0.002) << k;
  }
  for (const SmcIsland& island : smc.islands) EXPECT_GE(island.steps, 3);
}

TEST(SmcSampler, IslandsAreTheSameOnAnyThreadsAndInAnyCall) {
  EstimationConfig config = smallQuestion();
  config.prior = Prior{PriorKind::dirichlet, 0.5};
  const SmcSettings settings{100, 5, 0.5, 30, {}};
  const SmcResult one = runSmcSampler(config, settings, 0, 1, nullptr);
  const SmcResult four = runSmcSampler(config, settings, 0, 4, nullptr);
  EXPECT_TRUE(sameEntries(one.table, four.table));
  EXPECT_EQ(std::memcmp(&one.log_evidence, &four.log_evidence, sizeof(double)), 0);

  // Islands 3 and 4 by themselves, on the run's plan: the last two islands
  // of the run above.
  SmcSettings two = settings;
  two.islands = 2;
  two.plan = std::make_shared<const SmcPlan>(planSmcIslands(smcTargetOf(config), config.seed, settings));
  const SmcResult later = runSmcSampler(config, two, 3, 2, nullptr);
  EXPECT_TRUE(sameEntries(later.table, std::span(one.table).subspan(300, 200)));
  EXPECT_EQ(later.islands[1].likelihood_evaluations, one.islands[4].likelihood_evaluations);

  // More threads than islands: each island weighs its sweeps' proposals on
  // three threads, the pilot on all six, and every draw stays in place.
  SmcSettings few = settings;
  few.islands = 2;
  const SmcResult alone = runSmcSampler(config, few, 0, 1, nullptr);
  const SmcResult shared = runSmcSampler(config, few, 0, 6, nullptr);
  EXPECT_TRUE(sameEntries(alone.table, shared.table));
  EXPECT_EQ(alone.islands[1].mean_acceptance, shared.islands[1].mean_acceptance);

  // Another seed is another run.
  config.seed += 1;
  const SmcResult other = runSmcSampler(config, settings, 0, 4, nullptr);
  EXPECT_FALSE(sameEntries(other.table, one.table));
}

// With keep_points each table entry comes with its particle's point: the
// target's masses at that point are the entry's masses, and a run without
// them has the same entries.
TEST(SmcSampler, HandsBackEachEntrysPoint) {
  const EstimationConfig config = smallQuestion();
  const SmcTarget target = smcTargetOf(config);
  SmcSettings settings{60, 3, 0.5, 30, {}};
  const SmcResult plain = runSmcSampler(config, settings, 0, 2, nullptr);
  EXPECT_TRUE(plain.points.empty());
  settings.keep_points = true;
  const SmcResult kept = runSmcSampler(config, settings, 0, 2, nullptr);
  EXPECT_TRUE(sameEntries(plain.table, kept.table));
  const auto d = static_cast<std::size_t>(target.dimensions);
  ASSERT_EQ(kept.points.size(), kept.table.size() * d);
  for (std::size_t i = 0; i < kept.table.size(); ++i) {
    const std::span<const double> u = std::span(kept.points).subspan(i * d, d);
    EXPECT_EQ(target.table_masses(u), kept.table[i].IntProbs) << i;
  }
}

TEST(SmcSampler, IslandStreamsMeetNoRunStream) {
  // A run stream starts at words (h, h + 1); an island's differ by more.
  for (std::uint64_t seed : {0ull, 1ull, 0x5A5A5A5A5A5A5A5Aull}) {
    for (int island : {0, 1, 31, 1 << 20}) {
      const RandomSource r = smcIslandRandomSource(seed, island);
      const auto hi = static_cast<std::uint64_t>(r.state >> 64);
      const auto lo = static_cast<std::uint64_t>(r.state);
      EXPECT_NE(lo, hi + 1);
      EXPECT_NE(r.state, workerRandomSource(island % kNumWorkers, seed).state);
    }
  }
  EXPECT_NE(smcIslandRandomSource(0, 1).state, smcIslandRandomSource(1, 0).state);
}

TEST(SmcSampler, CancelBeforeTheRunReturnsIncomplete) {
  const std::atomic<bool> cancel{true};
  const SmcResult r = runSmcSampler(EstimationConfig{}, SmcSettings{2000, 16, 0.5, 30, {}}, 0, 4, &cancel);
  EXPECT_FALSE(r.complete);
  EXPECT_TRUE(std::isnan(r.log_evidence));
}

TEST(SmcSampler, RefusesSettingsOutOfRange) {
  const SmcSettings cases[] = {
      {0, 4, 0.5, 30, {}}, {100, 0, 0.5, 30, {}}, {100, 4, 0, 30, {}}, {100, 4, 1.5, 30, {}}, {100, 4, 0.5, 1, {}},
  };
  for (const SmcSettings& s : cases) {
    const auto child = testing::runInChild([&] { runSmcSampler(smallQuestion(), s, 0, 1, nullptr); });
    EXPECT_EQ(child.exit_status, kPanicExitStatus) << s.particles << " " << s.islands << " " << s.ess_share;
  }
}

TEST(SmcShareErrors, WeighsTheIslandsByTheirEvidence) {
  // Islands of evidence 1 and 3 with bin means 0.3 and 0.6: the pooled mean
  // is 0.525, the delta-method error sqrt(2 ((0.3 - 0.525)^2 + (3 (0.6 -
  // 0.525))^2)) / 4 = 0.1125, below the islands' own spread 0.15, which is
  // taken, times t_1 / z for two islands.
  SmcResult r;
  r.islands = {SmcIsland{0, 1, 0.3, 10}, SmcIsland{std::log(3.0), 1, 0.3, 10}};
  r.table = {{{0.2, 0.8}, 0.5}, {{0.4, 0.6}, 0.5}, {{0.5, 0.5}, 1.5}, {{0.7, 0.3}, 1.5}};
  const std::vector<double> errors = smcShareErrors(r, 2);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NEAR(errors[0], 0.15 * 12.706204736174705 / 1.959963984540054, 1e-14);
  EXPECT_NEAR(errors[1], errors[0], 1e-15);
  r.islands.resize(1);
  r.table.resize(2);
  EXPECT_TRUE(std::isnan(smcShareErrors(r, 2)[0]));
}

TEST(SmcTemperature, TakesTheLargestStepThatKeepsTheSampleSize) {
  // Half the particles at log-likelihood 0, half at -1: the sample size of
  // step s is n (1 + e^-s)^2 / (2 (1 + e^-2s)).
  const std::vector<double> l = {0, -1, 0, -1, 0, -1, 0, -1};
  const auto ess_share = [](double s) { return (1 + std::exp(-s)) * (1 + std::exp(-s)) / (2 * (1 + std::exp(-2 * s))); };
  EXPECT_EQ(nextSmcTemperature(l, 0, 0.5), 1);  // the share never falls below 1/2
  const double b = nextSmcTemperature(l, 0.25, 0.9);
  EXPECT_NEAR(ess_share(b - 0.25), 0.9, 1e-12);
  EXPECT_LT(b, 1);
  // Most particles impossible: no step keeps the size, yet the step is taken.
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> mostly_impossible = {-inf, -inf, -inf, -2};
  const double tiny = nextSmcTemperature(mostly_impossible, 0, 0.5);
  EXPECT_GT(tiny, 0);
  EXPECT_LT(tiny, 1e-12);
}

}  // namespace
}  // namespace netsize
