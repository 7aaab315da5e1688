#include "sampling/weight_scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sampling/estimation.h"
#include "model/exact_weight.h"
#include "model/prior.h"
#include "engine/run_plan.h"
#include "sampling/sampling_rounds.h"

namespace netsize {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

EstimationConfig exactRun(const Survey& survey, std::int64_t candidates) {
  EstimationConfig config;
  config.candidates = candidates;
  config.survey = survey;
  config.weights = WeightKind::exact;
  config.threads = 2;
  return config;
}

// 20,000 persons who all say none: every candidate's weight is below 1e-380
// and rounds to 0 in the table; weighed again, each keeps its ratio to the
// best one, and the scale gives back its true logarithm.
TEST(RescaleUnderflowedExactWeights, GivesEveryCandidateItsWeightRelativeToTheLargest) {
  const EstimationConfig config = exactRun(Survey{{20'000, 0, 0, 0}, 3}, 96);
  ResultTable table = runEstimation(config);
  for (const IntProbsWeights& e : table) ASSERT_EQ(e.w, 0.0);

  const double scale = rescaleUnderflowedExactWeights(config, table, 3);
  ASSERT_TRUE(std::isfinite(scale));
  double largest = 0;
  for (std::size_t j = 0; j < table.size(); ++j) {
    RandomSource r = entryRandomSource(config, static_cast<std::int64_t>(j));
    const Distribution d = drawPrior(config.prior, config.bins, r);
    const double expected = logExactWeight(d, config.survey, config.n_surveys);
    ASSERT_LT(expected, -700) << j;
    largest = std::max(largest, table[j].w);
    if (table[j].w == 0) {
      // Below the doubles' range even relative to the best candidate.
      EXPECT_LT(expected - scale, -700) << j;
      EXPECT_EQ(table[j].IntProbs, BinMasses{}) << j;
      continue;
    }
    EXPECT_NEAR(std::log(table[j].w) + scale, expected, 1e-12 * std::fabs(expected)) << j;
    EXPECT_EQ(table[j].IntProbs, binMassesOf(d)) << j;
  }
  EXPECT_EQ(largest, static_cast<double>(config.n_surveys));
}

TEST(RescaleUnderflowedExactWeights, LeavesATableOfOrdinaryWeightsAsItWas) {
  const EstimationConfig config = exactRun(kBuiltInSurvey, 64);
  ResultTable table = runEstimation(config);
  const ResultTable before = table;
  EXPECT_EQ(rescaleUnderflowedExactWeights(config, table, 2), 0.0);
  for (std::size_t j = 0; j < table.size(); ++j) {
    EXPECT_EQ(table[j].w, before[j].w) << j;
    EXPECT_EQ(table[j].IntProbs, before[j].IntProbs) << j;
  }
}

// Everyone knows one person, and the data say two matches each: no
// candidate can produce them, and no weight is invented.
TEST(RescaleUnderflowedExactWeights, ImpossibleDataLeaveNoPositiveWeight) {
  EstimationConfig config = exactRun(Survey{{0, 0, 148, 0}, 0}, 16);
  config.bins = Bins{{1}, 1};
  ResultTable table = runEstimation(config);
  EXPECT_EQ(rescaleUnderflowedExactWeights(config, table, 2), -kInf);
  for (const IntProbsWeights& e : table) EXPECT_EQ(e.w, 0.0);
}

TEST(WeighIslandsByEvidence, PoolsIslandsByEvidenceRelativeToTheLargest) {
  const BinMasses some{0.5, 0.5};
  struct Case {
    std::vector<double> log_evidence;
    std::vector<double> expected;  // per particle, two per island
  };
  const Case cases[] = {
      // Ordinary evidence: each island's over the largest.
      {{-1, -2}, {1, 0, std::exp(-1.0), std::exp(-1.0)}},
      // Far below the doubles: the same ratios, nothing underflows.
      {{-2000, -2001, -kInf}, {1, 0, std::exp(-1.0), std::exp(-1.0), 0, 0}},
      // No island has evidence: no weight.
      {{-kInf, -kInf}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<SmcIsland> islands;
    for (const double l : c.log_evidence) {
      SmcIsland island;
      island.log_evidence = l;
      islands.push_back(island);
    }
    ResultTable table(2 * islands.size(), IntProbsWeights{some, 7});
    table[1].IntProbs = BinMasses{};  // a particle without masses never gets a weight
    weighIslandsByEvidence(table, islands, 2);
    for (std::size_t i = 0; i < table.size(); ++i) {
      EXPECT_NEAR(table[i].w, c.expected[i], 1e-13 * c.expected[i]) << i << " of case " << c.log_evidence[0];
    }
  }
}

}  // namespace
}  // namespace netsize
