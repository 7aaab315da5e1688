#include "posterior/posterior_summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "sampling/estimation.h"
#include "model/exact_weight.h"
#include "posterior/island_errors.h"
#include "posterior_fixture.h"

namespace netsize {
namespace {

TEST(WeightedQuantile, SmallestValueWhoseCumulativeWeightReachesQ) {
  const std::vector<WeightedValue> values = {{1, 1}, {2, 1}, {3, 1}, {4, 1}};
  struct Case {
    double q;
    double expected;
  };
  // With four equal weights the cumulative shares are 1/4, 2/4, 3/4, 1: a q
  // on a boundary takes the value that reaches it, just past it the next.
  for (const Case& c : {Case{0.0, 1}, Case{0.25, 1}, Case{0.26, 2}, Case{0.5, 2}, Case{0.75, 3}, Case{0.76, 4},
                        Case{1.0, 4}}) {
    EXPECT_EQ(weightedQuantile(values, c.q), c.expected) << "q = " << c.q;
  }
  // Weight, not count, decides: 9 of the 10 units sit on the last value.
  const std::vector<WeightedValue> heavy_top = {{1, 1}, {2, 9}};
  EXPECT_EQ(weightedQuantile(heavy_top, 0.05), 1);
  EXPECT_EQ(weightedQuantile(heavy_top, 0.11), 2);
}

TEST(WeightedQuantile, NoWeightHasNoQuantile) {
  EXPECT_TRUE(std::isnan(weightedQuantile({}, 0.5)));
  const std::vector<WeightedValue> weightless = {{1, 0}, {2, 0}};
  EXPECT_TRUE(std::isnan(weightedQuantile(weightless, 0.5)));
}

// The fixture's figures worked by hand (see posterior_fixture.h).
TEST(PosteriorSummary, HandComputedTable) {
  const PosteriorSummary s = summarizePosterior(testing::handTable(), testing::kHandSurveys);
  ASSERT_EQ(s.bins.size(), 8u);

  const BinSummary& b16 = s.bins[0];
  EXPECT_EQ(b16.N, 16);
  EXPECT_EQ(b16.mean_share, 0.65625);  // (1*0.5 + 3*0.25 + 4*1) / 8
  EXPECT_EQ(b16.q05, 0.25);            // sorted 0.25 (w 3), 0.5 (w 1), 1 (w 4): cumulative 3, 4, 8
  EXPECT_EQ(b16.q50, 0.5);             // 4 reaches 0.5 * 8 exactly
  EXPECT_EQ(b16.q95, 1.0);
  // 1*(0.5-m)^2 + 9*(0.25-m)^2 + 16*(1-m)^2 = 0.0244140625 + 1.4853515625 + 1.890625
  EXPECT_DOUBLE_EQ(b16.mcse, std::sqrt(3.400390625) / 8);

  const BinSummary& b32 = s.bins[1];
  EXPECT_EQ(b32.N, 32);
  EXPECT_EQ(b32.mean_share, 0.34375);  // (1*0.5 + 3*0.75) / 8
  EXPECT_EQ(b32.q05, 0.0);             // sorted 0 (w 4), 0.5 (w 1), 0.75 (w 3)
  EXPECT_EQ(b32.q50, 0.0);
  EXPECT_EQ(b32.q95, 0.75);
  // 1*(0.5-m)^2 + 9*(0.75-m)^2 + 16*(0-m)^2 = 0.0244140625 + 1.4853515625 + 1.890625
  EXPECT_DOUBLE_EQ(b32.mcse, std::sqrt(3.400390625) / 8);

  for (std::size_t bin = 2; bin < 8; ++bin) {
    EXPECT_EQ(s.bins[bin].N, binValue(static_cast<int>(bin)));
    EXPECT_EQ(s.bins[bin].mean_share, 0.0);
    EXPECT_EQ(s.bins[bin].q05, 0.0);
    EXPECT_EQ(s.bins[bin].q95, 0.0);
    EXPECT_EQ(s.bins[bin].mcse, 0.0);
  }

  const RunSummary& r = s.run;
  EXPECT_EQ(r.candidates, 5);
  EXPECT_EQ(r.positive_candidates, 3);
  EXPECT_EQ(r.total_weight, 8.0);
  EXPECT_EQ(r.acceptance_rate, 0.16);             // 8 / (5 * 10)
  EXPECT_DOUBLE_EQ(r.effective_sample_size, 64.0 / 26.0);  // 8^2 / (1 + 9 + 16)
  // Average people known 24 (w 1), 28 (w 3), 16 (w 4).
  EXPECT_EQ(r.people_known_mean, 21.5);  // (24 + 84 + 64) / 8
  EXPECT_EQ(r.people_known_q05, 16.0);
  EXPECT_EQ(r.people_known_q95, 28.0);
}

TEST(PosteriorSummary, MeanSharesAreTheReportsFigures) {
  const ResultTable table = testing::handTable();
  const std::vector<double> shares = posteriorShares(table);
  const PosteriorSummary s = summarizePosterior(table, testing::kHandSurveys);
  for (std::size_t bin = 0; bin < shares.size(); ++bin) EXPECT_EQ(s.bins[bin].mean_share, shares[bin]);
}

TEST(PosteriorSummary, NoWeightGivesNoEstimateButCountsTheRun) {
  const ResultTable table(4);
  const PosteriorSummary s = summarizePosterior(table, 100);
  for (const BinSummary& b : s.bins) {
    EXPECT_TRUE(std::isnan(b.mean_share));
    EXPECT_TRUE(std::isnan(b.q05));
    EXPECT_TRUE(std::isnan(b.q50));
    EXPECT_TRUE(std::isnan(b.q95));
    EXPECT_TRUE(std::isnan(b.mcse));
  }
  EXPECT_EQ(s.run.candidates, 4);
  EXPECT_EQ(s.run.positive_candidates, 0);
  EXPECT_EQ(s.run.total_weight, 0.0);
  EXPECT_EQ(s.run.acceptance_rate, 0.0);
  EXPECT_EQ(s.run.effective_sample_size, 0.0);
  EXPECT_TRUE(std::isnan(s.run.people_known_mean));
  EXPECT_TRUE(std::isnan(s.run.people_known_q05));
}

TEST(PosteriorSummary, OneCandidateIsItsOwnInterval) {
  ResultTable table(1);
  table[0] = testing::candidate({0.125, 0.125, 0.125, 0.125, 0.125, 0.125, 0.125, 0.125}, 7);
  const PosteriorSummary s = summarizePosterior(table, 10);
  for (const BinSummary& b : s.bins) {
    EXPECT_EQ(b.q05, 0.125);
    EXPECT_EQ(b.q95, 0.125);
    EXPECT_EQ(b.mcse, 0.0);
  }
  EXPECT_EQ(s.run.effective_sample_size, 1.0);
  EXPECT_EQ(s.run.people_known_mean, 510.0);  // (16 + 32 + ... + 2048) / 8
}

TEST(Evidence, LogMeanAcceptanceProbabilityOverEveryCandidate) {
  // Acceptance probabilities 0.1, 0.3, 0.4, 0, 0: mean 0.16, squared
  // deviations 0.0036 + 0.0196 + 0.0576 + 2 * 0.0256 = 0.132 over 4.
  const RunSummary hand = summarizePosterior(testing::handTable(), testing::kHandSurveys).run;
  EXPECT_DOUBLE_EQ(hand.log_evidence, std::log(0.16));
  EXPECT_DOUBLE_EQ(hand.log_evidence_se, std::sqrt(0.132 / 4) / (0.16 * std::sqrt(5.0)));

  const RunSummary none = summarizePosterior(ResultTable(4), 100).run;
  EXPECT_EQ(none.log_evidence, -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(none.log_evidence_se));

  // Candidates all alike have no Monte Carlo error, and one has no estimate of it.
  ResultTable alike(3, testing::candidate({0.5, 0.5}, 2));
  EXPECT_EQ(summarizePosterior(alike, 8).run.log_evidence_se, 0.0);
  EXPECT_TRUE(std::isnan(summarizePosterior(ResultTable(1, testing::candidate({1}, 2)), 8).run.log_evidence_se));
}

// On two bins a candidate is its first mass r alone, so the evidence is a
// one-dimensional integral of the acceptance probability over r's prior
// density, taken here by the midpoint rule on a fine grid. The run's
// estimate must fall within four of its standard errors (on this seed both
// priors' are 1.3 off, errors of about 0.003); a wrong mean, a missing
// candidate or a prior other than the one drawn would be many errors off.
TEST(Evidence, MatchesTheIntegralOverTheTwoBinPrior) {
  struct Case {
    Prior prior;
    double (*density)(double r);
  };
  const Case cases[] = {
      // u1 / (u1 + u2) for two uniform numbers.
      {Prior{}, [](double r) { return r <= 0.5 ? 0.5 / ((1 - r) * (1 - r)) : 0.5 / (r * r); }},
      // Beta(2, 2), the Dirichlet's first mass.
      {Prior{PriorKind::dirichlet, 2}, [](double r) { return 6 * r * (1 - r); }},
  };
  EstimationConfig config;
  config.bins = Bins{{16, 256}, 2};
  config.survey = Survey{{6, 3, 1, 0}, 1};
  config.candidates = 20000;
  config.n_surveys = 1000;
  config.weights = WeightKind::exact;
  for (const Case& c : cases) {
    config.prior = c.prior;
    const RunSummary run = summarizePosterior(runEstimation(config), config.n_surveys, 1, config.bins).run;
    constexpr int kSteps = 100000;
    double integral = 0;
    for (int i = 0; i < kSteps; ++i) {
      const double r = (i + 0.5) / kSteps;
      const Distribution d = {IntProb{16, r}, IntProb{256, 1 - r}};
      integral += c.density(r) * exactWeight(d, config.survey, 1) / kSteps;
    }
    EXPECT_GT(run.log_evidence_se, 0.0) << priorName(c.prior);
    EXPECT_NEAR(run.log_evidence, std::log(integral), 4 * run.log_evidence_se) << priorName(c.prior);
  }
}

TEST(MedianPeopleKnown, FirstBinWhoseCumulativeMassReachesHalf) {
  struct Case {
    BinMasses masses;
    std::int64_t expected;
  };
  for (const Case& c : {Case{{0.5, 0.5}, 16}, Case{{0.25, 0.25, 0.5}, 32}, Case{{0.2, 0.2, 0.6}, 64},
                        Case{{0, 0, 0, 0, 0, 0, 0, 1}, 2048},
                        // Rounding can leave the total short of a half: the last bin.
                        Case{{0.1, 0.1, 0.1, 0.1}, 2048}}) {
    EXPECT_EQ(medianPeopleKnown(c.masses), c.expected) << c.masses[0] << " " << c.masses[2];
  }
  EXPECT_EQ(medianPeopleKnown({0.2, 0.2, 0.6}, Bins{{16, 256, 4096}, 3}), 4096);
}

// Two batches of bin 16's mass (bin 32 takes the rest):
//   batch 0: x 0.5 (w 2), x 1 (w 2): A = 3, W = 4
//   batch 1: x 0 (w 4):              A = 0, W = 4
// mean 3/8; residuals A - mean W = 1.5 and -1.5, so the ratio estimator's
// error is sqrt(2/1 * 4.5) / 8 = 0.375. The posterior variance is
// (2 * 0.125^2 + 2 * 0.625^2 + 4 * 0.375^2) / 8 = 0.171875.
TEST(BatchErrors, RatioEstimatorAndQuantileSpreadByHand) {
  ResultTable table = {testing::candidate({0.5, 0.5}, 2), testing::candidate({1, 0}, 2),
                       testing::candidate({0, 1}, 4)};
  const std::vector<std::int64_t> starts = {0, 2};
  const PosteriorSummary s = summarizePosterior(table, 10, 1, kBuiltInBins, starts);
  const BinSummary& b = s.bins[0];
  // Every error from two batches is scaled by t_1 / z at 97.5%.
  const double t = 12.706204736174705 / 1.959963984540054;
  EXPECT_EQ(b.mean_share, 0.375);
  EXPECT_DOUBLE_EQ(b.mcse, 0.375 * t);
  EXPECT_DOUBLE_EQ(b.sd, std::sqrt(0.171875));
  // Sorted, 0 (w 4), 0.5 (w 2), 1 (w 2): q05 = q50 = 0 and q95 = 1. The
  // share at or below 0 is 4/8 with batch residuals 0 - 2 and 4 - 2, an
  // error of t sqrt(2 * 8) / 8 = 0.5 t; the levels -+ 2 errors clip to 0
  // and 1, whose quantiles 0 and 1 are 4 errors' worth apart. At or below 1
  // is all of each batch: no error.
  EXPECT_DOUBLE_EQ(b.mcse_q05, 0.25);
  EXPECT_DOUBLE_EQ(b.mcse_q50, 0.25);
  EXPECT_EQ(b.mcse_q95, 0);
  EXPECT_DOUBLE_EQ(s.bins[1].mcse, 0.375 * t);
  // The people known, 32 - 16 x, is linear in the mass: 16 times its error.
  EXPECT_DOUBLE_EQ(s.run.people_known_mcse, 6.0 * t);
  // From batches the sample size is the bins' variance over error^2, summed
  // (the empty bins have neither); (sum w)^2 / sum w^2 would say 64 / 24.
  EXPECT_TRUE(s.run.effective_sample_size_from_batches);
  EXPECT_EQ(s.run.batches, 2);
  EXPECT_DOUBLE_EQ(s.run.effective_sample_size, 0.171875 / (0.375 * t * 0.375 * t));

  // Without batches the mean's error is the importance-sampling one.
  const PosteriorSummary iid = summarizePosterior(table, 10);
  EXPECT_FALSE(iid.run.effective_sample_size_from_batches);
  EXPECT_DOUBLE_EQ(iid.bins[0].mcse, std::sqrt(4 * 0.125 * 0.125 + 4 * 0.625 * 0.625 + 16 * 0.375 * 0.375) / 8);
  EXPECT_DOUBLE_EQ(iid.run.effective_sample_size, 64.0 / 24.0);

  for (const std::vector<std::int64_t>& bad : {std::vector<std::int64_t>{1, 2}, std::vector<std::int64_t>{0, 2, 1},
                                               std::vector<std::int64_t>{0, 4}}) {
    EXPECT_THROW(summarizePosterior(table, 10, 1, kBuiltInBins, bad), std::invalid_argument) << bad[1];
  }
}

// 100 entries of weight 1, entry i of mass i / 1000 in bin 16 (i = 1 to
// 100): the lower quantiles at 5% and 95% are entries 5 and 95. The share
// at or below the median has error e = sqrt(100 / 4) / 100 = 0.05, worth
// 0.25 / e^2 = 100 draws, as is the one at q05, e = sqrt(4.75) / 100.
// Hall and Sheather's bandwidth for 100 draws is 0.2093 at the median
// (wider than 2 e), so the slope is read between the levels 0.29 and 0.71,
// entries 30 and 71; at q05 it is 0.0457 (2 e is 0.0436), levels 0.0043
// and 0.0957, entries 1 and 10. Every entry adds (I - F)^2 = 1/4 to the
// median's squared error: 100 equal terms. At q05 five entries add 0.95^2
// and the other 95 0.05^2, which makes the sum worth 4.75^2 / (5 0.95^4 +
// 95 0.05^4) = 5.54 equal terms: t with 4.54 degrees of freedom.
TEST(QuantileErrors, LevelsAndWoodruffsErrorByHand) {
  ResultTable table;
  for (int i = 100; i >= 1; --i) table.push_back(testing::candidate({i / 1000.0, 1 - i / 1000.0}, 1));
  const PosteriorSummary s = summarizePosterior(table, 1);
  const BinSummary& b = s.bins[0];
  EXPECT_EQ(b.q05, 0.005);
  EXPECT_EQ(b.q50, 0.050);
  EXPECT_EQ(b.q95, 0.095);
  const double z = 1.959963984540054;
  const double phi_0 = 1 / std::sqrt(2 * std::numbers::pi);
  const double x = 1.6448536269514722;
  const double phi_x = phi_0 * std::exp(-x * x / 2);
  const double h50 = std::cbrt(z * z / 100 * 1.5 * phi_0 * phi_0);
  const double h05 = std::cbrt(z * z / 100 * 1.5 * phi_x * phi_x / (2 * x * x + 1));
  EXPECT_NEAR(h50, 0.2093, 1e-4);
  EXPECT_NEAR(h05, 0.0457, 1e-4);
  EXPECT_NEAR(b.mcse_q50, studentT975(99) / z * 0.05 * (0.071 - 0.030) / (2 * h50), 1e-15);
  const double terms = 4.75 * 4.75 / (5 * std::pow(0.95, 4) + 95 * std::pow(0.05, 4));
  EXPECT_NEAR(b.mcse_q05, studentT975(terms - 1) / z * std::sqrt(4.75) / 100 * (0.010 - 0.001) / (2 * h05), 1e-15);
  EXPECT_EQ(s.run.batches, 0);
}

TEST(BatchErrors, QuantileErrorsAreTheSameOnOneAndFourThreads) {
  EstimationConfig config;
  config.candidates = 3000;
  config.n_surveys = 20;
  config.weights = WeightKind::exact;
  const ResultTable table = runEstimation(config);
  const PosteriorSummary one = summarizePosterior(table, config.n_surveys, 1);
  const PosteriorSummary four = summarizePosterior(table, config.n_surveys, 4);
  for (std::size_t bin = 0; bin < one.bins.size(); ++bin) {
    const BinSummary& a = one.bins[bin];
    const BinSummary& b = four.bins[bin];
    EXPECT_GT(a.mcse_q50, 0) << bin;
    EXPECT_EQ(a.mcse_q05, b.mcse_q05) << bin;
    EXPECT_EQ(a.mcse_q50, b.mcse_q50) << bin;
    EXPECT_EQ(a.mcse_q95, b.mcse_q95) << bin;
    EXPECT_EQ(a.sd, b.sd) << bin;
  }
  EXPECT_EQ(one.run.median_people_known_q50, four.run.median_people_known_q50);
}

// The errors a run to a target error checks after each round are the
// summary's, to the bit, with and without batches (and with weights of 0).
TEST(BatchErrors, MeanShareErrorsAreTheSummarysOwn) {
  EstimationConfig config;
  config.candidates = 2000;
  config.n_surveys = 50;
  const ResultTable table = runEstimation(config);
  ASSERT_GT(sumWeights(table), 0);
  const std::vector<double> shares = posteriorShares(table);
  const std::vector<std::int64_t> starts = {0, 500, 1000, 1500};
  for (const std::span<const std::int64_t> batches : {std::span<const std::int64_t>(), std::span<const std::int64_t>(starts)}) {
    const PosteriorSummary s = summarizePosterior(table, shares, config.n_surveys, 1, kBuiltInBins, batches);
    const std::vector<double> errors = meanShareErrors(table, shares, kNumBins, batches);
    ASSERT_EQ(errors.size(), s.bins.size());
    for (std::size_t bin = 0; bin < errors.size(); ++bin) EXPECT_EQ(errors[bin], s.bins[bin].mcse) << bin;
  }
}

// A table that is the prior's own sample, equally weighted, has learnt
// nothing: its figures are the prior's and every contraction is 0. The
// log-normal prior's figures all come from the draws, so they agree to the
// bit; the uniform prior's quantiles do, its mean is the exact 1/8.
TEST(PriorComparison, ThePriorSampleItselfHasNoContraction) {
  for (const Prior& prior : {Prior{PriorKind::lognormal}, Prior{}}) {
    constexpr std::int64_t kDraws = 2000;
    ResultTable table;
    for (const BinMasses& m : priorSummaryDraws(prior, kBuiltInBins, kDraws)) table.push_back(IntProbsWeights{m, 1});
    PosteriorSummary s = summarizePosterior(table, 1);
    const PriorSummary p = summarizePrior(prior, kBuiltInBins, 2, kDraws);
    addPriorComparison(s, p);
    const bool all_from_draws = prior.kind == PriorKind::lognormal;
    for (const BinSummary& b : s.bins) {
      EXPECT_EQ(b.prior_q05, b.q05) << priorName(prior);
      EXPECT_EQ(b.prior_q95, b.q95) << priorName(prior);
      if (all_from_draws) {
        EXPECT_NEAR(b.contraction, 0, 1e-12) << priorName(prior) << " bin " << b.N;
        EXPECT_NEAR(b.prior_mean, b.mean_share, 1e-15) << priorName(prior);
      } else {
        EXPECT_EQ(b.prior_mean, 0.125);
      }
    }
    EXPECT_EQ(s.run.prior_people_known_q50, s.run.people_known_q50);
    EXPECT_EQ(s.run.prior_median_people_known_q05, s.run.median_people_known_q05);
    EXPECT_EQ(s.run.prior_draws, kDraws);
  }
}

TEST(LowEffectiveSampleSize, WarnsBelowOneHundred) {
  const std::string warning = lowEffectiveSampleSizeWarning(99);
  EXPECT_TRUE(warning.starts_with("netsize: warning: the effective sample size is 99 ")) << warning;
  EXPECT_NE(warning.find("unreliable"), std::string::npos);
  EXPECT_NE(warning.find("--candidates"), std::string::npos);
  EXPECT_TRUE(warning.ends_with("\n"));
  EXPECT_EQ(lowEffectiveSampleSizeNote(99).find(','), std::string::npos);  // a CSV cell
  EXPECT_EQ(lowEffectiveSampleSizeWarning(100), "");
  EXPECT_EQ(lowEffectiveSampleSizeNote(100), "");
  EXPECT_EQ(lowEffectiveSampleSizeWarning(std::nan("")), "");
}

}  // namespace
}  // namespace netsize
