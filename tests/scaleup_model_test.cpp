#include "scaleup/scaleup_model.h"

#include <gtest/gtest.h>

#include <cmath>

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
