#include "scaleup/scaleup_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>

#include "scaleup/scaleup_classic.h"
#include "scaleup/scaleup_estimate.h"

namespace netsize {
namespace {

// Binomial chances by counting: n choose y as a running product.
double chanceOf(std::int64_t y, std::int64_t n, double p) {
  if (y < 0 || y > n) return 0;
  double choose = 1;
  for (std::int64_t j = 1; j <= y; ++j) choose = choose * static_cast<double>(n - y + j) / static_cast<double>(j);
  return choose * std::pow(p, static_cast<double>(y)) * std::pow(1 - p, static_cast<double>(n - y));
}

double chanceAtLeast(std::int64_t y, std::int64_t n, double p) {
  // Far past y the terms no longer count (and their factors would overflow).
  double sum = 0;
  for (std::int64_t k = y; k <= std::min(n, y + 60); ++k) sum += chanceOf(k, n, p);
  return sum;
}

ScaleUpSurvey tinySurvey(bool second_hidden) {
  ScaleUpSurvey s;
  s.population = 100;
  s.known = {{"a", 10}};
  if (second_hidden) {
    s.hidden = {"h"};
  } else {
    s.known.push_back({"b", 30});
  }
  s.top_code = 3;
  s.ids = {"1", "2", "3"};
  // The second respondent did not answer a; the first answered 4 to b,
  // which is "3 or more" when b is known (a hidden group's answer is used as given).
  s.answers = {1, 4, kMissingAnswer, 2, 0, 1};
  s.missing = {1, 0};
  return s;
}

// Every assignment of degrees to the three respondents, each answer's
// chance by counting.
double bruteForceLikelihood(const ScaleUpSurvey& s, const std::vector<std::int64_t>& grid,
                            const std::vector<double>& masses, double hidden_size) {
  double total = 0;
  for (std::size_t a = 0; a < grid.size(); ++a) {
    for (std::size_t b = 0; b < grid.size(); ++b) {
      for (std::size_t c = 0; c < grid.size(); ++c) {
        const std::size_t choice[3] = {a, b, c};
        double product = 1;
        for (std::size_t i = 0; i < 3; ++i) {
          const std::int64_t d = grid[choice[i]];
          product *= masses[choice[i]];
          for (std::size_t q = 0; q < 2; ++q) {
            const std::int64_t y = s.answer(i, q);
            if (y == kMissingAnswer) continue;
            const bool hidden = q >= s.known.size();
            const double p = hidden ? hidden_size / 100.0 : static_cast<double>(s.known[q].size) / 100.0;
            product *= !hidden && y >= 3 ? chanceAtLeast(3, d, p) : chanceOf(y, d, p);
          }
        }
        total += product;
      }
    }
  }
  return total;
}

TEST(ScaleUpLikelihood, MatchesEnumerationOfATinyTable) {
  const std::vector<std::int64_t> grid = {2, 5, 9};
  const std::vector<double> masses = {0.2, 0.5, 0.3};
  for (const bool second_hidden : {false, true}) {
    SCOPED_TRACE(second_hidden ? "second question hidden" : "both known, one top-coded");
    const ScaleUpSurvey s = tinySurvey(second_hidden);
    ScaleUpCandidate c;
    for (double m : masses) c.log_mass.push_back(std::log(m) + 7);  // any common constant
    if (second_hidden) c.hidden_size = {20};
    const double expected = std::log(bruteForceLikelihood(s, grid, masses, 20));
    const ScaleUpModel model = buildScaleUpModel(s, DegreeGrid{grid});
    EXPECT_NEAR(scaleUpLogLikelihood(model, c), expected, 1e-12 * std::fabs(expected));
    EXPECT_NEAR(scaleUpLogLikelihoodReference(s, DegreeGrid{grid}, c), expected, 1e-12 * std::fabs(expected));
  }
}

// The same enumeration with answers recorded as ranges of 0,1-2,3+: a
// range's chance is the sum of its counts' chances, for a known group and
// for a hidden one, beside a plain count and a missing answer.
TEST(ScaleUpLikelihood, RangedAnswersMatchEnumeration) {
  const std::vector<std::int64_t> grid = {2, 5, 9};
  const std::vector<double> masses = {0.2, 0.5, 0.3};
  const double hidden_size = 20;
  ScaleUpSurvey s;
  s.population = 100;
  s.known = {{"a", 10}, {"b", 30}};
  s.hidden = {"h"};
  s.ids = {"1", "2", "3"};
  std::string reason;
  const RangeRule rule = parseRangeRule("0,1-2,3+", reason);
  s.ranges = {{}, rule, rule};
  // Counts in a; range positions in b and h.
  s.answers = {1, 1, 2, kMissingAnswer, 2, 1, 0, 0, kMissingAnswer};
  s.missing = {1, 0, 1};
  const auto rangeChance = [&](std::size_t j, std::int64_t d, double p) {
    double sum = 0;
    for (std::int64_t y = rule[j].low; y <= std::min(d, rule[j].high); ++y) sum += chanceOf(y, d, p);
    return sum;
  };
  double total = 0;
  for (std::size_t a = 0; a < 3; ++a) {
    for (std::size_t b = 0; b < 3; ++b) {
      for (std::size_t c = 0; c < 3; ++c) {
        const std::size_t choice[3] = {a, b, c};
        double product = 1;
        for (std::size_t i = 0; i < 3; ++i) {
          const std::int64_t d = grid[choice[i]];
          product *= masses[choice[i]];
          if (s.answer(i, 0) != kMissingAnswer) product *= chanceOf(s.answer(i, 0), d, 0.1);
          if (s.answer(i, 1) != kMissingAnswer) product *= rangeChance(static_cast<std::size_t>(s.answer(i, 1)), d, 0.3);
          if (s.answer(i, 2) != kMissingAnswer) product *= rangeChance(static_cast<std::size_t>(s.answer(i, 2)), d, hidden_size / 100);
        }
        total += product;
      }
    }
  }
  ScaleUpCandidate c;
  for (double m : masses) c.log_mass.push_back(std::log(m));
  c.hidden_size = {hidden_size};
  const double expected = std::log(total);
  const ScaleUpModel model = buildScaleUpModel(s, DegreeGrid{grid});
  EXPECT_NEAR(scaleUpLogLikelihood(model, c), expected, 1e-12 * std::fabs(expected));
  EXPECT_NEAR(scaleUpLogLikelihoodReference(s, DegreeGrid{grid}, c), expected, 1e-12 * std::fabs(expected));
  // Each row's degree chances total 1 with the hidden range's terms in them.
  const std::vector<double> rows = rowDegreePosterior(model, c);
  for (std::size_t r = 0; r < model.rows; ++r) EXPECT_NEAR(rows[3 * r] + rows[3 * r + 1] + rows[3 * r + 2], 1, 1e-12);
}

TEST(ScaleUpLikelihood, IdenticalRowsCollapseAndImpossibleAnswersAreFound) {
  ScaleUpSurvey s = tinySurvey(false);
  s.ids = {"1", "2", "3", "4", "5"};
  s.answers.insert(s.answers.end(), {1, 4, 0, 1});  // a copy of the first and third
  const ScaleUpModel model = buildScaleUpModel(s, DegreeGrid{{2, 5, 9}});
  EXPECT_EQ(model.rows, 3u);
  EXPECT_EQ(model.row_of[3], model.row_of[0]);
  EXPECT_EQ(impossibleRespondent(model), -1);
  // Without the top code, 12 people in a need a degree the grid lacks.
  s.top_code.reset();
  s.answers[0] = 12;
  EXPECT_EQ(impossibleRespondent(buildScaleUpModel(s, DegreeGrid{{2, 5, 9}})), 0);
}

// Rows whose mass lies where the candidate's weights underflow (a large
// hidden group and large degrees) are summed again in logarithms.
TEST(ScaleUpLikelihood, UnderflowedRowsAgreeWithTheLogarithmicForm) {
  ScaleUpSurvey s;
  s.population = 1'000'000;
  s.known = {{"a", 1000}};
  s.hidden = {"h"};
  s.ids = {"1", "2", "3"};
  s.answers = {0, 1, 9, 4000, 3, 2500};
  s.missing = {0, 0};
  const DegreeGrid grid = logSpacedGrid(1, 10000, 64);
  const ScaleUpModel model = buildScaleUpModel(s, grid);
  for (const double hidden_size : {10.0, 4e5, 9e5}) {
    ScaleUpCandidate c;
    for (std::size_t g = 0; g < grid.d.size(); ++g) c.log_mass.push_back(-0.01 * static_cast<double>(g * g));
    c.hidden_size = {hidden_size};
    const double reference = scaleUpLogLikelihoodReference(s, grid, c);
    EXPECT_NEAR(scaleUpLogLikelihood(model, c), reference, 1e-9 * std::fabs(reference)) << hidden_size;
  }
}

// The likelihood as first written: each row's dot product in four sums
// of two lanes, the running product brought back to [1/2, 1) after every
// row, the weights from the model's terms as scaleup_model.h says.
double straightforwardLogLikelihood(const ScaleUpModel& m, const ScaleUpCandidate& c) {
  const std::size_t G = m.grid.d.size();
  double total = -std::numeric_limits<double>::infinity();
  for (double v : c.log_mass) total = std::max(total, v);
  double sum = 0;
  for (double v : c.log_mass) sum += std::exp(v - total);
  total += std::log(sum);
  std::vector<double> log_q, log_odds;
  for (std::size_t h = 0; h < m.hidden_count; ++h) {
    const double p = std::min(c.hidden_size[h] / static_cast<double>(m.population), 1 - 0x1p-50);
    log_q.push_back(std::log1p(-p));
    log_odds.push_back(std::log(p) - log_q[h]);
  }
  double log_l = 0, mantissa = 1;
  long exponent = 0;
  for (std::size_t r = 0; r < m.rows; ++r) {
    const std::vector<char>& pattern = m.patterns[m.row_pattern[r]];
    double slope = 0;
    for (std::size_t h = 0; h < m.hidden_count; ++h) slope += pattern[h] != 0 ? log_q[h] : 0;
    std::vector<double> log_w(G), w(G);
    double shift = -std::numeric_limits<double>::infinity();
    for (std::size_t g = 0; g < G; ++g) {
      log_w[g] = c.log_mass[g] - total + static_cast<double>(m.grid.d[g]) * slope;
      shift = std::max(shift, log_w[g]);
    }
    for (std::size_t g = 0; g < G; ++g) w[g] = log_w[g] - shift < -700 ? 0 : std::exp(log_w[g] - shift);
    double lanes[8] = {}, tail = 0;
    std::size_t g = 0;
    for (; g + 8 <= G; g += 8) {
      for (std::size_t i = 0; i < 8; ++i) lanes[i] += m.scaled[r * G + g + i] * w[g + i];
    }
    for (; g < G; ++g) tail += m.scaled[r * G + g] * w[g];
    const double dot = (((lanes[0] + lanes[2]) + (lanes[4] + lanes[6])) + ((lanes[1] + lanes[3]) + (lanes[5] + lanes[7]))) + tail;
    double hidden = 0;
    for (std::size_t h = 0; h < m.hidden_count; ++h) {
      const std::int64_t y = m.hidden_answer[r * m.hidden_count + h];
      if (y > 0) hidden += static_cast<double>(y) * log_odds[h];
    }
    const double rest = m.row_max[r] + shift + hidden;
    if (dot > 1e-280 && m.row_count[r] == 1) {
      int e = 0;
      mantissa = std::frexp(mantissa * dot, &e);
      exponent += e;
      log_l += rest;
      continue;
    }
    double log_dot;
    if (dot > 1e-280) {
      log_dot = std::log(dot);
    } else {
      std::vector<double> terms(G);
      for (std::size_t k = 0; k < G; ++k) terms[k] = m.base[r * G + k] + log_w[k];
      double top = -std::numeric_limits<double>::infinity();
      for (double v : terms) top = std::max(top, v);
      double e = 0;
      for (double v : terms) e += std::exp(v - top);
      log_dot = top + std::log(e) - m.row_max[r] - shift;
    }
    log_l += static_cast<double>(m.row_count[r]) * (log_dot + rest);
  }
  return log_l + (std::log(mantissa) + static_cast<double>(exponent) * std::numbers::ln2);
}

// A survey of respondents whose degrees are log-normal about 300, with
// twelve known groups and a hidden one; every `copies`-th row repeats the
// one before.
ScaleUpSurvey simulatedSurvey(std::size_t respondents, std::size_t copies) {
  ScaleUpSurvey s;
  s.population = 1'000'000;
  const std::int64_t sizes[] = {2000, 5000, 10000, 3000, 8000, 1500, 20000, 4000, 6000, 2500, 12000, 7000};
  for (std::size_t k = 0; k < 12; ++k) s.known.push_back({std::string(1, static_cast<char>('a' + k)), sizes[k]});
  s.hidden = {"h"};
  s.missing.assign(13, 0);
  std::mt19937_64 random(7);
  std::lognormal_distribution<double> degree(std::log(300.0), 0.6);
  for (std::size_t i = 0; i < respondents; ++i) {
    s.ids.push_back(std::to_string(i));
    if (copies > 0 && i % copies == copies - 1) {
      for (std::size_t q = 0; q < 13; ++q) s.answers.push_back(s.answers[(i - 1) * 13 + q]);
      continue;
    }
    const auto d = std::max<std::int64_t>(1, std::llround(degree(random)));
    for (std::size_t q = 0; q < 13; ++q) {
      const double size = q < 12 ? static_cast<double>(sizes[q]) : 3000.0;
      s.answers.push_back(std::binomial_distribution<std::int64_t>(d, size / 1e6)(random));
    }
  }
  return s;
}

// The dot product of eight running sums (g mod 8) added pairwise, the same
// bits on either kernel, for lengths with and without a tail, on terms
// whose magnitudes differ so that another order of additions would round
// otherwise.
TEST(ScaleUpLikelihood, DotProductsKeepTheirOrderOfAdditions) {
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> uniform(0, 1);
  for (const std::size_t n : {1u, 7u, 8u, 13u, 64u, 67u, 256u}) {
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<double> e(n), w(n);
      for (std::size_t g = 0; g < n; ++g) {
        e[g] = std::ldexp(uniform(random), -static_cast<int>(40 * uniform(random)));
        w[g] = uniform(random);
      }
      double lanes[8] = {}, tail = 0;
      std::size_t g = 0;
      for (; g + 8 <= n; g += 8) {
        for (std::size_t i = 0; i < 8; ++i) lanes[i] += e[g + i] * w[g + i];
      }
      for (; g < n; ++g) tail += e[g] * w[g];
      const double expected =
          (((lanes[0] + lanes[2]) + (lanes[4] + lanes[6])) + ((lanes[1] + lanes[3]) + (lanes[5] + lanes[7]))) + tail;
      for (const ScaleUpKernel kernel : {ScaleUpKernel::fastest, ScaleUpKernel::portable}) {
        const double got = scaleUpDotProduct(e.data(), w.data(), n, kernel);
        EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << n << ": " << got << " against " << expected;
      }
    }
  }
}

// The AVX-512 and the portable dot products, and a running product brought
// back only when it leaves its range, give the straightforward form's bits:
// near the posterior, far from it (rows' dot products below 2^-500, and
// below 1e-280, summed in logarithms), with a grid whose size is no
// multiple of eight, and with repeated rows.
TEST(ScaleUpLikelihood, FastFormsGiveTheStraightforwardBits) {
  struct Case {
    std::size_t respondents, copies, grid_values;
  };
  const Prior prior{PriorKind::lognormal, 1};
  for (const Case& k : {Case{1350, 0, 64}, Case{400, 3, 61}, Case{50, 0, 5}}) {
    const ScaleUpSurvey s = simulatedSurvey(k.respondents, k.copies);
    const ScaleUpModel model = buildScaleUpModel(s, logSpacedGrid(1, 10000, k.grid_values));
    // (mu, sigma, hidden size) on the prior's unit scales.
    for (const std::vector<double>& u : std::vector<std::vector<double>>{
             {0.54, 0.2, 0.58}, {0.5, 0.1, 0.6}, {0.99, 0.01, 0.9}, {0.05, 0.9, 0.1}, {0.7, 0.5, 0.3}}) {
      const ScaleUpCandidate c = candidateAt(model, prior, u);
      const double expected = straightforwardLogLikelihood(model, c);
      ASSERT_TRUE(std::isfinite(expected));
      for (const ScaleUpKernel kernel : {ScaleUpKernel::fastest, ScaleUpKernel::portable}) {
        const double got = scaleUpLogLikelihood(model, c, kernel);
        EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0)
            << k.respondents << " rows, u " << u[0] << ": " << got << " against " << expected;
      }
    }
  }
}

TEST(ScaleUpLikelihood, BinomialTails) {
  struct Case {
    std::int64_t y, n;
    double p;
  };
  for (const Case& c : {Case{3, 9, 0.1}, Case{1, 50, 0.3}, Case{40, 50, 0.3}, Case{7, 7, 0.5}, Case{30, 2000, 0.005}}) {
    const double expected = std::log(chanceAtLeast(c.y, c.n, c.p));
    EXPECT_NEAR(logBinomialUpperTail(c.y, c.n, c.p), expected, 1e-13 + 1e-10 * std::fabs(expected)) << c.y << " of " << c.n;
  }
  EXPECT_EQ(logBinomialUpperTail(0, 5, 0.1), 0);
  EXPECT_EQ(logBinomialUpperTail(6, 5, 0.1), -std::numeric_limits<double>::infinity());
}

TEST(ScaleUpGrid, LogSpacedValuesAreDistinctAndReachBothEnds) {
  const DegreeGrid g = logSpacedGrid(1, 10000, 128);
  ASSERT_EQ(g.d.size(), 128u);
  EXPECT_EQ(g.d.front(), 1);
  EXPECT_EQ(g.d.back(), 10000);
  for (std::size_t j = 1; j < g.d.size(); ++j) EXPECT_LT(g.d[j - 1], g.d[j]);
}

}  // namespace
}  // namespace netsize
