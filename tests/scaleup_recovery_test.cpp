// A survey simulated from the model itself, in the test, is recovered
// within the posterior's 90% intervals.
#include <gtest/gtest.h>

#include <cmath>

#include "model/random.h"
#include "scaleup/scaleup_classic.h"
#include "scaleup/scaleup_estimate.h"
#include "scaleup/scaleup_predictive.h"

namespace netsize {
namespace {

std::int64_t bernoulliSum(std::int64_t n, double p, RandomSource& r) {
  std::int64_t y = 0;
  for (std::int64_t j = 0; j < n; ++j) y += nextUniform(r) < p ? 1 : 0;
  return y;
}

TEST(ScaleUpRecovery, SimulatedSurveyIsRecoveredWithinItsIntervals) {
  const DegreeGrid grid = logSpacedGrid(kDefaultGridLow, kDefaultGridHigh, kDefaultGridCount);
  ScaleUpSurvey s;
  s.population = 1'000'000;
  s.known = {{"a", 5000}, {"b", 12000}, {"c", 3000}, {"d", 20000}, {"e", 8000}, {"barrier", 10000}};
  s.hidden = {"h"};
  constexpr double kHiddenSize = 6000;
  // The truth: log-normal masses on the grid (mu from u = 0.3, sigma from u = 0.2).
  ScaleUpModel shape;
  shape.grid = grid;
  shape.population = s.population;
  const ScaleUpCandidate truth = candidateAt(shape, Prior{PriorKind::lognormal, 1}, std::vector<double>{0.3, 0.2});
  const std::vector<double> masses = normalisedMasses(truth.log_mass);
  double true_average = 0;
  for (std::size_t g = 0; g < grid.d.size(); ++g) true_average += masses[g] * static_cast<double>(grid.d[g]);

  RandomSource r = seededRandomSource(12345, 678);
  constexpr int kRespondents = 250;
  for (int i = 0; i < kRespondents; ++i) {
    double u = nextUniform(r);
    std::size_t g = 0;
    while (g + 1 < grid.d.size() && u >= masses[g]) u -= masses[g++];
    const std::int64_t d = grid.d[g];
    for (const KnownGroup& k : s.known) {
      double p = static_cast<double>(k.size) / static_cast<double>(s.population);
      // A barrier: half the respondents know no member, the others twice as many.
      if (k.name == "barrier") p = i % 2 == 0 ? 0 : 2 * p;
      s.answers.push_back(bernoulliSum(d, p, r));
    }
    s.answers.push_back(bernoulliSum(d, kHiddenSize / static_cast<double>(s.population), r));
    s.ids.push_back(std::to_string(i));
  }
  s.missing.assign(s.questions(), 0);

  const ScaleUpModel model = buildScaleUpModel(s, grid);
  ScaleUpSampling sampling;
  sampling.candidates = 1600;
  sampling.seed = 3;
  const ScaleUpPosterior post = sampleScaleUp(model, sampling, nullptr);
  ASSERT_FALSE(post.weights.empty());
  const ScaleUpFigures f = scaleUpFigures(model, sampling.prior, post, 200);
  EXPECT_LE(f.average_degree.low, true_average);
  EXPECT_GE(f.average_degree.high, true_average);
  EXPECT_LE(f.hidden[0].low, kHiddenSize);
  EXPECT_GE(f.hidden[0].high, kHiddenSize);
  // The intervals say something: far narrower than the prior's.
  EXPECT_LT(f.average_degree.high - f.average_degree.low,
            0.2 * (f.prior_average_degree.high - f.prior_average_degree.low));
  // The check flags the barrier, and only the barrier.
  const std::vector<QuestionCheck> checks = scaleUpPredictiveCheck(s, model, sampling.prior, post, 200, 1);
  for (std::size_t q = 0; q < s.questions(); ++q) {
    if (q == 5) {
      EXPECT_LT(checks[q].p_value, 0.01);
    } else {
      EXPECT_GT(checks[q].p_value, 0.01) << q;
    }
  }
  // The classic estimate of the hidden group lands near the truth too.
  const std::vector<double> d = knownPopulationDegrees(s);
  EXPECT_NEAR(basicScaleUpEstimate(s, d, s.known.size()), kHiddenSize, 0.2 * kHiddenSize);
}

}  // namespace
}  // namespace netsize
