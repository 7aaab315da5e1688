#include "calibration/calibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "calibration/calibration_output.h"
#include "cli/calibration_program.h"
#include "options/cli_options.h"
#include "cli/program.h"

namespace netsize {
namespace {

// Q(nu / 2, x / 2) for odd nu in closed form: erfc(sqrt(x / 2)) plus
// e^(-x/2) times the sum over k = 1..(nu - 1) / 2 of (x/2)^(k - 1/2) /
// Gamma(k + 1/2).
double oddChiSquareTail(double x, int nu) {
  const double h = x / 2;
  double sum = std::erfc(std::sqrt(h));
  double gamma = std::sqrt(std::numbers::pi) / 2;  // Gamma(3/2)
  for (int k = 1; k <= (nu - 1) / 2; ++k) {
    sum += std::exp(-h) * std::pow(h, k - 0.5) / gamma;
    gamma *= k + 0.5;
  }
  return sum;
}

TEST(CalibrationStatistics, ChiSquarePValuesMatchTheClosedForms) {
  // Both branches of the incomplete gamma (x / 2 below and above 5.5), and
  // the tables' critical values of 9 degrees of freedom.
  for (const double x : {0.5, 2.0, 9.0, 10.9, 16.919, 21.666, 40.0, 90.0}) {
    EXPECT_NEAR(chiSquarePValue(x, 9) / oddChiSquareTail(x, 9), 1, 1e-10) << x;
    EXPECT_NEAR(chiSquarePValue(x, 2), std::exp(-x / 2), 1e-14) << x;
  }
  EXPECT_NEAR(chiSquarePValue(16.919, 9), 0.05, 1e-4);
  EXPECT_NEAR(chiSquarePValue(21.666, 9), 0.01, 1e-5);
  EXPECT_EQ(chiSquarePValue(0, 9), 1);
}

TEST(CalibrationStatistics, KolmogorovSmirnovOnHandComputedSamples) {
  // {0.1, 0.5, 0.9}: the largest gaps are 1/3 - 0.1 and 0.9 - 2/3.
  EXPECT_NEAR(kolmogorovSmirnovStatistic({0.9, 0.1, 0.5}), 0.7 / 3, 1e-15);
  EXPECT_DOUBLE_EQ(kolmogorovSmirnovStatistic({0.5}), 0.5);
  EXPECT_DOUBLE_EQ(kolmogorovSmirnovStatistic({0, 0, 0, 0}), 1);
  // Q(1) = 2 (e^-2 - e^-8 + e^-18 - ...) = 0.26999967; n = 100 scales D by
  // 10 + 0.12 + 0.011.
  const double q1 = 2 * (std::exp(-2.0) - std::exp(-8.0) + std::exp(-18.0));
  EXPECT_NEAR(kolmogorovPValue(1 / 10.131, 100), q1, 1e-12);
  EXPECT_NEAR(kolmogorovPValue(1.36 / 10.131, 100), 0.0494, 1e-4);
  EXPECT_EQ(kolmogorovPValue(0.001, 100), 1);
  EXPECT_LT(kolmogorovPValue(0.5, 100), 1e-20);
}

TEST(CalibrationStatistics, BinomialRangesAndRankBars) {
  // Binomial(10, 1/2): P(X <= 1) = 11/1024 < 0.025 <= P(X <= 2) = 56/1024,
  // P(X <= 7) = 968/1024 < 0.975 <= P(X <= 8) = 1013/1024.
  const ShareRange r = binomialCentralRange(10, 0.5, 0.95);
  EXPECT_DOUBLE_EQ(r.low, 0.2);
  EXPECT_DOUBLE_EQ(r.high, 0.8);
  // 1000 replicates: 900 plus or minus about 1.96 sqrt(90), without
  // underflowing 0.1^1000 on the way.
  const ShareRange c = binomialCentralRange(1000, 0.9, 0.95);
  EXPECT_DOUBLE_EQ(c.low, 0.881);
  EXPECT_DOUBLE_EQ(c.high, 0.918);

  // 99 draws: ranks 0..99, ten to a bar. 10 draws: ranks 0..10, the first
  // bar has two of them.
  EXPECT_EQ(rankBar(0, 99), 0);
  EXPECT_EQ(rankBar(9, 99), 0);
  EXPECT_EQ(rankBar(10, 99), 1);
  EXPECT_EQ(rankBar(99, 99), 9);
  EXPECT_EQ(rankBar(1, 10), 0);
  EXPECT_EQ(rankBar(10, 10), 9);
  EXPECT_DOUBLE_EQ(rankChiSquare({2, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 10), 0);
  // 100 replicates, expected 10 per bar: (20^2 + 10^2 + 0 + ...) / 10.
  EXPECT_DOUBLE_EQ(rankChiSquare({30, 0, 10, 10, 10, 10, 10, 10, 10, 0}, 99), (400 + 100 + 100) / 10.0);
}

// Two bins and four weighed candidates, plus one of weight 0 that no
// draw may pick.
struct SmallPosterior {
  Bins bins{{16, 32}, 2};
  std::vector<BinMasses> masses = {{0.1, 0.9}, {0.3, 0.7}, {0.6, 0.4}, {0.8, 0.2}, {0.99, 0.01}};
  std::vector<double> weights = {1, 2, 3, 4, 0};
  CandidateValues candidates = candidateValues(masses, bins);
};

TEST(AssessReplicate, CdfRankAndCoverageOfAHandComputedPosterior) {
  const SmallPosterior p;
  RandomSource r = replicateRandomSource(0, 0);
  // Truth (0.5, 0.5), 24 people known on average: candidates 0 and 1 (weight
  // 3 of 10) lie below it in the first mass, 2 and 3 (7 of 10) in the second
  // and in the average (22.4 and 19.2 against 30.4 and 27.2).
  const ReplicateOutcome o = assessReplicate(p.candidates, p.weights, std::vector<double>{0.5, 0.5, 24}, 1000, r);
  ASSERT_TRUE(o.has_weight);
  ASSERT_EQ(o.quantities.size(), 3u);
  EXPECT_DOUBLE_EQ(o.quantities[0].cdf, 0.3);
  EXPECT_DOUBLE_EQ(o.quantities[1].cdf, 0.7);
  EXPECT_DOUBLE_EQ(o.quantities[2].cdf, 0.7);
  // The ranks are Binomial(1000, share): 0.3 and 0.7 within 7 standard
  // deviations (about 0.1), so this seed can never be unlucky.
  EXPECT_NEAR(static_cast<double>(o.quantities[0].rank) / 1000.0, 0.3, 0.1);
  EXPECT_NEAR(static_cast<double>(o.quantities[1].rank) / 1000.0, 0.7, 0.1);
  EXPECT_EQ(o.quantities[1].rank, o.quantities[2].rank);  // the same draws, the same order
  for (const QuantityOutcome& q : o.quantities) EXPECT_TRUE(q.covered);

  // Above every weighed candidate, below the one of weight 0: every draw
  // is below, and the 95% quantile (0.8) does not reach it.
  const ReplicateOutcome high = assessReplicate(p.candidates, p.weights, std::vector<double>{0.95, 0.05, 16.8}, 50, r);
  EXPECT_EQ(high.quantities[0].rank, 50);
  EXPECT_DOUBLE_EQ(high.quantities[0].cdf, 1);
  EXPECT_FALSE(high.quantities[0].covered);
  EXPECT_EQ(high.quantities[1].rank, 0);
  EXPECT_FALSE(high.quantities[1].covered);

  // A truth equal to a candidate's value falls at random within its weight.
  const ReplicateOutcome tie = assessReplicate(p.candidates, p.weights, std::vector<double>{0.3, 0.7, 27.2}, 50, r);
  // (Candidate 1 holds weight 2 at the tie; 1 lies below it in the first
  // mass, 7 in the second and in the average.)
  EXPECT_GE(tie.quantities[0].cdf, 0.1);
  EXPECT_LE(tie.quantities[0].cdf, 0.3 + 1e-15);
  for (const std::size_t k : {1u, 2u}) {
    EXPECT_GE(tie.quantities[k].cdf, 0.7);
    EXPECT_LE(tie.quantities[k].cdf, 0.9 + 1e-15);
  }

  const ReplicateOutcome none = assessReplicate(p.candidates, std::vector<double>(5, 0.0),
                                                std::vector<double>{0.5, 0.5, 24}, 50, r);
  EXPECT_FALSE(none.has_weight);
}

// With all the weight on one candidate equal to the truth, every draw ties
// with it: the rank counts the draws below, at most L of them.
TEST(AssessReplicate, ARankIsAtMostTheNumberOfDraws) {
  const Bins bins{{16, 32}, 2};
  const std::vector<BinMasses> masses = {{0.1, 0.9}, {0.3, 0.7}, {0.6, 0.4}};
  const CandidateValues candidates = candidateValues(masses, bins);
  RandomSource r = replicateRandomSource(0, 1);
  for (int replicate = 0; replicate < 20; ++replicate) {
    const ReplicateOutcome o =
        assessReplicate(candidates, std::vector<double>{0, 1, 0}, std::vector<double>{0.3, 0.7, 27.2}, 50, r);
    for (const QuantityOutcome& q : o.quantities) {
      EXPECT_GE(q.rank, 0);
      EXPECT_LE(q.rank, 50);
    }
  }
}

// 100 outcomes with bars {21, 0, 9, 10, ..., 10} for every quantity: the
// chi-square is 22.2 on 9 degrees of freedom, p = 0.0082662759. Holm over
// the nine tests of three quantities lifts the three equal smallest to 9 p,
// 0.074, above the warning level: the report passes.
TEST(CalibrationStatistics, ChiSquareDegreesOfFreedomAndTheVerdictsLevels) {
  const std::array<std::int64_t, kRankBars> bars = {21, 0, 9, 10, 10, 10, 10, 10, 10, 10};
  EXPECT_NEAR(rankChiSquare(bars, 99), 22.2, 1e-12);
  EXPECT_NEAR(chiSquarePValue(22.2, kRankBars - 1), 0.0082662759, 1e-10);
  std::vector<ReplicateOutcome> outcomes;
  for (std::size_t bar = 0; bar < bars.size(); ++bar) {
    for (std::int64_t i = 0; i < bars[bar]; ++i) {
      const auto k = static_cast<double>(outcomes.size());
      const QuantityOutcome q{(k + 0.5) / 100, static_cast<std::int64_t>(10 * bar), outcomes.size() % 10 != 0};
      outcomes.push_back(ReplicateOutcome{true, std::vector<QuantityOutcome>(3, q)});
    }
  }
  const CalibrationReport report = summarizeCalibration(outcomes, CalibrationOptions{100, 99, Prior{}}, Bins{{16, 32}, 2});
  for (const QuantityCalibration& q : report.quantities) {
    EXPECT_NEAR(q.chi_square, 22.2, 1e-12) << q.name;
    EXPECT_NEAR(q.chi_square_p, 0.0082662759, 1e-10) << q.name;
    EXPECT_NEAR(q.chi_square_p_adjusted, 9 * q.chi_square_p, 1e-15) << q.name;
    EXPECT_EQ(q.coverage, 0.9) << q.name;
    EXPECT_EQ(q.verdict, Verdict::pass) << q.name << ": " << q.reasons;
  }
  EXPECT_EQ(report.overall, Verdict::pass);
}

// Holm by hand: 0.01, 0.03, 0.04, 0.5 of four become 0.04, 0.09, max(0.08,
// 0.09) and 0.5, in their places; NaN stays NaN and is not counted.
TEST(CalibrationStatistics, HolmAdjustmentAndTheCoveragesBinomialTest) {
  const std::vector<double> adjusted = holmAdjusted(std::vector<double>{0.04, 0.5, 0.01, 0.03, std::nan("")});
  ASSERT_EQ(adjusted.size(), 5u);
  EXPECT_DOUBLE_EQ(adjusted[0], 0.09);
  EXPECT_DOUBLE_EQ(adjusted[1], 0.5);
  EXPECT_DOUBLE_EQ(adjusted[2], 0.04);
  EXPECT_DOUBLE_EQ(adjusted[3], 0.09);
  EXPECT_TRUE(std::isnan(adjusted[4]));
  // Binomial(10, 1/2): P(X <= 1) = 11/1024, so 1 of 10 has p = 22/1024;
  // the middle is 1 (capped).
  EXPECT_DOUBLE_EQ(binomialTwoSidedPValue(1, 10, 0.5), 22.0 / 1024);
  EXPECT_DOUBLE_EQ(binomialTwoSidedPValue(9, 10, 0.5), 22.0 / 1024);
  EXPECT_EQ(binomialTwoSidedPValue(5, 10, 0.5), 1);
}

TEST(SimulatedSurvey, CountsTheDrawsOfTheModelsSurvey) {
  const Distribution d = {{16, 0.2}, {256, 0.5}, {2048, 0.3}};
  const Survey survey{{40, 30, 20, 10}, 0};
  RandomSource counted = replicateRandomSource(3, 5);
  RandomSource checked = counted;
  const CategoryCounts counts = simulateSurveyCounts(d, survey, counted);
  std::int64_t persons = 0;
  for (const std::int64_t c : counts) persons += c;
  EXPECT_EQ(persons, 100);
  Survey same = survey;
  same.observed = counts;
  RandomSource shifted = checked;
  EXPECT_EQ(drawSurveyFromDistributionAndCheck(d, same, checked), 1);
  EXPECT_EQ(checked.state, counted.state);
  ++same.observed[0];
  --same.observed[1];
  EXPECT_EQ(drawSurveyFromDistributionAndCheck(d, same, shifted), 0);
}

EstimationConfig smallExactConfig(std::int64_t candidates) {
  EstimationConfig config;
  config.weights = WeightKind::exact;
  config.survey.tolerance = 0;
  config.candidates = candidates;
  config.seed = 5;
  return config;
}

void expectSameOutcomes(const std::vector<ReplicateOutcome>& a, const std::vector<ReplicateOutcome>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t rep = 0; rep < a.size(); ++rep) {
    ASSERT_EQ(a[rep].has_weight, b[rep].has_weight);
    ASSERT_EQ(a[rep].quantities.size(), b[rep].quantities.size());
    for (std::size_t k = 0; k < a[rep].quantities.size(); ++k) {
      const QuantityOutcome& x = a[rep].quantities[k];
      const QuantityOutcome& y = b[rep].quantities[k];
      EXPECT_EQ(x.cdf, y.cdf) << rep << " " << k;
      EXPECT_EQ(x.rank, y.rank) << rep << " " << k;
      EXPECT_EQ(x.covered, y.covered) << rep << " " << k;
    }
  }
}

TEST(Calibration, ExactWeightsReweighTheRunsOwnTableOnAnyThreads) {
  // The shortcut's tables are the run's: the same outcomes as estimating
  // every replicate's survey from scratch, on one thread or four.
  EstimationConfig config = smallExactConfig(300);
  config.prior = Prior{PriorKind::dirichlet, 0.7};
  CalibrationOptions calibration{12, 19, Prior{}};
  config.threads = 1;
  const auto reweighed = calibrateExactWeights(config, calibration);
  const auto estimated = calibrateWithSampler(config, calibration, runSampler(config, {}));
  config.threads = 4;
  const auto on_four = calibrateExactWeights(config, calibration);
  ASSERT_TRUE(reweighed && estimated && on_four);
  expectSameOutcomes(*reweighed, *estimated);
  expectSameOutcomes(*reweighed, *on_four);
}

TEST(Calibration, CancelledBeforeTheEndGivesNothing) {
  const std::atomic<bool> cancel{true};
  CalibrationControl control;
  control.cancel = &cancel;
  EXPECT_FALSE(runCalibration(smallExactConfig(100), CalibrationOptions{5, 9, Prior{}}, control));
  EstimationConfig simulated = smallExactConfig(100);
  simulated.weights = WeightKind::simulated;
  EXPECT_FALSE(runCalibration(simulated, CalibrationOptions{5, 9, Prior{}}, control));
}

TEST(Calibration, VerdictsPassForTheRunsPriorAndFailForAnother) {
  // Exact weights at tolerance 0 target the exact posterior, so with the
  // data drawn from the run's prior every test is at its nominal level. With
  // this seed the smallest p-value is 0.027 and every coverage inside its
  // 99.9% range (a failing seed would be a 3% event); the Dirichlet(0.2)
  // truths, most of their mass in one or two bins, miss the uniform prior's
  // posteriors by p-values below 1e-15.
  const EstimationConfig config = smallExactConfig(3000);
  CalibrationOptions calibration{150, 99, Prior{}};
  const auto matched = runCalibration(config, calibration);
  ASSERT_TRUE(matched);
  const CalibrationReport good = summarizeCalibration(*matched, calibration, config.bins);
  EXPECT_EQ(good.without_weight, 0);
  ASSERT_EQ(good.quantities.size(), 9u);
  for (const QuantityCalibration& q : good.quantities) {
    EXPECT_NE(q.verdict, Verdict::fail) << q.name << ": " << q.reasons;
    std::int64_t total = 0;
    for (const std::int64_t b : q.bars) total += b;
    EXPECT_EQ(total, 150);
  }
  EXPECT_NE(good.overall, Verdict::fail);

  calibration.data_prior = Prior{PriorKind::dirichlet, 0.2};
  const auto mismatched = runCalibration(config, calibration);
  ASSERT_TRUE(mismatched);
  const CalibrationReport bad = summarizeCalibration(*mismatched, calibration, config.bins);
  EXPECT_EQ(bad.overall, Verdict::fail);
  for (const QuantityCalibration& q : bad.quantities) {
    EXPECT_EQ(q.verdict, Verdict::fail) << q.name;
    EXPECT_LT(q.chi_square_p, 1e-15) << q.name;
  }
}

TEST(Calibration, TheSmcSamplersPosteriorsAreCalibratedToo) {
  // Each replicate's posterior from the SMC sampler's particles (4 islands
  // of 100 at tolerance 0); with this seed no quantity fails (its smallest
  // p-value is printed on failure), and the same bytes on any threads.
  EstimationConfig config = smallExactConfig(400);
  CalibrationOptions calibration{40, 19, Prior{}};
  calibration.sampler = Sampler::smc;
  config.threads = 1;
  const auto one = runCalibration(config, calibration);
  config.threads = 3;
  const auto three = runCalibration(config, calibration);
  ASSERT_TRUE(one && three);
  expectSameOutcomes(*one, *three);
  const CalibrationReport report = summarizeCalibration(*one, calibration, config.bins);
  for (const QuantityCalibration& q : report.quantities) {
    EXPECT_NE(q.verdict, Verdict::fail) << q.name << ": " << q.reasons << " (chi-square p " << q.chi_square_p << ")";
  }
  EXPECT_EQ(parseCommandLine({"calibrate", "--weights", "exact", "--sampler", "smc"}).options.calibration->sampler,
            Sampler::smc);
}

TEST(Calibration, AReplicateWithoutWeightFailsTheWhole) {
  std::vector<ReplicateOutcome> outcomes(20, ReplicateOutcome{true, std::vector<QuantityOutcome>(3)});
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    for (QuantityOutcome& q : outcomes[i].quantities) q = QuantityOutcome{(static_cast<double>(i) + 0.5) / 20, static_cast<std::int64_t>(i * 5), true};
  }
  outcomes[3] = ReplicateOutcome{};
  const CalibrationReport report = summarizeCalibration(outcomes, CalibrationOptions{20, 99, Prior{}}, Bins{{16, 32}, 2});
  EXPECT_EQ(report.without_weight, 1);
  EXPECT_EQ(report.overall, Verdict::fail);
  // The other 19 are uniform and 19 of 19 covered is within the band of 19.
  EXPECT_EQ(report.quantities[0].verdict, Verdict::pass) << report.quantities[0].reasons;
}

struct CalibrateRefusal {
  std::vector<std::string> args;
  std::string message;
};

const CalibrateRefusal kCalibrateRefusals[] = {
    {{"calibrate", "--samples", "s.csv"}, "netsize: --samples \"s.csv\" is not accepted: expected no --samples with calibrate"},
    {{"calibrate", "--checkpoint", "c.ckpt"}, "netsize: --checkpoint \"c.ckpt\" is not accepted: expected no --checkpoint"},
    {{"--summary", "calibrate"}, "netsize: --summary is not accepted here: calibrate has no summary"},
    {{"calibrate", "--bins", "16"}, "netsize: --bins \"16\" is not accepted: expected at least 2 bins with calibrate"},
    {{"calibrate", "--ranks", "8"}, "netsize: --ranks \"8\" is not accepted: expected a whole number from 9 to 1000000\n"},
    {{"calibrate", "--replicates", "0"}, "netsize: --replicates \"0\" is not accepted: expected a whole number from 1"},
    {{"calibrate", "--data-prior", "dirichlet:0"}, "netsize: --data-prior \"dirichlet:0\" is not accepted: expected dirichlet:A with A"},
    {{"--replicates", "5"}, "netsize: The following arguments were not expected: --replicates 5"},
};

TEST(CalibrateCommandLine, RefusesWhatMakesNoSenseWithOneLine) {
  for (const CalibrateRefusal& c : kCalibrateRefusals) {
    const CommandLine cl = parseCommandLine(c.args);
    EXPECT_FALSE(cl.run) << c.message;
    EXPECT_EQ(cl.exit_status, kUsageExitStatus) << c.message;
    EXPECT_TRUE(cl.message_is_error);
    EXPECT_EQ(cl.message.substr(0, c.message.size()), c.message);
    EXPECT_EQ(cl.message.find('\n'), cl.message.size() - 1) << cl.message;
  }
}

TEST(CalibrateCommandLine, RunOptionsMayComeOnEitherSide) {
  const CommandLine plain = parseCommandLine({"--candidates", "320"});
  ASSERT_TRUE(plain.run);
  EXPECT_FALSE(plain.options.calibration);

  const CommandLine cl = parseCommandLine(
      {"--prior", "lognormal", "calibrate", "--replicates", "50", "--weights", "exact", "--ranks", "19", "--seed", "3"});
  ASSERT_TRUE(cl.run) << cl.message;
  ASSERT_TRUE(cl.options.calibration);
  EXPECT_EQ(cl.options.calibration->replicates, 50);
  EXPECT_EQ(cl.options.calibration->ranks, 19);
  EXPECT_EQ(cl.options.calibration->data_prior, (Prior{PriorKind::lognormal, 1}));  // the run's prior
  EXPECT_EQ(cl.options.config.weights, WeightKind::exact);
  EXPECT_EQ(cl.options.config.seed, 3u);

  // A survey's counts give the simulated surveys their size and categories.
  const CommandLine shaped = parseCommandLine({"calibrate", "--categories", "3", "--observed", "50,30,20"});
  ASSERT_TRUE(shaped.run) << shaped.message;
  RandomSource r = seededRandomSource(1, 2);
  const Replicate replicate = drawReplicate(shaped.options.config, Prior{}, r);
  EXPECT_EQ(replicate.survey.categories, 3);
  EXPECT_EQ(personsPerSurvey(replicate.survey), 100);

  const CommandLine other = parseCommandLine({"calibrate", "--data-prior", "dirichlet:0.2"});
  ASSERT_TRUE(other.run) << other.message;
  EXPECT_EQ(other.options.calibration->replicates, 200);
  EXPECT_EQ(other.options.calibration->ranks, 99);
  EXPECT_EQ(other.options.calibration->data_prior, (Prior{PriorKind::dirichlet, 0.2}));
  EXPECT_EQ(other.options.config.prior, Prior{});
}

TEST(CalibrateProgram, IsRefusedWhenTheRunIsSharedBetweenProcesses) {
  RunTopology shared;
  shared.weigher.supports_checkpoints = false;
  testing::internal::CaptureStderr();
  const int status = runProgram({"calibrate", "--weights", "exact", "--candidates", "50", "--replicates", "2"}, shared);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, kUsageExitStatus);
  EXPECT_EQ(err,
            "netsize: calibrate is not available when the run is shared between processes; run it in one process\n");
}

TEST(CalibrationOutput, EveryFormatCarriesTheVerdicts) {
  CommandLine cl = parseCommandLine({"calibrate", "--weights", "exact", "--tolerance", "0", "--candidates", "200",
                                     "--replicates", "30", "--format", "json"});
  ASSERT_TRUE(cl.run) << cl.message;
  const auto outcomes = runCalibration(cl.options.config, *cl.options.calibration);
  ASSERT_TRUE(outcomes);
  const CalibrationReport report = summarizeCalibration(*outcomes, *cl.options.calibration, cl.options.config.bins);
  const std::string json = renderCalibrationOutput(cl.options, report);
  EXPECT_NE(json.find("\"tolerance\": 0"), std::string::npos);
  EXPECT_NE(json.find("\"verdict\": \"" + verdictName(report.overall) + "\"\n}"), std::string::npos);
  cl.options.format = OutputFormat::csv;
  const std::string csv = renderCalibrationOutput(cl.options, report);
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 11);  // header, 9 quantities, overall
  EXPECT_NE(csv.find("\naverage people known,"), std::string::npos);
  // Every row says how the calibration was made.
  const std::string header = csv.substr(0, csv.find('\n'));
  EXPECT_NE(header.find(",verdict,data_prior,observed_counts,prior,tolerance,weights,"), std::string::npos) << header;
  EXPECT_NE(csv.find(",uniform,0,exact,"), std::string::npos);
  cl.options.format = OutputFormat::markdown;
  const std::string md = renderCalibrationOutput(cl.options, report);
  EXPECT_NE(md.find("| mass of bin 2048 |"), std::string::npos);
  EXPECT_NE(md.find("\nOverall: " + verdictName(report.overall) + " ("), std::string::npos);
  const std::string svg = renderCalibrationSvg(report);
  EXPECT_EQ(svg.substr(0, 4), "<svg");
  EXPECT_EQ(std::count(svg.begin(), svg.end(), '\n') > 9 * 10, true);
}

}  // namespace
}  // namespace netsize

namespace netsize {
namespace {

// The notice before a long calibration: simulated weights of the prior
// sampler only, above a minute, scaled by replicates, size and threads.
TEST(CalibrationTimeNotice, SaidOnlyBeforeALongSimulatedCalibration) {
  const auto options_of = [](std::vector<std::string> args) {
    args.insert(args.begin(), "calibrate");
    const CommandLine cl = parseCommandLine(args);
    EXPECT_TRUE(cl.run) << cl.message;
    return cl.options;
  };
  const struct {
    std::vector<std::string> args;
    unsigned threads;
    bool said;
  } cases[] = {
      {{}, 16, true},  // 200 replicates of the built-in run
      {{"--weights", "exact"}, 1, false},
      {{"--candidates", "1000", "--surveys", "1000"}, 1, false},
      {{"--candidates", "1000", "--surveys", "1000", "--replicates", "1000"}, 1, true},
      {{"--candidates", "1000", "--surveys", "1000", "--replicates", "1000"}, 64, false},
  };
  for (const auto& c : cases) {
    const ProgramOptions o = options_of(c.args);
    const std::string notice = calibrationTimeNotice(o.config, *o.calibration, o.sampler, c.threads);
    EXPECT_EQ(!notice.empty(), c.said) << notice;
    if (c.said) {
      EXPECT_NE(notice.find("--weights exact"), std::string::npos) << notice;
    }
  }
  const ProgramOptions built_in = options_of({});
  // 200 x 1e5 x 1e4 surveys of 148 persons on 16 threads.
  EXPECT_DOUBLE_EQ(expectedCalibrationSeconds(built_in.config, *built_in.calibration, Sampler::prior, 16),
                   200 * 1e5 * 1e4 * 148 / (kSimulatedPersonsPerThreadSecond * 16));
}

}  // namespace
}  // namespace netsize

namespace netsize {
namespace {

// The calibration plot as a reader needs it: a count axis and rank ticks on
// every panel, the panels that warn or fail marked, and the settings below.
TEST(CalibrationOutput, PlotMarksWarnAndFailPanelsAndLabelsItsAxes) {
  CalibrationReport report;
  report.replicates = 100;
  report.ranks = 99;
  report.overall = Verdict::fail;
  for (const Verdict v : {Verdict::pass, Verdict::warn, Verdict::fail}) {
    QuantityCalibration q;
    q.name = "quantity " + verdictName(v);
    q.bars = {10, 10, 10, 10, 10, 10, 10, 10, 10, 10};
    q.verdict = v;
    report.quantities.push_back(q);
  }
  const std::string svg = renderCalibrationSvg(report, "prior: a<b");
  const auto count = [&](const std::string& piece) {
    std::size_t n = 0;
    for (std::size_t at = svg.find(piece); at != std::string::npos; at = svg.find(piece, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("fill=\"#fff4d6\""), 1u);  // the warning panel
  EXPECT_EQ(count("fill=\"#fbe3e2\""), 1u);  // the failing one
  EXPECT_EQ(count(">rank of the truth<"), 3u);
  // Ranks 0 to 99 in tenths: ticks labelled 0, 20, ..., 80 and 99 on each panel.
  for (const char* tick : {">0<", ">20<", ">80<", ">99<"}) EXPECT_GE(count(tick), 3u) << tick;
  EXPECT_NE(svg.find(">90% coverage 0.000<"), std::string::npos);
  EXPECT_NE(svg.find(">prior: a&lt;b<"), std::string::npos);
  EXPECT_NE(svg.find("overall fail"), std::string::npos);
}

}  // namespace
}  // namespace netsize
