/*
 * Adds probabilities and evaluates the binomial law on logarithms. logBinomialPmf returns the two
 * end counts directly and builds the others from stirlingError and devianceTerm, so large
 * factorials are never formed. The functions share no mutable state.
 */
#include "model/log_space.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace netsize {
namespace {

// log(k!) - log(sqrt(2 pi k) (k / e)^k), the error of Stirling's formula.
double stirlingError(std::int64_t k) {
  // Exact to double precision for k = 1..15, where the series below is not.
  static constexpr double kSmall[] = {
      0.0,  // k = 0 is never asked for
      0.081061466795327258,  0.041340695955409294,  0.027677925684998339,
      0.020790672103765093,  0.016644691189821192,  0.013876128823070748,
      0.01189670994589177,   0.010411265261972096,  0.0092554621827127329,
      0.0083305634333628713, 0.0075736754879518408, 0.0069428401072095299,
      0.0064089941880042071, 0.0059513701127588477, 0.0055547335519628014,
  };
  if (k <= 15) return kSmall[k];
  constexpr double s0 = 1.0 / 12, s1 = 1.0 / 360, s2 = 1.0 / 1260, s3 = 1.0 / 1680, s4 = 1.0 / 1188;
  const double x = static_cast<double>(k);
  const double xx = x * x;
  // Larger k needs fewer terms: at k = 501 the first one dropped, s2 / k^5, is about 2.5e-17.
  if (k > 500) return (s0 - s1 / xx) / x;
  if (k > 80) return (s0 - (s1 - s2 / xx) / xx) / x;
  if (k > 35) return (s0 - (s1 - (s2 - s3 / xx) / xx) / xx) / x;
  return (s0 - (s1 - (s2 - (s3 - s4 / xx) / xx) / xx) / xx) / x;
}

}  // namespace

double logSumExp(double a, double b) {
  if (a < b) std::swap(a, b);
  // With both at -infinity, b - a would be NaN.
  if (a == -std::numeric_limits<double>::infinity()) return a;
  return a + std::log1p(std::exp(b - a));
}

double logSumExp(std::span<const double> values) {
  double largest = -std::numeric_limits<double>::infinity();
  for (const double v : values) largest = std::max(largest, v);
  if (largest == -std::numeric_limits<double>::infinity()) return largest;
  double sum = 0;
  // The largest value contributes exactly 1, so the sum cannot underflow to 0: {-1000, -1000}
  // gives -1000 + log 2.
  for (const double v : values) sum += std::exp(v - largest);
  return largest + std::log(sum);
}

double devianceTerm(double x, double mu) {
  if (x == 0) return mu;
  // Near mu, a series in v = (x - mu) / (x + mu) replaces the logarithm. For x = 11, mu = 10, v is
  // 1/21 and s goes from 0.047619 to 0.048411 to 0.048412.
  if (std::fabs(x - mu) < 0.1 * (x + mu)) {
    double v = (x - mu) / (x + mu);
    double s = (x - mu) * v;
    double ej = 2 * x * v;
    v = v * v;
    for (int j = 1; j < 1000; ++j) {
      ej *= v;
      const double next = s + ej / (2 * j + 1);
      if (next == s) return next;
      s = next;
    }
    return s;
  }
  return x * std::log(x / mu) + mu - x;
}

double logBinomialPmf(std::int64_t x, std::int64_t m, TrialChance c) {
  const double n = static_cast<double>(m);
  const double k = static_cast<double>(x);
  // For small p, log(q) would lose digits; the deviance form equals n log(q) because p + q = 1.
  // Returning here also keeps k = 0 out of the logarithm below.
  if (x == 0) return c.p < 0.1 ? -devianceTerm(n, n * c.q) - n * c.p : n * std::log(c.q);
  if (x == m) return c.q < 0.1 ? -devianceTerm(n, n * c.p) - n * c.q : n * std::log(c.p);
  const double lc = stirlingError(m) - stirlingError(x) - stirlingError(m - x) - devianceTerm(k, n * c.p) -
                    devianceTerm(n - k, n * c.q);
  // For x = 1, m = 2, p = q = 0.5 the deviances vanish: lc = -0.12078, less 0.57236, gives
  // -0.69315 = log 0.5.
  return lc - 0.5 * std::log(2 * std::numbers::pi * k * ((n - k) / n));
}

}  // namespace netsize
