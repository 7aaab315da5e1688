#include "posterior/predictive_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "model/exact_weight.h"
#include "model/prior.h"
#include "model/random.h"
#include "posterior/island_errors.h"

namespace netsize {
namespace {

using Probabilities = std::array<double, kMaxCategories>;

// Two bins whose category laws are exact in binary: with a match chance of
// 1/2, a person knowing 1 is in categories 0, 1, 2+ with 1/2, 1/2, 0, and
// one knowing 2 with 1/4, 1/2, 1/4.
constexpr Bins kTinyBins{{1, 2}, 2};
constexpr double kHalf = 0.5;

IntProbsWeights entry(double mass_of_1, double w) { return IntProbsWeights{{mass_of_1, 1 - mass_of_1}, w}; }

Survey tinySurvey(CategoryCounts observed, std::int64_t tolerance = 0) { return Survey{observed, tolerance, kHalf, 3}; }

Probabilities qOf(const IntProbsWeights& e, const Survey& s, const Bins& bins) {
  Distribution d;
  for (int b = 0; b < bins.count; ++b)
    d.push_back({bins.N[static_cast<std::size_t>(b)], e.IntProbs[static_cast<std::size_t>(b)]});
  return categoryProbabilities(d, s.match_chance, s.categories);
}

// The predictive p-value the long way: every count vector by nested
// recursion, each candidate's multinomial probability from log-gamma, and
// the vectors no likelier than the observed one (within a relative 1e-9)
// summed.
double enumeratedPValue(std::span<const IntProbsWeights> table, const Survey& s, const Bins& bins) {
  const auto categories = static_cast<std::size_t>(s.categories);
  const std::int64_t n = personsPerSurvey(s);
  std::vector<Probabilities> qs;
  std::vector<double> shares;
  double total = 0;
  for (const IntProbsWeights& e : table) {
    if (e.w > 0) {
      qs.push_back(qOf(e, s, bins));
      shares.push_back(e.w);
      total += e.w;
    }
  }
  const auto law = [&](const CategoryCounts& c) {
    double p = 0;
    for (std::size_t j = 0; j < qs.size(); ++j) {
      double log_term = std::lgamma(static_cast<double>(n) + 1);
      for (std::size_t k = 0; k < categories; ++k) {
        if (c[k] > 0)
          log_term += static_cast<double>(c[k]) * std::log(qs[j][k]) - std::lgamma(static_cast<double>(c[k]) + 1);
      }
      p += shares[j] / total * std::exp(log_term);
    }
    return p;
  };
  const double observed = law(s.observed);
  double below = 0;
  CategoryCounts c{};
  std::function<void(std::size_t, std::int64_t)> walk = [&](std::size_t k, std::int64_t left) {
    if (k + 1 == categories) {
      c[k] = left;
      const double p = law(c);
      if (p <= observed * (1 + 1e-9)) below += p;
      return;
    }
    for (std::int64_t v = 0; v <= left; ++v) {
      c[k] = v;
      walk(k + 1, left - v);
    }
  };
  walk(0, n);
  return below;
}

// One candidate, q = (1/4, 1/2, 1/4), six persons. A vector (a, b, c) has
// probability 6!/(a! b! c!) 2^b / 4096: the likeliest, 480/4096, are (1, 3,
// 2), (2, 3, 1) and (1, 4, 1), a three-way tie; the least likely, 1/4096,
// (6, 0, 0) and (0, 0, 6).
TEST(PredictiveCheck, OneCandidateAgainstHandEnumeration) {
  const std::vector<IntProbsWeights> table = {entry(0, 3)};
  struct Case {
    CategoryCounts observed;
    double p_value;
    const char* why;
  };
  for (const Case& c : {
           Case{{1, 4, 1}, 1.0, "tied at the mode: every vector counts (0.6484375 if ties were left out)"},
           Case{{2, 3, 1}, 1.0, "the other side of the same tie"},
           Case{{3, 0, 3}, 88.0 / 4096, "the 7 vectors with b = 0 (64/4096) and (0, 1, 5), (5, 1, 0) (24/4096)"},
           Case{{6, 0, 0}, 2.0 / 4096, "least likely, tied with (0, 0, 6)"},
       }) {
    const Survey s = tinySurvey(c.observed);
    const PredictiveCheck check = posteriorPredictiveCheck(table, s, kTinyBins, 1);
    EXPECT_NEAR(check.p_value, c.p_value, 1e-14 * c.p_value) << c.why;
    EXPECT_FALSE(check.simulated);
    EXPECT_EQ(check.count_vectors, 28);  // C(8, 2)
    EXPECT_EQ(check.candidates_used, 1);
    // One candidate is one batch with a weight: no spread to tell an error by.
    EXPECT_TRUE(std::isnan(check.p_value_se));
  }
  // At tolerance 0 the acceptance probability is the observed vector's own.
  EXPECT_DOUBLE_EQ(posteriorPredictiveCheck(table, tinySurvey({1, 4, 1}), kTinyBins, 1).acceptance_probability,
                   480.0 / 4096);
}

// Mixtures of candidates, one of which never puts anyone in the last
// category, against the long way; the entry of weight 0 has no masses at
// all, which acceptanceProbability would refuse were it not skipped. In the
// two-category cases the candidates are nearly opposite (q_0 about 0.99 and
// 0.01): for the vectors between them, each candidate's term is too small
// beside the largest q's powers, the tables' scale, and they take the direct
// sum of exponentials.
TEST(PredictiveCheck, MixturesAgainstEnumerationAndTheWeightedMeanOfAcceptance) {
  const std::vector<IntProbsWeights> three = {entry(1, 3), IntProbsWeights{}, entry(0.25, 1), entry(0, 2)};
  const std::vector<IntProbsWeights> ends = {entry(1, 3), IntProbsWeights{}, entry(0, 3)};
  struct Case {
    Survey survey;
    Bins bins;
    const std::vector<IntProbsWeights>& table;
  };
  const Bins opposite{{1, 458}, 2};
  for (const Case& c :
       {Case{tinySurvey({1, 4, 1}, 1), kTinyBins, three}, Case{tinySurvey({3, 3, 0}, 0), kTinyBins, three},
        Case{tinySurvey({0, 1, 5}, 1), kTinyBins, three}, Case{tinySurvey({2, 1, 3}, 2), kTinyBins, three},
        Case{Survey{{4, 7, 5, 4}, 2, 1.0 / 3, 4}, Bins{{3, 6}, 2}, three},
        Case{Survey{{100, 100}, 0, 0.01, 2}, opposite, ends}, Case{Survey{{150, 50}, 3, 0.01, 2}, opposite, ends}}) {
    const Survey& s = c.survey;
    const PredictiveCheck check = posteriorPredictiveCheck(c.table, s, c.bins, 2);
    const double expected_p = enumeratedPValue(c.table, s, c.bins);
    EXPECT_NEAR(check.p_value, expected_p, 1e-10 * expected_p) << s.observed[0] << ' ' << s.observed[1];
    EXPECT_GT(expected_p, 0);
    double weighted = 0;
    for (const IntProbsWeights& e : c.table) {
      if (e.w > 0) weighted += e.w * acceptanceProbability(qOf(e, s, c.bins), s);
    }
    EXPECT_DOUBLE_EQ(check.acceptance_probability, weighted / 6);
    EXPECT_EQ(check.candidates_used, static_cast<std::int64_t>(c.table.size()) - 1);
  }
  // One candidate: its own acceptance probability, whatever its weight.
  const Survey s = tinySurvey({1, 4, 1}, 1);
  const std::vector<IntProbsWeights> one = {entry(0.25, 0.3)};
  EXPECT_DOUBLE_EQ(posteriorPredictiveCheck(one, s, kTinyBins, 1).acceptance_probability,
                   acceptanceProbability(qOf(one[0], s, kTinyBins), s));
}

// Counts in a category no candidate produces: the observed vector has
// probability 0, and so has everything no likelier.
TEST(PredictiveCheck, ImpossibleObservedCountsHaveNoMass) {
  const std::vector<IntProbsWeights> table = {entry(1, 1)};  // q = (1/2, 1/2, 0)
  const PredictiveCheck check = posteriorPredictiveCheck(table, tinySurvey({2, 2, 2}), kTinyBins, 1);
  EXPECT_EQ(check.p_value, 0);
  EXPECT_EQ(check.acceptance_probability, 0);
}

TEST(PredictiveCheck, NoWeightNoFigures) {
  const std::vector<IntProbsWeights> table = {IntProbsWeights{}, IntProbsWeights{}};
  for (std::span<const IntProbsWeights> t :
       {std::span<const IntProbsWeights>(table), std::span<const IntProbsWeights>()}) {
    const PredictiveCheck check = posteriorPredictiveCheck(t, tinySurvey({1, 4, 1}), kTinyBins, 1);
    EXPECT_TRUE(std::isnan(check.acceptance_probability));
    EXPECT_TRUE(std::isnan(check.p_value));
    EXPECT_EQ(check.candidates_used, 0);
  }
}

// Weights 1, 2, 1, 4 resampled to 3 picks at 4/3, 4 and 20/3 of the
// cumulative 1, 3, 4, 8: the second entry once and the fourth twice (a pick
// on a boundary, 4, goes to the entry after it), never the first or third.
// The law is then that of the table {second w 1, fourth w 2}, bit for bit;
// the acceptance probability still weighs all four.
TEST(PredictiveCheck, SystematicResamplingOfManyCandidates) {
  const std::vector<IntProbsWeights> table = {entry(1, 1), entry(0.5, 2), entry(0.75, 1), entry(0, 4)};
  const std::vector<IntProbsWeights> picked = {entry(0.5, 1), entry(0, 2)};
  const Survey s = tinySurvey({3, 0, 3}, 1);
  PredictiveCheckLimits three;
  three.max_candidates = 3;
  const PredictiveCheck check = posteriorPredictiveCheck(table, s, kTinyBins, 1, three);
  const PredictiveCheck all = posteriorPredictiveCheck(table, s, kTinyBins, 1);
  EXPECT_EQ(check.candidates_used, 3);
  EXPECT_EQ(check.distinct_candidates, 2);
  EXPECT_EQ(check.p_value, posteriorPredictiveCheck(picked, s, kTinyBins, 1).p_value);
  EXPECT_NE(check.p_value, all.p_value);
  EXPECT_EQ(check.acceptance_probability, all.acceptance_probability);
  EXPECT_EQ(all.candidates_used, 4);
}

// The p-value's error is the delete-a-block jackknife's: the p-value of the
// law without one block's candidates at a time, p_b, gives
// t_{B-1}/z sqrt((B - 1) / B sum (p_b - mean p_b)^2). Checked against the
// long way's p-values of the tables with each block removed; a block
// without weight is no block, and a table of one candidate repeated has no
// spread at all.
TEST(PredictiveCheck, PValueErrorIsTheDeleteABlockJackknifes) {
  const std::vector<IntProbsWeights> tiny = {entry(1, 1),   entry(0.5, 2), entry(0.25, 3), entry(0.9, 0),
                                             entry(0.6, 0), entry(0.1, 1), entry(0.75, 2), entry(0, 1),
                                             entry(0.3, 4)};
  // Nearly opposite candidates (see the mixtures above): between them the
  // laws without a block take the direct sum of exponentials.
  const std::vector<IntProbsWeights> opposite = {entry(1, 3), entry(0, 1), entry(1, 1), entry(0, 2), entry(0.5, 1)};
  struct Case {
    const std::vector<IntProbsWeights>& table;
    Survey survey;
    Bins bins;
    std::vector<std::int64_t> starts;
    std::vector<std::pair<std::size_t, std::size_t>> blocks;  // those with a weight
  };
  for (const Case& c : {// {3, 4} has no weight: three blocks.
                        Case{tiny, tinySurvey({3, 1, 2}, 1), kTinyBins, {0, 3, 5, 8}, {{0, 3}, {5, 8}, {8, 9}}},
                        Case{opposite, Survey{{100, 100}, 0, 0.01, 2}, Bins{{1, 458}, 2}, {0, 2, 4}, {{0, 2}, {2, 4}, {4, 5}}}}) {
    const auto without = [&](std::pair<std::size_t, std::size_t> block) {
      std::vector<IntProbsWeights> rest = c.table;
      for (std::size_t i = block.first; i < block.second; ++i) rest[i].w = 0;
      return enumeratedPValue(rest, c.survey, c.bins);
    };
    std::vector<double> p;
    for (const auto& block : c.blocks) p.push_back(without(block));
    const double mean = (p[0] + p[1] + p[2]) / 3;
    double squares = 0;
    for (double v : p) squares += (v - mean) * (v - mean);
    const double t2_over_z = 4.302652729749464 / 1.959963984540054;
    const PredictiveCheck check = posteriorPredictiveCheck(c.table, c.survey, c.bins, 1, {}, 0, c.starts);
    EXPECT_EQ(check.batches, 3);
    EXPECT_NEAR(check.p_value, enumeratedPValue(c.table, c.survey, c.bins), 1e-10 * check.p_value);
    EXPECT_GT(check.p_value_se, 0.001);
    EXPECT_NEAR(check.p_value_se, t2_over_z * std::sqrt(2.0 / 3 * squares), 1e-10 * check.p_value_se);
  }
  const Survey s = tinySurvey({3, 1, 2}, 1);

  // With picks, a block's are left out, each weighing its times picked:
  // 0.5 once from the first block, 0 twice from the second.
  const std::vector<IntProbsWeights> many = {entry(1, 1), entry(0.5, 2), entry(0.75, 1), entry(0, 4)};
  PredictiveCheckLimits three;
  three.max_candidates = 3;
  const std::vector<std::int64_t> halves = {0, 2};
  const PredictiveCheck picked = posteriorPredictiveCheck(many, s, kTinyBins, 1, three, 0, halves);
  const double without_first = enumeratedPValue(std::vector{entry(0, 2)}, s, kTinyBins);
  const double without_second = enumeratedPValue(std::vector{entry(0.5, 1)}, s, kTinyBins);
  const double t1_over_z = 12.706204736174705 / 1.959963984540054;
  EXPECT_EQ(picked.batches, 2);
  EXPECT_NEAR(picked.p_value_se, t1_over_z * std::fabs(without_first - without_second) / 2, 1e-12);

  const std::vector<IntProbsWeights> same(60, entry(0.3, 2));
  const PredictiveCheck repeated = posteriorPredictiveCheck(same, s, kTinyBins, 1);
  EXPECT_EQ(repeated.batches, kPredictiveBatches);
  EXPECT_NEAR(repeated.p_value_se, 0, 1e-15);
}

TEST(PredictiveCheck, ExactWeightsGiveTheirAcceptanceProbabilitiesWithoutRecomputing) {
  // A table weighed as exact weights of 1000 surveys: the check reads each
  // entry's acceptance probability off its weight.
  const Survey s = tinySurvey({3, 2, 1}, 1);
  std::vector<IntProbsWeights> table = {entry(1, 1), entry(0.5, 1), entry(0.75, 1), entry(0.2, 1)};
  for (IntProbsWeights& e : table) {
    Distribution d;
    for (std::size_t b = 0; b < 2; ++b) d.push_back(IntProb{kTinyBins.N[b], e.IntProbs[b]});
    e.w = 1000 * acceptanceProbability(categoryProbabilities(d, s.match_chance, s.categories), s);
  }
  const PredictiveCheck computed = posteriorPredictiveCheck(table, s, kTinyBins, 1);
  const PredictiveCheck read = posteriorPredictiveCheck(table, s, kTinyBins, 1, {}, 1000);
  EXPECT_NEAR(read.acceptance_probability, computed.acceptance_probability, 1e-15);
  EXPECT_EQ(read.p_value, computed.p_value);
  EXPECT_EQ(read.candidates_used, computed.candidates_used);
}

// A prior-like table over the built-in bins, with whole-number weights.
std::vector<IntProbsWeights> priorTable(std::size_t entries, std::uint64_t seed) {
  RandomSource r = seededRandomSource(seed, 1);
  std::vector<IntProbsWeights> table(entries);
  for (IntProbsWeights& e : table) {
    e.IntProbs = binMassesOf(generatePeopleKnownDistribution(r));
    e.w = std::floor(nextUniform(r) * 4);  // a quarter of them 0
    if (e.w == 0) e.IntProbs = {};
  }
  return table;
}

// The simulated p-value against the summed one, on surveys made to take the
// simulation by a low limit on the vectors: within four of its standard
// errors (about one chance in 16,000 per case of failing for an unbiased
// estimate; with the fixed stream the outcome never changes), and the cases'
// exact p-values between 0.05 and 0.95, so the error is not vanishing. Two
// categories of 2000 persons walk the binomial far from its mode.
TEST(PredictiveCheck, SimulatedPValueAgreesWithTheSumWithinItsError) {
  const std::vector<IntProbsWeights> table = {entry(1, 1), entry(0.3, 2), entry(0, 1)};
  struct Case {
    Survey survey;
    Bins bins;
  };
  const Bins bins_60_100{{60, 100}, 2};
  const Bins bins_3_6{{3, 6}, 2};
  for (const Case& c :
       {Case{tinySurvey({8, 8, 4}), kTinyBins}, Case{tinySurvey({4, 12, 4}), kTinyBins},
        Case{Survey{{1250, 750}, 0, 1.0 / 200, 2}, bins_60_100},
        Case{Survey{{1320, 680}, 0, 1.0 / 200, 2}, bins_60_100}, Case{Survey{{9, 10, 6, 5}, 0, 1.0 / 3, 4}, bins_3_6},
        Case{Survey{{8, 12, 7, 3}, 0, 1.0 / 3, 4}, bins_3_6}}) {
    PredictiveCheckLimits forced;
    forced.max_count_vectors = 100;
    forced.simulated_surveys = 20'000;
    const PredictiveCheck simulated = posteriorPredictiveCheck(table, c.survey, c.bins, 3, forced);
    const PredictiveCheck summed = posteriorPredictiveCheck(table, c.survey, c.bins, 3);
    ASSERT_TRUE(simulated.simulated);
    ASSERT_FALSE(summed.simulated);
    EXPECT_EQ(simulated.simulated_surveys, 20'000);
    EXPECT_GT(summed.p_value, 0.05);
    EXPECT_LT(summed.p_value, 0.95);
    EXPECT_NEAR(simulated.p_value, summed.p_value, 4 * simulated.p_value_se) << c.survey.observed[0];
    EXPECT_NEAR(simulated.p_value_se, std::sqrt(summed.p_value * (1 - summed.p_value) / 20'000), 1e-3);
    EXPECT_EQ(simulated.acceptance_probability, summed.acceptance_probability);
  }
}

// The summed p-value and its jackknife error the straightforward way, to
// the bit: the same picks, tables and fallback as the check, but each law
// (the whole one, then each leave-one-block-out one) worked out on its own
// for every vector, every candidate's product from its K table entries,
// with no state kept between vectors.
struct StraightforwardPValue {
  double p_value;
  double p_value_se;
  std::int64_t batches;
};

StraightforwardPValue straightforwardPValue(std::span<const IntProbsWeights> table, const Survey& s, const Bins& bins,
                                            const PredictiveCheckLimits& limits,
                                            std::span<const std::int64_t> batch_starts) {
  const auto categories = static_cast<std::size_t>(s.categories);
  const std::int64_t n = personsPerSurvey(s);
  const auto counts = static_cast<std::size_t>(n) + 1;
  // The positive entries, and picks of them by systematic resampling.
  std::vector<std::size_t> positive;
  double total = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].w > 0) {
      positive.push_back(i);
      total += table[i].w;
    }
  }
  std::vector<std::size_t> picked;  // indices into positive
  std::vector<double> shares;
  const auto m_total = static_cast<double>(limits.max_candidates);
  if (static_cast<std::int64_t>(positive.size()) <= limits.max_candidates) {
    for (std::size_t i = 0; i < positive.size(); ++i) {
      picked.push_back(i);
      shares.push_back(table[positive[i]].w / total);
    }
  } else {
    std::size_t i = 0;
    double cumulative = table[positive[0]].w;
    for (std::int64_t m = 0; m < limits.max_candidates; ++m) {
      const double point = (static_cast<double>(m) + 0.5) / m_total * total;
      while (cumulative <= point && i + 1 < positive.size()) cumulative += table[positive[++i]].w;
      if (!picked.empty() && picked.back() == i) {
        shares.back() += 1;
      } else {
        picked.push_back(i);
        shares.push_back(1);
      }
    }
    for (double& share : shares) share /= m_total;
  }
  const std::size_t candidates = picked.size();
  std::vector<std::vector<double>> log_q(categories, std::vector<double>(candidates));
  std::vector<double> log_reference(categories, -std::numeric_limits<double>::infinity());
  for (std::size_t j = 0; j < candidates; ++j) {
    const Probabilities q = qOf(table[positive[picked[j]]], s, bins);
    double sum = 0;
    for (std::size_t k = 0; k < categories; ++k) sum += q[k];
    for (std::size_t k = 0; k < categories; ++k) {
      log_q[k][j] = std::log(q[k] / sum);
      log_reference[k] = std::max(log_reference[k], log_q[k][j]);
    }
  }
  std::vector<double> log_factorial(counts);
  for (std::size_t c = 0; c < counts; ++c) log_factorial[c] = logGamma(static_cast<double>(c) + 1);
  // The tables' entries e_jk(c), or none when they would be too large.
  const bool tables = counts <= static_cast<std::size_t>(limits.max_product_table) / categories / candidates;
  const double smallest = std::ldexp(1.0, -1000 / s.categories);
  const double smallest_sum = std::ldexp(static_cast<double>(candidates) * smallest, 60);
  const auto entry_of = [&](std::size_t k, std::int64_t c, std::size_t j) {
    const double e = c == 0 ? 1.0 : std::exp(static_cast<double>(c) * (log_q[k][j] - log_reference[k]));
    return e < smallest ? 0.0 : e;
  };
  // A range of candidates' terms in eight lanes, j - from = i mod 8 in lane i.
  const auto laned = [](const std::vector<double>& terms, std::size_t from, std::size_t to) {
    std::array<double, 8> lanes{};
    for (std::size_t j = from; j < to; ++j) lanes[(j - from) % 8] += terms[j];
    return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
  };
  // out[b] = the sum of every block's but b's, before b's then after.
  const auto leave_out_sums = [](const std::vector<double>& sums) {
    std::vector<double> out(sums.size());
    double before = 0;
    for (std::size_t b = 0; b < sums.size(); ++b) {
      out[b] = before;
      before += sums[b];
    }
    double after = 0;
    for (std::size_t b = sums.size(); b-- > 0;) {
      out[b] += after;
      after += sums[b];
    }
    return out;
  };
  // The logs, less log n!, of counts c under the whole law (first = {0,
  // candidates}) or the leave-out laws of blocks first[b]..first[b + 1].
  const auto logs_of = [&](const CategoryCounts& c, const std::vector<std::size_t>& first, bool whole) {
    const std::size_t blocks = whole ? 1 : first.size() - 1;
    const double minus_infinity = -std::numeric_limits<double>::infinity();
    double log_coefficient = 0;
    for (std::size_t k = 0; k < categories; ++k) log_coefficient -= log_factorial[static_cast<std::size_t>(c[k])];
    double log_base = 0;
    for (std::size_t k = 0; k < categories; ++k) {
      if (c[k] == 0) continue;
      if (tables && log_reference[k] == minus_infinity) return std::vector<double>(blocks, minus_infinity);
      log_base += static_cast<double>(c[k]) * log_reference[k];
    }
    if (tables) {
      std::vector<double> terms(candidates);
      for (std::size_t j = 0; j < candidates; ++j) {
        double leading = shares[j];
        for (std::size_t k = 0; k + 2 < categories; ++k) leading *= entry_of(k, c[k], j);
        terms[j] = leading * (entry_of(categories - 2, c[categories - 2], j) *
                              entry_of(categories - 1, c[categories - 1], j));
      }
      std::vector<double> sums;
      if (whole) {
        sums = {laned(terms, 0, candidates)};
      } else {
        std::vector<double> block_sums;
        for (std::size_t b = 0; b < blocks; ++b) block_sums.push_back(laned(terms, first[b], first[b + 1]));
        sums = leave_out_sums(block_sums);
      }
      if (*std::min_element(sums.begin(), sums.end()) >= smallest_sum) {
        for (double& v : sums) v = log_coefficient + log_base + std::log(v);
        return sums;
      }
    }
    std::vector<double> l(candidates);
    double largest = minus_infinity;
    for (std::size_t j = 0; j < candidates; ++j) {
      l[j] = std::log(shares[j]);
      for (std::size_t k = 0; k < categories; ++k) {
        if (c[k] > 0) l[j] += static_cast<double>(c[k]) * log_q[k][j];
      }
      largest = std::max(largest, l[j]);
    }
    if (largest == minus_infinity) return std::vector<double>(blocks, minus_infinity);
    std::vector<double> block_sums;
    for (std::size_t b = 0; b < blocks; ++b) {
      double sum = 0;
      for (std::size_t j = whole ? 0 : first[b]; j < (whole ? candidates : first[b + 1]); ++j) {
        if (l[j] - largest > -746) sum += std::exp(l[j] - largest);
      }
      block_sums.push_back(sum);
    }
    if (whole) return std::vector<double>{log_coefficient + (largest + std::log(block_sums[0]))};
    std::vector<double> sums = leave_out_sums(block_sums);
    for (double& v : sums) v = log_coefficient + largest + std::log(v);
    return sums;
  };
  // A law's p-value: its mass below the observed counts' over its mass,
  // each summed in tasks of 4096 vectors in lexicographic order, the tasks'
  // sums added in order.
  const double tie = std::max(1e-12, 8 * std::numeric_limits<double>::epsilon() * log_factorial.back());
  const auto p_values = [&](const std::vector<std::size_t>& first, bool whole) {
    const std::vector<double> thresholds = logs_of(s.observed, first, whole);
    const std::size_t laws = thresholds.size();
    std::vector<double> all(laws), below(laws), task_all(laws), task_below(laws);
    std::int64_t rank = 0;
    CategoryCounts c{};
    std::function<void(std::size_t, std::int64_t)> walk = [&](std::size_t k, std::int64_t left) {
      if (k + 1 < categories) {
        for (std::int64_t v = 0; v <= left; ++v) {
          c[k] = v;
          walk(k + 1, left - v);
        }
        return;
      }
      c[k] = left;
      const std::vector<double> logs = logs_of(c, first, whole);
      for (std::size_t b = 0; b < laws; ++b) {
        const double p = std::exp(log_factorial.back() + logs[b]);
        task_all[b] += p;
        if (logs[b] <= thresholds[b] + tie) task_below[b] += p;
      }
      if (++rank % 4096 == 0) {
        for (std::size_t b = 0; b < laws; ++b) {
          all[b] += std::exchange(task_all[b], 0);
          below[b] += std::exchange(task_below[b], 0);
        }
      }
    };
    walk(0, n);
    std::vector<double> p(laws);
    for (std::size_t b = 0; b < laws; ++b) p[b] = (below[b] + task_below[b]) / (all[b] + task_all[b]);
    return p;
  };
  // The blocks with a weight, and the picks of each.
  std::vector<std::size_t> starts;
  if (batch_starts.empty()) {
    for (std::size_t b = 0; b < 20; ++b) starts.push_back(b * table.size() / 20);
  } else {
    starts.assign(batch_starts.begin(), batch_starts.end());
  }
  starts.push_back(table.size());
  std::vector<std::size_t> first{0};
  for (std::size_t b = 0; b + 1 < starts.size(); ++b) {
    const auto positive_before = [&](std::size_t i) {
      return static_cast<std::size_t>(std::lower_bound(positive.begin(), positive.end(), i) - positive.begin());
    };
    if (positive_before(starts[b]) == positive_before(starts[b + 1])) continue;
    std::size_t end = first.back();
    while (end < candidates && picked[end] < positive_before(starts[b + 1])) ++end;
    first.push_back(end);
  }
  first.back() = candidates;
  StraightforwardPValue result{p_values({0, candidates}, true)[0], std::numeric_limits<double>::quiet_NaN(),
                               static_cast<std::int64_t>(first.size() - 1)};
  if (result.batches >= 2) {
    const std::vector<double> leave_out = p_values(first, false);
    const auto count = static_cast<double>(leave_out.size());
    double mean = 0;
    for (double p : leave_out) mean += p;
    mean /= count;
    double squares = 0;
    for (double p : leave_out) squares += (p - mean) * (p - mean);
    result.p_value_se = islandsErrorScale(leave_out.size()) * std::sqrt((count - 1) / count * squares);
  }
  return result;
}

// The summed p-value and its error to the bit against the straightforward
// way, on surveys of 3 to 5 categories (and 2 too large for the tables),
// with and without exact weights, resampled picks and a sampler's batches,
// the tables forced off by their limit, on 1 and 5 threads.
TEST(PredictiveCheck, SummedPValueAndErrorAreTheStraightforwardWaysBits) {
  const std::vector<IntProbsWeights> prior_like = priorTable(300, 5);
  const std::vector<IntProbsWeights> many = priorTable(1400, 8);
  // Nearly opposite candidates (see the mixtures above): between them the
  // laws without the middle one, or all of them without it, take the sum
  // of exponentials.
  const std::vector<IntProbsWeights> opposite = {entry(1, 3), entry(0, 1), entry(1, 1), entry(0, 2), entry(0.5, 1)};
  const std::vector<IntProbsWeights> ends = {entry(1, 3), IntProbsWeights{}, entry(0, 3)};
  const std::vector<std::int64_t> islands = {0, 70, 71, 150, 240};
  // Longer than three of the chunks the picks are found in side by side,
  // the second chunk without a weight: the picks resume the running sum
  // across it.
  std::vector<IntProbsWeights> chunks = priorTable(110'000, 9);
  std::fill(chunks.begin() + 32'768, chunks.begin() + 65'536, IntProbsWeights{});
  struct Case {
    const char* name;
    const std::vector<IntProbsWeights>& table;
    Survey survey;
    Bins bins;
    std::int64_t max_candidates;
    std::int64_t max_product_table;
    std::int64_t exact_weight_surveys;
    std::vector<std::int64_t> batch_starts;
  };
  constexpr std::int64_t kTables = std::int64_t{8} << 20;
  for (const Case& c : {
           Case{"3 categories", prior_like, Survey{{69, 46, 33}, 3, kBirthdayMatchChance, 3}, kBuiltInBins, 1000,
                kTables, 0, {}},
           Case{"4 categories, exact weights, resampled", prior_like, Survey{{20, 14, 6, 5}, 2, kBirthdayMatchChance, 4},
                kBuiltInBins, 60, kTables, 10'000, {}},
           Case{"5 categories, batches", prior_like, Survey{{9, 7, 4, 3, 2}, 1, kBirthdayMatchChance, 5}, kBuiltInBins,
                1000, kTables, 0, islands},
           Case{"4 categories, direct", prior_like, Survey{{20, 14, 6, 5}, 2, kBirthdayMatchChance, 4}, kBuiltInBins,
                60, 100, 0, islands},
           Case{"opposite candidates", opposite, Survey{{100, 100}, 0, 0.01, 2}, Bins{{1, 458}, 2}, 1000, kTables, 0,
                {0, 2, 4}},
           Case{"opposite ends: the whole law the direct way", ends, Survey{{100, 100}, 0, 0.01, 2}, Bins{{1, 458}, 2},
                1000, kTables, 0, {}},
           Case{"picks from several chunks", chunks, Survey{{9, 7, 4}, 1, kBirthdayMatchChance, 3}, kBuiltInBins, 50,
                kTables, 0, {}},
           Case{"2 categories too large for the tables", many, Survey{{6000, 4000}, 0, kBirthdayMatchChance / 4, 2},
                kBuiltInBins, 1000, kTables, 0, {}},
       }) {
    PredictiveCheckLimits limits;
    limits.max_candidates = c.max_candidates;
    limits.max_product_table = c.max_product_table;
    const StraightforwardPValue expected = straightforwardPValue(c.table, c.survey, c.bins, limits, c.batch_starts);
    const PredictiveCheck one =
        posteriorPredictiveCheck(c.table, c.survey, c.bins, 1, limits, c.exact_weight_surveys, c.batch_starts);
    const PredictiveCheck five =
        posteriorPredictiveCheck(c.table, c.survey, c.bins, 5, limits, c.exact_weight_surveys, c.batch_starts);
    for (const PredictiveCheck& check : {one, five}) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(check.p_value), std::bit_cast<std::uint64_t>(expected.p_value)) << c.name;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(check.p_value_se), std::bit_cast<std::uint64_t>(expected.p_value_se))
          << c.name;
      EXPECT_EQ(check.batches, expected.batches) << c.name;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(check.acceptance_probability),
                std::bit_cast<std::uint64_t>(one.acceptance_probability))
          << c.name;
    }
    EXPECT_GT(expected.p_value, 0) << c.name;
    EXPECT_GT(expected.p_value_se, 0) << c.name;
  }
}

// More entries, vectors and surveys than one task of each holds: the same
// bits on 1 and 4 threads, summed and simulated.
TEST(PredictiveCheck, SameResultOnAnyThreads) {
  const std::vector<IntProbsWeights> table = priorTable(2500, 11);
  const Survey s{{69, 46, 33}, 3, kBirthdayMatchChance, 3};  // C(150, 2) = 11,175 vectors
  PredictiveCheckLimits summed;
  summed.max_candidates = 40;
  PredictiveCheckLimits simulated = summed;
  simulated.max_count_vectors = 1000;
  simulated.simulated_surveys = 5000;
  for (const PredictiveCheckLimits& limits : {summed, simulated}) {
    const PredictiveCheck one = posteriorPredictiveCheck(table, s, kBuiltInBins, 1, limits);
    const PredictiveCheck four = posteriorPredictiveCheck(table, s, kBuiltInBins, 4, limits);
    EXPECT_EQ(one.simulated, limits.max_count_vectors == 1000);
    EXPECT_EQ(one.candidates_used, 40);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(one.acceptance_probability),
              std::bit_cast<std::uint64_t>(four.acceptance_probability));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(one.p_value), std::bit_cast<std::uint64_t>(four.p_value));
    EXPECT_EQ(one.p_value_se, four.p_value_se);
    EXPECT_EQ(one.distinct_candidates, four.distinct_candidates);
    EXPECT_GT(one.p_value, 0);
    EXPECT_LT(one.p_value, 1);
  }
}

}  // namespace
}  // namespace netsize
