#include "model/exact_weight.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "system/panic.h"
#include "model/survey_model.h"

namespace netsize {
namespace {

using Probabilities = std::array<double, kMaxCategories>;

std::string describe(const Probabilities& q, const Survey& s) {
  const auto categories = static_cast<std::size_t>(s.categories);
  std::ostringstream text;
  text << "q =";
  for (std::size_t k = 0; k < categories; ++k) text << ' ' << formatShortestDouble(q[k]);
  text << ", observed =";
  for (std::size_t k = 0; k < categories; ++k) text << ' ' << s.observed[k];
  text << ", tolerance " << s.tolerance << ", match chance " << formatShortestDouble(s.match_chance);
  return text.str();
}

TEST(CategoryProbabilities, OneBinGivesItsMatchLawAndItsThresholds) {
  // 16 and 2048 are the ends of the standard bins, 100 and 1 are not bins.
  for (std::int64_t N : {16, 128, 2048, 100, 1}) {
    const Probabilities q = categoryProbabilities({{N, 1.0}});
    EXPECT_EQ(q[0], getProbabilityOfKBirthdayMatchesGivenNPeopleKnown(N, 0)) << N;
    EXPECT_EQ(q[1], getProbabilityOfKBirthdayMatchesGivenNPeopleKnown(N, 1)) << N;
    EXPECT_EQ(q[2], getProbabilityOfKBirthdayMatchesGivenNPeopleKnown(N, 2)) << N;
    EXPECT_EQ(q[3], 1 - matchThresholds(N).p012) << N;
  }
}

TEST(CategoryProbabilities, MixesTheBinsByTheirMasses) {
  RandomSource r = seededRandomSource(3, 4);
  const Distribution d = generatePeopleKnownDistribution(r);
  const Probabilities q = categoryProbabilities(d);
  double total = 0;
  for (std::size_t k = 0; k < kNumCategories; ++k) {
    double expected = 0;
    for (const IntProb& e : d) expected += e.p * categoryProbabilities({{e.N, 1.0}})[k];
    EXPECT_NEAR(q[k], expected, 1e-16) << k;
    total += q[k];
  }
  EXPECT_NEAR(total, 1.0, 1e-15);
}

// The survey's own categories: k matches below the last, the rest of the law
// in the last, summed from the left as the match draw's thresholds are. The
// cases alternate the number of categories and the match chance, so a law
// left over from the previous case shows; bins 128 and 2048 are standard
// (their laws are kept between calls), 10, 40 and 90 are not.
TEST(CategoryProbabilities, AnyNumberOfCategoriesAndMatchChance) {
  const Distribution mixed = {{10, 0.3}, {128, 0.25}, {40, 0.25}, {2048, 0.2}};
  for (double match_chance : {1.0 / 50, 1.0 / 7, kBirthdayMatchChance}) {
    for (int categories : {5, 2, 8, 3, 4}) {
      const auto last = static_cast<std::size_t>(categories - 1);
      Probabilities expected{};
      for (const IntProb& e : mixed) {
        double below = 0;
        for (std::size_t k = 0; k < last; ++k) {
          const double p_k =
              getProbabilityOfKBirthdayMatchesGivenNPeopleKnown(e.N, static_cast<std::int64_t>(k), match_chance);
          below = k == 0 ? p_k : below + p_k;
          expected[k] += e.p * p_k;
        }
        expected[last] += e.p * (1 - below);
      }
      EXPECT_EQ(categoryProbabilities(mixed, match_chance, categories), expected)
          << categories << " categories, match chance " << match_chance;
    }
  }
}

// P(every count within its bounds), summed over every count vector in the
// bounds of the multinomial law in long double.
double acceptanceByEveryCountVector(const Probabilities& q, const Survey& s) {
  const auto categories = static_cast<std::size_t>(s.categories);
  const std::int64_t n = personsPerSurvey(s);
  const SurveyBounds b = surveyBounds(s);
  long double total_q = 0;
  for (std::size_t k = 0; k < categories; ++k) total_q += static_cast<long double>(q[k]);
  // term[k][c] = (q_k / total)^c / c!, so that a count vector's probability
  // is n! times the product of its terms.
  std::vector<std::vector<long double>> term(categories);
  for (std::size_t k = 0; k < categories; ++k) {
    term[k].push_back(1);
    for (std::int64_t c = 1; c <= n; ++c) {
      term[k].push_back(term[k].back() * (static_cast<long double>(q[k]) / total_q) / static_cast<long double>(c));
    }
  }
  // The sum over the counts of categories k and after, holding `left` persons.
  const auto sumFrom = [&](const auto& self, std::size_t k, std::int64_t left) -> long double {
    if (k + 1 == categories) {
      return left < b.lower[k] || left > b.upper[k] ? 0 : term[k][static_cast<std::size_t>(left)];
    }
    long double sum = 0;
    for (std::int64_t c = b.lower[k]; c <= std::min(b.upper[k], left); ++c) {
      sum += term[k][static_cast<std::size_t>(c)] * self(self, k + 1, left - c);
    }
    return sum;
  };
  return static_cast<double>(std::tgamma(static_cast<long double>(n + 1)) * sumFrom(sumFrom, 0, n));
}

// Surveys of 2, 3, 5 and 8 categories weighed through exactWeight, so the
// survey's categories and match chance reach the law: tolerance 0 (one count
// vector), bounds that cut the ranges of the first counts by what the later
// ones allow, empty observed categories, and bounds that admit everything.
TEST(ExactWeight, MatchesEveryCountVectorForAnyNumberOfCategories) {
  const Distribution off_the_bins = {{10, 0.3}, {40, 0.5}, {90, 0.2}};
  const Distribution far_apart = {{16, 0.5}, {2048, 0.5}};
  const CategoryCounts observed[] = {
      {7, 5}, {9, 3}, {4, 5, 3}, {1, 3, 8}, {3, 3, 2, 1, 2}, {5, 4, 0, 0, 3}, {2, 3, 2, 1, 1, 0, 1, 2},
  };
  constexpr std::int64_t kSurveys = 10'000;
  for (const Distribution& d : {off_the_bins, far_apart}) {
    for (double match_chance : {1.0 / 50, 1.0 / 7}) {
      for (const CategoryCounts& o : observed) {
        const auto categories = static_cast<int>(std::find_if(o.rbegin(), o.rend(), [](std::int64_t x) {
                                                   return x != 0;
                                                 }).base() - o.begin());
        for (std::int64_t tolerance : {0, 1, 2, 12}) {
          const Survey s{o, tolerance, match_chance, categories};
          const double expected =
              acceptanceByEveryCountVector(categoryProbabilities(d, match_chance, categories), s);
          EXPECT_NEAR(exactWeight(d, s, kSurveys) / kSurveys, expected, 1e-12 * expected)
              << renderDistribution(d) << ": " << describe(categoryProbabilities(d, match_chance, categories), s);
        }
      }
    }
  }
}

// Laws with empty categories, where some splits of the chain send everyone
// one way, and entries past the survey's categories that must not be read.
TEST(AcceptanceProbability, MatchesEveryCountVectorWithEmptyCategories) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Probabilities q;
    Survey survey;
  };
  const Case cases[] = {
      {{0.6, 0.4, nan, -1}, {{6, 4}, 1, kBirthdayMatchChance, 2}},
      {{0, 1, 0.5}, {{0, 7, 3}, 2, kBirthdayMatchChance, 3}},
      {{0.5, 0, 0.3, 0, 0.2}, {{5, 0, 3, 1, 2}, 1, kBirthdayMatchChance, 5}},
      {{0.5, 0, 0.3, 0, 0.2}, {{5, 0, 3, 1, 2}, 0, kBirthdayMatchChance, 5}},  // c3 = 1 is impossible
      {{0, 0.2, 0, 0.2, 0, 0.2, 0, 0.4}, {{0, 2, 1, 2, 0, 3, 0, 4}, 1, kBirthdayMatchChance, 8}},
      {{0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.3}, {{1, 1, 1, 1, 1, 1, 1, 3}, 1, kBirthdayMatchChance, 8}},
  };
  for (const Case& c : cases) {
    const double expected = acceptanceByEveryCountVector(c.q, c.survey);
    EXPECT_NEAR(acceptanceProbability(c.q, c.survey), expected, 1e-12 * expected) << describe(c.q, c.survey);
  }
}

// 100,000 persons in 6 categories: the law does not depend on the order of
// the categories, so the chain run on the reversed survey, whose bounds cut
// at the other end of the chain, must give the same probability.
TEST(AcceptanceProbability, ManyCategoriesOfALargeSurveyInEitherOrder) {
  const Probabilities q{0.35, 0.25, 0.18, 0.12, 0.07, 0.03};
  const CategoryCounts observed{35'100, 24'950, 18'020, 11'930, 6'990, 3'010};
  const Probabilities reversed_q{q[5], q[4], q[3], q[2], q[1], q[0]};
  const CategoryCounts reversed{observed[5], observed[4], observed[3], observed[2], observed[1], observed[0]};
  for (std::int64_t tolerance : {0, 30, 300, 3'000}) {
    const Survey s{observed, tolerance, kBirthdayMatchChance, 6};
    const double p = acceptanceProbability(q, s);
    EXPECT_GT(p, 0) << tolerance;
    EXPECT_NEAR(acceptanceProbability(reversed_q, {reversed, tolerance, kBirthdayMatchChance, 6}), p, 1e-12 * p)
        << tolerance;
  }
  EXPECT_EQ(acceptanceProbability(q, {observed, 3'000, kBirthdayMatchChance, 6}), 1.0);
}

// The probability of acceptance summed over every assignment of the n
// persons to the four categories: 4^n products of n category probabilities,
// in long double so that the 16,384 additions of 7 persons do not blur the
// last digits.
double acceptanceByEveryAssignment(const Probabilities& q, const Survey& s) {
  const std::int64_t n = personsPerSurvey(s);
  const long double sum = static_cast<long double>((q[0] + q[1]) + (q[2] + q[3]));
  long double total = 0;
  for (std::int64_t code = 0; code < (std::int64_t{1} << (2 * n)); ++code) {
    CategoryCounts count{};
    long double p = 1;
    for (std::int64_t person = 0; person < n; ++person) {
      const auto k = static_cast<std::size_t>((code >> (2 * person)) & 3);
      ++count[k];
      p *= static_cast<long double>(q[k]) / sum;
    }
    if (surveyAccepted(count, s)) total += p;
  }
  return static_cast<double>(total);
}

TEST(AcceptanceProbability, MatchesEveryAssignmentOnTinySurveys) {
  const Probabilities qs[] = {
      {0.4, 0.3, 0.2, 0.1},
      {0.05, 0.05, 0.05, 0.85},
      {1e-9, 0.5, 0.25, 0.25 - 1e-9},
      categoryProbabilities({{16, 0.5}, {2048, 0.5}}),
      {1, 0, 0, 0},
      {0, 0, 0, 1},
      {0.5, 0, 0.5, 0},
      {0, 0.7, 0, 0.3},
      {2, 1, 1, 0},  // not normalised: the law uses q / 4
  };
  const Survey surveys[] = {
      {{3, 2, 1, 1}, 0}, {{3, 2, 1, 1}, 1}, {{3, 2, 1, 1}, 2},
      {{0, 0, 5, 0}, 1},  // lower bounds clamp at 0
      {{2, 2, 2, 1}, 3}, {{7, 0, 0, 0}, 0}, {{1, 1, 1, 1}, 1},
      {{0, 3, 0, 3}, 2}, {{4, 0, 2, 0}, 0}, {{0, 0, 0, 0}, 0},
  };
  for (const Probabilities& q : qs) {
    for (const Survey& s : surveys) {
      const double expected = acceptanceByEveryAssignment(q, s);
      EXPECT_NEAR(acceptanceProbability(q, s), expected, 1e-13 * expected) << describe(q, s);
    }
  }
}

// log P(every count within its bounds) for four categories, summed over
// every accepted count vector in long double: each vector's log probability
// from lgamma, whose values near 1e6 keep an absolute error near 1e-13.
long double logAcceptanceByEveryCountVector(const Probabilities& q, const Survey& s) {
  const std::int64_t n = personsPerSurvey(s);
  const SurveyBounds b = surveyBounds(s);
  std::vector<long double> logs;
  for (std::int64_t c0 = b.lower[0]; c0 <= b.upper[0]; ++c0) {
    for (std::int64_t c1 = b.lower[1]; c1 <= b.upper[1]; ++c1) {
      for (std::int64_t c2 = b.lower[2]; c2 <= b.upper[2]; ++c2) {
        const std::int64_t c3 = n - c0 - c1 - c2;
        if (c3 < b.lower[3] || c3 > b.upper[3]) continue;
        const std::int64_t c[] = {c0, c1, c2, c3};
        long double log_p = std::lgamma(static_cast<long double>(n + 1));
        for (std::size_t k = 0; k < kNumCategories; ++k) {
          const auto ck = static_cast<long double>(c[k]);
          if (c[k] > 0) log_p += ck * std::log(static_cast<long double>(q[k]));
          log_p -= std::lgamma(ck + 1);
        }
        logs.push_back(log_p);
      }
    }
  }
  if (logs.empty()) return -std::numeric_limits<long double>::infinity();
  const long double largest = *std::max_element(logs.begin(), logs.end());
  long double sum = 0;
  for (const long double l : logs) sum += std::exp(l - largest);
  return largest + std::log(sum);
}

// A survey of 40 persons against the multinomial summed over every count
// vector in the bounds, in long double: ranges that are cut by the other
// categories' bounds, walks that stop before the bounds, and a law under
// which the last two counts are far out in the tails.
TEST(AcceptanceProbability, MatchesEveryCountVectorOnAMediumSurvey) {
  const Probabilities qs[] = {categoryProbabilities({{32, 0.3}, {256, 0.4}, {1024, 0.3}}),
                              {0.45, 0.3, 0.2497, 0.0003}};
  for (const Probabilities& q : qs) {
    for (std::int64_t tolerance : {0, 1, 4, 9, 20, 40}) {
      const Survey s{{18, 12, 6, 4}, tolerance};
      const long double expected = std::exp(logAcceptanceByEveryCountVector(q, s));
      EXPECT_NEAR(acceptanceProbability(q, s), static_cast<double>(expected), 1e-13 * static_cast<double>(expected))
          << describe(q, s);
    }
  }
}

// The accepted counts can lie where the first count's own law is long
// negligible: here c1 >= 845 needs c0 far below its mode of 1,000, and the
// accepted mass peaks at c0 = 770, some 10 standard deviations out. A walk
// that stopped where Binomial(2000, 0.5) itself fades would lose almost all
// of it. The expected value is the trinomial summed over every accepted
// count vector in 30-digit arithmetic.
TEST(AcceptanceProbability, FindsAcceptedCountsFarFromTheMode) {
  const double p = acceptanceProbability({0.5, 0.25, 0.25, 0}, {{700, 1'245, 55, 0}, 400});
  EXPECT_NEAR(p, 1.1445880288195435132e-63, 1e-13 * 1.1445880288195435132e-63);
}

// The exact weight is the mean of the simulated one: the simulated weight is
// Binomial(S, P), so within 4 binomial standard errors sqrt(S P (1 - P)) of
// S P. A correct weight falls outside with probability about 6e-5 per case,
// so these fixed seeds are not a lucky pick; a wrong category law or a
// misplaced bound moves P by far more than 4 standard errors.
TEST(ExactWeight, AgreesWithSimulatedSurveys) {
  const Distribution near_the_data = {{16, 0.083}, {32, 0.006},  {64, 0.121},   {128, 0.322},
                                      {256, 0.011}, {512, 0.374}, {1024, 0.026}, {2048, 0.057}};
  const Distribution spread = {{16, 0.076}, {32, 0.072},  {64, 0.136},  {128, 0.134},
                               {256, 0.238}, {512, 0.231}, {1024, 0.06}, {2048, 0.053}};
  const Distribution one_bin = {{256, 1.0}};
  struct Case {
    const Distribution& d;
    Survey survey;
    std::int64_t n_surveys;
  };
  const Case cases[] = {
      {near_the_data, kBuiltInSurvey, 10'000},
      {spread, kBuiltInSurvey, 10'000},
      {spread, Survey{{14, 9, 4, 3}, 2}, 20'000},
      {one_bin, Survey{{14, 9, 4, 3}, 2}, 20'000},
      {near_the_data, Survey{{20, 6, 1, 0}, 2}, 20'000},  // bounds clamped at 0
  };
  std::uint64_t seed = 1;
  for (const Case& c : cases) {
    RandomSource r = seededRandomSource(seed, seed + 1);
    seed += 2;
    const double simulated = static_cast<double>(weighBySimulation(c.d, c.survey, c.n_surveys, r));
    const double exact = exactWeight(c.d, c.survey, c.n_surveys);
    const double p = exact / static_cast<double>(c.n_surveys);
    const double standard_error = std::sqrt(static_cast<double>(c.n_surveys) * p * (1 - p));
    EXPECT_GT(simulated, 20) << "too few acceptances to test anything: " << renderDistribution(c.d);
    EXPECT_NEAR(simulated, exact, 4 * standard_error) << renderDistribution(c.d);
  }
}

// 100,000 persons at the observed shares. The expected values are sums done
// in 40-digit arithmetic; binomial coefficients from lgamma, whose values
// near 1e6 carry an absolute error of 1e-10, would miss them by about 1e-10.
struct LargeSurvey : ::testing::Test {
  const Probabilities q{69.0 / 148, 46.0 / 148, 19.0 / 148, 14.0 / 148};
  static Survey withTolerance(std::int64_t tolerance) { return Survey{{46'622, 31'081, 12'838, 9'459}, tolerance}; }
};

TEST_F(LargeSurvey, MatchesHighPrecisionSums) {
  struct Row {
    std::int64_t tolerance;
    double expected;
  };
  const Row rows[] = {
      {0, 4.7863199869708522563e-8},  // the multinomial probability of the observed counts
      {3, 1.1051631702022731984e-5},
      {30, 0.0070091420579165796856},
  };
  for (const Row& row : rows) {
    EXPECT_NEAR(acceptanceProbability(q, withTolerance(row.tolerance)), row.expected, 1e-14 * row.expected)
        << row.tolerance;
  }
}

TEST_F(LargeSurvey, NearOneTheRejectedMassIsAccurate) {
  // At 1,000 the counts fall outside only some 6 standard deviations out;
  // the rejected mass, from the marginal tails less the overlap of the first
  // two categories, is 2.3433643520687649866e-10. The law does not depend on
  // the order of the categories: reversed, the bounds that reject are those
  // of the innermost binomial rather than the outermost.
  const double rejected = 2.3433643520687649866e-10;
  EXPECT_NEAR(1 - acceptanceProbability(q, withTolerance(1'000)), rejected, 1e-14);
  const Probabilities reversed_q{q[3], q[2], q[1], q[0]};
  const Survey reversed{{9'459, 12'838, 31'081, 46'622}, 1'000};
  EXPECT_NEAR(1 - acceptanceProbability(reversed_q, reversed), rejected, 1e-14);
}

TEST_F(LargeSurvey, GrowsWithTheToleranceUpToExactlyOne) {
  double previous = 0;
  for (std::int64_t tolerance : {0, 1, 3, 10, 30, 100, 300, 1'000, 3'000, 10'000, 50'000, 100'000}) {
    const double p = acceptanceProbability(q, withTolerance(tolerance));
    EXPECT_TRUE(std::isfinite(p)) << tolerance;
    EXPECT_GE(p, previous) << tolerance;
    EXPECT_LE(p, 1.0) << tolerance;
    previous = p;
  }
  // From 3,000 on, the rejected mass is below 1e-70: the sum is 1 to the last bit.
  EXPECT_EQ(acceptanceProbability(q, withTolerance(3'000)), 1.0);
}

// Surveys whose acceptance probability lies far below the smallest double:
// the probability itself rounds to 0, its logarithm is finite and matches
// the sum over every accepted count vector to about 1e-15 of its magnitude
// (a double's own rounding of a logarithm near -10,000).
TEST(AcceptanceProbability, LogIsFiniteAndAccurateFarBelowTheDoubles) {
  const Probabilities near_the_data = categoryProbabilities({{16, 0.4}, {128, 0.3}, {512, 0.3}});
  const Probabilities all_in_the_last_bin = categoryProbabilities({{2048, 1.0}});
  struct Case {
    Probabilities q;
    Survey survey;
  };
  const Case cases[] = {
      {{0.25, 0.25, 0.25, 0.25}, LargeSurvey::withTolerance(0)},
      {{0.9, 0.05, 0.03, 0.02}, LargeSurvey::withTolerance(3)},
      {near_the_data, {{20'000, 0, 0, 0}, 3}},
      {all_in_the_last_bin, {{20'000, 0, 0, 0}, 3}},
      {near_the_data, {{19'000, 900, 80, 20}, 3}},
      {all_in_the_last_bin, {{100'000, 0, 0, 0}, 0}},
      // A split of chance near 1e-300 whose sums start off its mode: their
      // first terms follow from each other by ratios of that size, whose
      // products must not leave the doubles on the way.
      {{0.5, 0.5, 1e-300, 1e-300}, {{4, 2, 4, 0}, 2}},
  };
  for (const Case& c : cases) {
    const double expected = static_cast<double>(logAcceptanceByEveryCountVector(c.q, c.survey));
    ASSERT_LT(expected, -709) << describe(c.q, c.survey);
    EXPECT_EQ(acceptanceProbability(c.q, c.survey), 0.0) << describe(c.q, c.survey);
    EXPECT_NEAR(logAcceptanceProbability(c.q, c.survey), expected, 1e-13 + 2e-15 * std::fabs(expected))
        << describe(c.q, c.survey);
  }
}

// Where the probability is a double, its logarithm is the log of the same
// sums: the two agree to the rounding of the logarithm.
TEST(AcceptanceProbability, LogAgreesWithTheProbabilityWhereBothAreDoubles) {
  const Probabilities q = categoryProbabilities({{32, 0.3}, {256, 0.4}, {1024, 0.3}});
  const Probabilities large_survey_q{69.0 / 148, 46.0 / 148, 19.0 / 148, 14.0 / 148};
  struct Case {
    Probabilities q;
    Survey survey;
  };
  for (const Case& c : {Case{q, kBuiltInSurvey}, Case{q, {{18, 12, 6, 4}, 0}}, Case{q, {{0, 0, 0, 0}, 2}},
                        Case{q, {{148, 0, 0, 0}, 0}}, Case{large_survey_q, LargeSurvey::withTolerance(3)}}) {
    const double p = acceptanceProbability(c.q, c.survey);
    ASSERT_GT(p, 0) << describe(c.q, c.survey);
    EXPECT_NEAR(logAcceptanceProbability(c.q, c.survey), std::log(p), 1e-15 * std::max(1.0, -std::log(p)))
        << describe(c.q, c.survey);
  }
  // No count vector within the bounds can occur: a category of mass 0.
  EXPECT_EQ(logAcceptanceProbability({0.5, 0.5, 0, 0}, {{5, 5, 1, 0}, 0}), -std::numeric_limits<double>::infinity());
}

TEST(AcceptanceProbability, DegenerateLawsAreExact) {
  struct Case {
    Probabilities q;
    Survey survey;
    double expected;
  };
  const Case cases[] = {
      {{1, 0, 0, 0}, {{100'000, 0, 0, 0}, 0}, 1.0},
      {{1, 0, 0, 0}, {{99'990, 10, 0, 0}, 3}, 0.0},
      {{1, 0, 0, 0}, {{99'990, 10, 0, 0}, 10}, 1.0},
      {{0, 0, 0, 1}, {{0, 0, 0, 100'000}, 0}, 1.0},
      {{0, 0, 0, 1}, {{0, 0, 1, 99'999}, 0}, 0.0},
      {{0, 1, 0, 0}, {{0, 148, 0, 0}, 3}, 1.0},
      // Two categories: a binomial probability, C(100000, 50000) / 2^100000.
      {{0.5, 0.5, 0, 0}, {{50'000, 50'000, 0, 0}, 0}, 0.0025231262141967398855},
      {{0, 0.5, 0, 0.5}, {{0, 50'000, 0, 50'000}, 0}, 0.0025231262141967398855},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(acceptanceProbability(c.q, c.survey), c.expected, 1e-14 * c.expected) << describe(c.q, c.survey);
  }
}

TEST(AcceptanceProbability, BoundsThatAdmitEverythingGiveExactlyOne) {
  const Probabilities qs[] = {
      categoryProbabilities({{16, 0.5}, {2048, 0.5}}), {1, 0, 0, 0}, {0.25, 0.25, 0.25, 0.25}, {1e-300, 0, 0, 1}};
  // Bounds that hold every count vector, and a survey of no one.
  const Survey surveys[] = {{{69, 46, 19, 14}, 148}, {{69, 46, 19, 14}, 1'000'000}, {{0, 0, 0, 0}, 5}};
  for (const Probabilities& q : qs) {
    for (const Survey& s : surveys) EXPECT_EQ(acceptanceProbability(q, s), 1.0) << describe(q, s);
  }
  // Within 60 of the data, the bounds cut only counts that this law reaches
  // with a chance below 1e-30.
  const Probabilities balanced = {69.0 / 148, 46.0 / 148, 19.0 / 148, 14.0 / 148};
  EXPECT_EQ(acceptanceProbability(balanced, {{69, 46, 19, 14}, 60}), 1.0);
}

TEST(AcceptanceProbability, StopsOnArgumentsOutsideItsDomain) {
  struct Case {
    Probabilities q;
    Survey survey;
    const char* message;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const char* bad_q = "panic: Category probabilities must be finite and non-negative\n";
  const Case cases[] = {
      {{0.5, -0.1, 0.3, 0.3}, kBuiltInSurvey, bad_q},
      {{0.5, nan, 0.3, 0.2}, kBuiltInSurvey, bad_q},
      {{inf, 0, 0, 0}, kBuiltInSurvey, bad_q},
      {{0, 0, 0, 0}, kBuiltInSurvey, "panic: Category probabilities must not all be 0\n"},
      {{0.25, 0.25, 0.25, 0.25}, {{69, 46, 19, 14}, -1}, "panic: Survey tolerance must be non-negative\n"},
      {{0.25, 0.25, 0.25, 0.25}, {{69, -46, 19, 14}, 3}, "panic: Survey counts must be non-negative\n"},
      {{1}, {{148}, 3, kBirthdayMatchChance, 1}, "panic: Survey categories must be from 2 to 8\n"},
      {{0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.3}, {{1, 1, 1, 1, 1, 1, 1, 3}, 3, kBirthdayMatchChance, 9},
       "panic: Survey categories must be from 2 to 8\n"},
  };
  for (const Case& c : cases) {
    const auto result = testing::runInChild([&] { acceptanceProbability(c.q, c.survey); });
    EXPECT_EQ(result.exit_status, kPanicExitStatus) << describe(c.q, c.survey);
    EXPECT_EQ(result.err, c.message) << describe(c.q, c.survey);
  }
}

}  // namespace
}  // namespace netsize
