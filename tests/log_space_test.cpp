/*
 * Sums and binomial probabilities are checked as logarithms, which stay finite where the
 * probabilities themselves would leave the range of a double. logSumExp is compared with sums
 * known in closed form, and logBinomialPmf with a separate long double computation through lgamma.
 */
#include "model/log_space.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace netsize {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(LogSumExp, AddsProbabilitiesBeyondTheDoubles) {
  struct Case {
    std::vector<double> values;
    double expected;
  };
  const Case cases[] = {
      {{}, -kInf},
      {{-kInf, -kInf}, -kInf},
      {{-kInf, -3.5}, -3.5},
      {{std::log(0.25), std::log(0.5)}, std::log(0.75)},
      // 1e-400 + 3e-400: far below the smallest double.
      {{-400 * std::log(10.0), std::log(3.0) - 400 * std::log(10.0)}, std::log(4.0) - 400 * std::log(10.0)},
      // A term 1e-800 times the other adds nothing, and overflows nothing.
      {{1000, -800}, 1000},
  };
  const auto expectClose = [](double actual, double expected) {
    if (std::isinf(expected)) {
      EXPECT_EQ(actual, expected);
    } else {
      // The tolerance is relative: an expected 1000 allows 1e-12. Infinities are compared exactly
      // above, since their difference is NaN and would fail here.
      EXPECT_NEAR(actual, expected, 1e-15 * std::fabs(expected));
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    expectClose(logSumExp(c.values), c.expected);
    if (c.values.size() == 2) {
      expectClose(logSumExp(c.values[0], c.values[1]), c.expected);
      EXPECT_EQ(logSumExp(c.values[0], c.values[1]), logSumExp(c.values[1], c.values[0]));
    }
  }
}

// log C(m, x) + x log p + (m - x) log q in long double, whose lgamma keeps
// some 1e-19 of relative precision.
long double logBinomialPmfByLgamma(std::int64_t x, std::int64_t m, long double p, long double q) {
  const auto lm = static_cast<long double>(m);
  const auto lx = static_cast<long double>(x);
  // lgamma(n + 1) is log n!, so 3 of 10 starts from log(10! / (3! 7!)) = log 120.
  return std::lgamma(lm + 1) - std::lgamma(lx + 1) - std::lgamma(lm - lx + 1) + lx * std::log(p) +
         (lm - lx) * std::log(q);
}

TEST(LogBinomialPmf, MatchesLgammaAtTheEndsTheModeAndFarTails) {
  struct Case {
    std::int64_t x, m;
    double p;
  };
  // 19,140 is the mode, 0.957 * 20,000; 0 of 20,000 has a logarithm near -62,900.
  const Case cases[] = {
      {0, 10, 0.3},      {10, 10, 0.3},         {3, 10, 0.3},       {0, 20'000, 0.957},
      {20'000, 20'000, 0.957}, {19'140, 20'000, 0.957}, {5, 100'000, 0.5}, {50'000, 100'000, 0.5},
      {1, 148, 1.0 / 365},     {147, 148, 1e-3},
  };
  for (const Case& c : cases) {
    const TrialChance chance{c.p, 1 - c.p};
    // Subtracting in long double keeps digits of q that 1 - c.p rounds away in double.
    const long double expected = logBinomialPmfByLgamma(c.x, c.m, c.p, 1 - static_cast<long double>(c.p));
    EXPECT_NEAR(logBinomialPmf(c.x, c.m, chance), static_cast<double>(expected),
                2e-15 * std::max(1.0, std::fabs(static_cast<double>(expected))))
        << c.x << " of " << c.m << " at " << c.p;
  }
}

}  // namespace
}  // namespace netsize
