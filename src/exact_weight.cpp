#include "netsize/exact_weight.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "netsize/panic.h"
#include "netsize/survey_model.h"

namespace netsize {
namespace {

// The binomial law is evaluated by Loader's saddle-point form ("Fast and
// Accurate Computation of Binomial Probabilities", 2000), as in R's
// dbinom_raw: log C(n, x) from lgamma would lose about 1e-10 of relative
// precision at n = 100,000 to cancellation between terms near 1e6.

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
  if (k > 500) return (s0 - s1 / xx) / x;
  if (k > 80) return (s0 - (s1 - s2 / xx) / xx) / x;
  if (k > 35) return (s0 - (s1 - (s2 - s3 / xx) / xx) / xx) / x;
  return (s0 - (s1 - (s2 - (s3 - s4 / xx) / xx) / xx) / xx) / x;
}

// x log(x / mu) + mu - x, the deviance part of the binomial log probability,
// without the cancellation of the direct form when x is close to mu.
double devianceTerm(double x, double mu) {
  if (x == 0) return mu;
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

// The chance of success and of failure of one trial, each computed from its
// own masses so that neither suffers the cancellation of 1 - p.
struct TrialChance {
  double p;
  double q;
};

// log P(X = x) for X ~ Binomial(m, p), 0 <= x <= m, 0 < p, q.
double binomialLogPmf(std::int64_t x, std::int64_t m, TrialChance c) {
  const double n = static_cast<double>(m);
  const double k = static_cast<double>(x);
  if (x == 0) return c.p < 0.1 ? -devianceTerm(n, n * c.q) - n * c.p : n * std::log(c.q);
  if (x == m) return c.q < 0.1 ? -devianceTerm(n, n * c.p) - n * c.q : n * std::log(c.p);
  const double lc = stirlingError(m) - stirlingError(x) - stirlingError(m - x) -
                    devianceTerm(k, n * c.p) - devianceTerm(n - k, n * c.q);
  return lc - 0.5 * std::log(2 * std::numbers::pi * k * ((n - k) / n));
}

// A term is dropped when a bound on it and everything beyond it is below
// this fraction of the sum so far: far below the rounding of the sum.
constexpr double kNegligible = 1e-18;

// sum over lo <= k <= hi of P(X = k) * weight(k), X ~ Binomial(m, c), for
// weights in [0, 1].
//
// The terms are walked outwards from the largest one in the range (the
// binomial law is log-concave, so that is the mode clamped to the range),
// each from its neighbour by the ratio of consecutive probabilities, and the
// walk in a direction stops once the geometric bound on what is left is
// negligible: the work is the width of the range or a few standard
// deviations, whichever is less. When the range holds all but a negligible
// part of the law, the sum is divided by the walked mass instead of being
// scaled by the absolute probability of the first term: that cancels the
// rounding of the walk, and a range that admits every count gives exactly 1.
template <class Weight>
double binomialWeightedSum(std::int64_t m, TrialChance c, std::int64_t lo, std::int64_t hi, const Weight& weight) {
  lo = std::max<std::int64_t>(lo, 0);
  hi = std::min(hi, m);
  if (lo > hi) return 0;
  if (m == 0 || c.p == 0 || c.q == 0) {
    // All the mass on one count.
    const std::int64_t k = c.p == 0 ? 0 : m;
    return lo <= k && k <= hi ? weight(k) : 0;
  }
  const double mode = std::floor(static_cast<double>(m + 1) * c.p);
  const std::int64_t start = std::clamp(static_cast<std::int64_t>(mode), lo, hi);

  double mass = 1;  // the walked probabilities, relative to P(X = start)
  double sum = weight(start);
  bool rest_above_negligible = hi == m;
  double t = 1;
  for (std::int64_t k = start; k < hi; ++k) {
    const double ratio = (static_cast<double>(m - k) * c.p) / (static_cast<double>(k + 1) * c.q);
    // The ratios fall as k grows, so t * (ratio + ratio^2 + ...) bounds the rest.
    if (ratio < 1 && t * ratio <= kNegligible * sum * (1 - ratio)) {
      rest_above_negligible = true;
      break;
    }
    t *= ratio;
    mass += t;
    sum += t * weight(k + 1);
  }
  bool rest_below_negligible = lo == 0;
  t = 1;
  for (std::int64_t k = start; k > lo; --k) {
    const double ratio = (static_cast<double>(k) * c.q) / (static_cast<double>(m - k + 1) * c.p);
    if (ratio < 1 && t * ratio <= kNegligible * sum * (1 - ratio)) {
      rest_below_negligible = true;
      break;
    }
    t *= ratio;
    mass += t;
    sum += t * weight(k - 1);
  }
  if (rest_above_negligible && rest_below_negligible) return sum / mass;
  return std::exp(binomialLogPmf(start, m, c)) * sum;
}

// P(lo <= X <= hi) for X ~ Binomial(m, c).
double binomialIntervalProbability(std::int64_t m, TrialChance c, std::int64_t lo, std::int64_t hi) {
  if (lo <= 0 && hi >= m) return 1;
  if (m > 0 && c.p > 0 && c.q > 0) {
    // Chernoff's bound P(X >= k) <= exp(-m D(k/m || p)) for k >= m p, and its
    // mirror below: when both tails outside the interval are negligible, it
    // holds all the mass to double precision and no term needs walking.
    const double mean = static_cast<double>(m) * c.p;
    const double mean_failures = static_cast<double>(m) * c.q;
    // The bound reaches 1e-18 only some 9 standard deviations out; for
    // nearer edges it is not worth its logarithms.
    const double far = 64 * mean * c.q;
    const auto tailNegligible = [&](std::int64_t k) {
      const double x = static_cast<double>(k);
      if ((x - mean) * (x - mean) <= far) return false;
      const double exponent = devianceTerm(x, mean) + devianceTerm(static_cast<double>(m - k), mean_failures);
      return std::exp(-exponent) <= kNegligible;
    };
    const bool above = hi >= m || (static_cast<double>(hi + 1) > mean && tailNegligible(hi + 1));
    const bool below = lo <= 0 || (static_cast<double>(lo - 1) < mean && tailNegligible(lo - 1));
    if (above && below) return 1;
  }
  return binomialWeightedSum(m, c, lo, hi, [](std::int64_t) { return 1.0; });
}

// The chance that a person in the pooled categories is in the first one.
TrialChance splitMass(double first, double others) {
  const double total = first + others;
  if (total == 0) return TrialChance{0, 1};  // never asked: no person reaches this split
  return TrialChance{first / total, others / total};
}

// P(k | n) for the four categories of a person who knows n people.
using CategoryLaw = std::array<double, kNumCategories>;
CategoryLaw categoryLaw(std::int64_t n, double match_chance) {
  const double p0 = getProbabilityOfKBirthdayMatchesGivenNPeopleKnown(n, 0, match_chance);
  const double p1 = getProbabilityOfKBirthdayMatchesGivenNPeopleKnown(n, 1, match_chance);
  const double p2 = getProbabilityOfKBirthdayMatchesGivenNPeopleKnown(n, 2, match_chance);
  // 3 or more: a match draw at or above its last threshold, the same sum as
  // in matchThresholds.
  return CategoryLaw{p0, p1, p2, 1 - ((p0 + p1) + p2)};
}

void checkArguments(const std::array<double, kNumCategories>& q, const Survey& survey) {
  double total = 0;
  for (double qk : q) {
    if (!std::isfinite(qk) || qk < 0) panic("Category probabilities must be finite and non-negative");
    total += qk;
  }
  if (total == 0) panic("Category probabilities must not all be 0");
  for (std::int64_t o : survey.observed) {
    if (o < 0) panic("Survey counts must be non-negative");
  }
  if (survey.tolerance < 0) panic("Survey tolerance must be non-negative");
}

}  // namespace

std::array<double, kNumCategories> categoryProbabilities(const Distribution& d, double match_chance) {
  // Every candidate of the prior has the same eight bins: their laws are
  // worked out once per match chance and thread (the powers in them are
  // most of the cost otherwise).
  struct Cached {
    double match_chance = 0;  // no run's chance: the first call computes
    std::array<CategoryLaw, kNumBins> laws{};
  };
  thread_local Cached standard_bins;
  if (standard_bins.match_chance != match_chance) {
    for (int i = 0; i < kNumBins; ++i) {
      standard_bins.laws[static_cast<std::size_t>(i)] = categoryLaw(binValue(i), match_chance);
    }
    standard_bins.match_chance = match_chance;
  }
  std::array<double, kNumCategories> q{};
  for (const IntProb& e : d) {
    const int bin = binIndexOf(e.N);
    const CategoryLaw law =
        bin >= 0 ? standard_bins.laws[static_cast<std::size_t>(bin)] : categoryLaw(e.N, match_chance);
    for (std::size_t k = 0; k < kNumCategories; ++k) q[k] += e.p * law[k];
  }
  return q;
}

// The counts are drawn as a chain of binomials: c0 ~ Bin(n, q0); c1 given c0
// ~ Bin(n - c0, q1 / (q1 + q2 + q3)); c2 given both ~ Bin(rest, q2 / (q2 + q3));
// c3 is what remains. (The pooled rest is q1 + q2 + q3 rather than 1 - q0:
// the same for a law that sums to 1, and exactly 0 when no mass is left.)
// Every count's range is cut to what the later
// categories' bounds still allow, so no term is spent on a count vector that
// cannot be accepted. The innermost probability depends on c0 and c1 only
// through m = n - c0 - c1, so it is computed once per m.
double acceptanceProbability(const std::array<double, kNumCategories>& q, const Survey& survey) {
  checkArguments(q, survey);
  const std::int64_t n = personsPerSurvey(survey);
  const SurveyBounds b = surveyBounds(survey);
  std::array<std::int64_t, kNumCategories> lo{};
  std::array<std::int64_t, kNumCategories> hi{};
  bool admits_everything = true;
  for (std::size_t k = 0; k < kNumCategories; ++k) {
    lo[k] = b.lower[k];
    hi[k] = std::min(b.upper[k], n);
    if (lo[k] > hi[k]) return 0;
    admits_everything = admits_everything && lo[k] == 0 && hi[k] == n;
  }
  if (admits_everything) return 1;
  // The least and most persons that categories k and above can hold together.
  std::array<std::int64_t, kNumCategories + 1> lo_from{};
  std::array<std::int64_t, kNumCategories + 1> hi_from{};
  for (std::size_t k = kNumCategories; k-- > 0;) {
    lo_from[k] = lo_from[k + 1] + lo[k];
    hi_from[k] = hi_from[k + 1] + hi[k];
  }
  if (lo_from[0] > n || hi_from[0] < n) return 0;

  const TrialChance chance0 = splitMass(q[0], (q[1] + q[2]) + q[3]);
  const TrialChance chance1 = splitMass(q[1], q[2] + q[3]);
  const TrialChance chance2 = splitMass(q[2], q[3]);

  const std::int64_t c0_lo = std::max(lo[0], n - hi_from[1]);
  const std::int64_t c0_hi = std::min(hi[0], n - lo_from[1]);
  const std::int64_t m_lo = std::max(lo_from[2], n - c0_hi - hi[1]);
  const std::int64_t m_hi = std::min(hi_from[2], n - c0_lo - lo[1]);
  if (c0_lo > c0_hi || m_lo > m_hi) return 0;

  // P(c2 and c3 within their bounds | c2 + c3 = m), or -1 while not computed.
  std::vector<double> inner(static_cast<std::size_t>(m_hi - m_lo + 1), -1.0);
  const auto innerAccepted = [&](std::int64_t m) {
    double& slot = inner[static_cast<std::size_t>(m - m_lo)];
    if (slot < 0) {
      const std::int64_t c2_lo = std::max(lo[2], m - hi[3]);
      const std::int64_t c2_hi = std::min(hi[2], m - lo[3]);
      slot = binomialIntervalProbability(m, chance2, c2_lo, c2_hi);
    }
    return slot;
  };
  // P(c1, c2 and c3 within their bounds | c1 + c2 + c3 = rest).
  const auto restAccepted = [&](std::int64_t rest) {
    const std::int64_t c1_lo = std::max(lo[1], rest - hi_from[2]);
    const std::int64_t c1_hi = std::min(hi[1], rest - lo_from[2]);
    return binomialWeightedSum(rest, chance1, c1_lo, c1_hi,
                               [&](std::int64_t c1) { return innerAccepted(rest - c1); });
  };
  const double p = binomialWeightedSum(n, chance0, c0_lo, c0_hi, [&](std::int64_t c0) { return restAccepted(n - c0); });
  return std::clamp(p, 0.0, 1.0);
}

double exactWeight(const Distribution& d, const Survey& survey, std::int64_t n_surveys) {
  return static_cast<double>(n_surveys) * acceptanceProbability(categoryProbabilities(d, survey.match_chance), survey);
}

}  // namespace netsize
