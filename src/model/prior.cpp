#include "model/prior.h"

#include <math.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace netsize {

// log Γ(a) for a > 0. std::lgamma also stores the sign in a global
// (signgam), which the workers would all write at once; the reentrant form
// keeps it local where the C library has one.
double logGamma(double a) {
#if defined(__GLIBC__) || defined(__APPLE__)
  int sign = 0;
  return lgamma_r(a, &sign);
#else
  return std::lgamma(a);
#endif
}

namespace {


constexpr double kInfinity = std::numeric_limits<double>::infinity();

// log P(a, x) and log Q(a, x) = log(1 - P(a, x)) at x = e^t: the series of
// P below x = a + 1 and the continued fraction of Q above it (Lentz's
// method), each to full double precision, the other tail by log1p. Both are
// formed from a t - x - lgamma(a), never from x^a, which underflows.
struct LogTails {
  double log_p;
  double log_q;
};

LogTails gammaLogTails(double a, double t) {
  const double x = std::exp(t);
  const double log_front = a * t - x - logGamma(a);
  if (x < a + 1) {
    double term = 1 / a;
    double sum = term;
    for (int n = 1; n < 100000; ++n) {
      term *= x / (a + n);
      sum += term;
      if (term < sum * 1e-17) break;
    }
    const double log_p = log_front + std::log(sum);
    return {log_p, std::log1p(-std::exp(log_p))};
  }
  constexpr double kTiny = 1e-300;
  double b = x + 1 - a;
  double c = 1 / kTiny;
  double d = 1 / b;
  double h = d;
  for (int i = 1; i < 100000; ++i) {
    const double an = -i * (i - a);
    b += 2;
    d = an * d + b;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = b + an / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1 / d;
    const double step = d * c;
    h *= step;
    if (std::fabs(step - 1) < 1e-16) break;
  }
  const double log_q = log_front + std::log(h);
  return {std::log1p(-std::exp(log_q)), log_q};
}

}  // namespace

double regularisedGammaQ(double a, double x) {
  if (!(x > 0)) return 1;
  return std::exp(gammaLogTails(a, std::log(x)).log_q);
}

std::string priorName(const Prior& prior) {
  switch (prior.kind) {
    case PriorKind::uniform: return "uniform";
    case PriorKind::dirichlet: return "dirichlet:" + formatShortestDouble(prior.concentration);
    case PriorKind::lognormal: return "lognormal";
  }
  return {};
}

int priorDrawsPerCandidate(const Prior& prior, const Bins& bins) {
  return prior.kind == PriorKind::lognormal ? 2 : bins.count;
}

// Newton's method on t = log x, kept inside a bracket that halves whenever
// a step would leave it. The lower tail is matched through log P and the
// upper through log Q, so a quantile near 0 or 1 is found to the relative
// precision of its own tail; in t the lower tail is nearly a straight line
// (log P ~ a t - lgamma(a + 1)), where Newton converges in a step or two.
// The result solves P(a, e^t) = u to about 1e-14 relative to min(u, 1 - u),
// which puts x within about 1e-13 of its value relatively (tested for a from
// 0.01 to 100 over the whole range of u).
double gammaLogQuantile(double a, double u) {
  if (!(u > 0)) return -kInfinity;
  const bool lower = u < 0.5;
  const double target = lower ? std::log(u) : std::log1p(-u);
  // An increasing function of t whose root is the quantile.
  const auto f = [&](double t, double& slope) {
    const LogTails tails = gammaLogTails(a, t);
    const double log_density = a * t - std::exp(t) - logGamma(a);  // log of x times the density
    if (lower) {
      slope = std::exp(log_density - tails.log_p);
      return tails.log_p - target;
    }
    slope = std::exp(log_density - tails.log_q);
    return target - tails.log_q;
  };
  // P(a, x) <= x^a / Gamma(a + 1), so below lo the chance is under
  // min(u, 1/2); above hi, which is many standard deviations beyond the
  // mean, it is above u for any u a uniform number can be.
  double lo = (std::log(std::min(u, 0.5)) + logGamma(a + 1)) / a - 1;
  double hi = std::log(10 * a + 100);
  double t = std::clamp(lower ? lo + 1 : std::log(a + 1), lo, hi);
  for (int iteration = 0; iteration < 200; ++iteration) {
    double slope = 0;
    const double value = f(t, slope);
    if (value == 0) return t;
    if (value < 0) {
      lo = t;
    } else {
      hi = t;
    }
    double next = t - value / slope;
    if (!std::isfinite(next) || next <= lo || next >= hi) next = lo + (hi - lo) / 2;
    if (std::fabs(next - t) <= 1e-15 * std::max(1.0, std::fabs(t))) return next;
    t = next;
  }
  return t;
}

void normaliseLogMasses(Distribution& d) {
  double largest = -kInfinity;
  for (const IntProb& e : d) largest = std::max(largest, e.p);
  // The largest is 1 exactly, even when every variate is 0 (each uniform
  // number exactly 0), which gives equal masses, the limit of equal variates.
  for (IntProb& e : d) e.p = e.p == largest ? 1.0 : std::exp(e.p - largest);
  double sum = 0;
  for (const IntProb& e : d) sum += e.p;
  for (IntProb& e : d) e.p = e.p / sum;
}

Distribution lognormalMasses(const Bins& bins, double mu, double sigma) {
  // The chance below log-boundary y, and above it, each from erfc so that
  // neither tail loses its digits to a subtraction from 1.
  const auto below = [&](double y) { return 0.5 * std::erfc(-(y - mu) / (sigma * std::sqrt(2.0))); };
  const auto above = [&](double y) { return 0.5 * std::erfc((y - mu) / (sigma * std::sqrt(2.0))); };
  Distribution d;
  d.reserve(static_cast<std::size_t>(bins.count));
  double sum = 0;
  for (int bin = 0; bin < bins.count; ++bin) {
    const auto b = static_cast<std::size_t>(bin);
    const double lo = bin == 0 ? -kInfinity
                               : (std::log(static_cast<double>(bins.N[b - 1])) + std::log(static_cast<double>(bins.N[b]))) / 2;
    const double hi = bin + 1 == bins.count
                          ? kInfinity
                          : (std::log(static_cast<double>(bins.N[b])) + std::log(static_cast<double>(bins.N[b + 1]))) / 2;
    // Left of the median the lower tails are subtracted, right of it the upper.
    const double mass = hi <= mu ? below(hi) - below(lo) : above(lo) - above(hi);
    d.push_back(IntProb{bins.N[b], mass});
    sum += mass;
  }
  // The masses total 1 up to rounding; the division makes the total as
  // close to 1 as the uniform prior's.
  for (IntProb& e : d) e.p = e.p / sum;
  return d;
}

}  // namespace netsize
