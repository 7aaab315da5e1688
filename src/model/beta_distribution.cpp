#include "model/beta_distribution.h"

#include <cmath>
#include <limits>

namespace netsize {
namespace {

// The continued fraction of I_x(a, b) / (x^a (1 - x)^b / (a B(a, b))), by
// the modified Lentz method; it converges quickly for x < (a + 1) / (a + b + 2).
double betaContinuedFraction(double x, double a, double b) {
  constexpr double kTiny = 1e-300;
  constexpr double kEpsilon = 1e-16;
  double c = 1;
  double d = 1 - (a + b) * x / (a + 1);
  if (std::fabs(d) < kTiny) d = kTiny;
  d = 1 / d;
  double f = d;
  for (int m = 1; m <= 10000; ++m) {
    const double dm = m;
    // The even step, then the odd one.
    double numerator = dm * (b - dm) * x / ((a + 2 * dm - 1) * (a + 2 * dm));
    d = 1 + numerator * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = 1 + numerator / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1 / d;
    f *= d * c;
    numerator = -(a + dm) * (a + b + dm) * x / ((a + 2 * dm) * (a + 2 * dm + 1));
    d = 1 + numerator * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = 1 + numerator / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1 / d;
    const double step = d * c;
    f *= step;
    if (std::fabs(step - 1) < kEpsilon) break;
  }
  return f;
}

// log(x^a (1 - x)^b / B(a, b)).
double logBetaFront(double x, double a, double b) {
  return std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) + b * std::log1p(-x);
}

}  // namespace

double betaCdf(double x, double a, double b) {
  if (!(x > 0)) return 0;
  if (!(x < 1)) return 1;
  // The fraction on whichever side converges, I_x(a, b) = 1 - I_{1-x}(b, a).
  if (x < (a + 1) / (a + b + 2)) return std::exp(logBetaFront(x, a, b)) * betaContinuedFraction(x, a, b) / a;
  return 1 - std::exp(logBetaFront(1 - x, b, a)) * betaContinuedFraction(1 - x, b, a) / b;
}

double betaQuantile(double u, double a, double b) {
  if (!(u > 0)) return 0;
  if (!(u < 1)) return 1;
  // Bisection in t = log x over the doubles' whole range: each step halves
  // the bracket in t, so after 200 steps x is fixed to its last bits.
  double low = std::log(std::numeric_limits<double>::denorm_min());
  double high = 0;
  for (int step = 0; step < 200 && high - low > 1e-15 * std::fabs(low + high) / 2; ++step) {
    const double middle = (low + high) / 2;
    (betaCdf(std::exp(middle), a, b) < u ? low : high) = middle;
  }
  return std::exp((low + high) / 2);
}

}  // namespace netsize
