// The exact weight as this program computed it before its sums moved to
// extended doubles and their first terms to ratio recurrences: one
// double-precision sum per level, each start's binomial probability from
// Loader's form and an exponential. Kept only so that the benchmark can time
// it beside the current form and report how far the two apart lie; nothing
// in the program calls it. It shares the binomial log probability with the
// program (log_space.h), which this change left as it was; the chain below
// is the former one verbatim, so much of it repeats src/model/exact_weight.cpp.
#include "exact_weight_linear.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "model/log_space.h"
#include "system/panic.h"

namespace netsize::linear_form {
namespace {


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
  return std::exp(logBinomialPmf(start, m, c)) * sum;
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

void checkCategories(int categories) {
  if (categories < 2 || categories > kMaxCategories) {
    panic("Survey categories must be from 2 to " + std::to_string(kMaxCategories));
  }
}

void checkArguments(const std::array<double, kMaxCategories>& q, const Survey& survey) {
  checkCategories(survey.categories);
  const auto categories = static_cast<std::size_t>(survey.categories);
  double total = 0;
  for (std::size_t k = 0; k < categories; ++k) {
    if (!std::isfinite(q[k]) || q[k] < 0) panic("Category probabilities must be finite and non-negative");
    total += q[k];
  }
  if (total == 0) panic("Category probabilities must not all be 0");
  for (std::size_t k = 0; k < categories; ++k) {
    if (survey.observed[k] < 0) panic("Survey counts must be non-negative");
  }
  if (survey.tolerance < 0) panic("Survey tolerance must be non-negative");
}

// The counts of a survey as a chain of binomials. Level k draws c_k from the
// m persons not in an earlier category, c_k ~ Bin(m, q_k / (q_k + q_{k+1} +
// ... )); the last level's draw also fixes the last count, m - c_k. (The
// pooled rest is the sum of the later q rather than 1 - q_k - ...: the same
// for a law that sums to 1, and exactly 0 when no mass is left.) Every count's
// range is cut to what the later categories' bounds still allow, so no term is
// spent on a count vector that cannot be accepted.
//
// What is left after level k depends on the earlier counts only through m, so
// each level from the third on keeps its probabilities by m: the same m is
// reached through many paths. (The second level is reached once per count of
// the first.)
class CountChain {
 public:
  // An empty range of m at some level: no count vector can be accepted.
  bool impossible = false;

  CountChain(const std::array<double, kMaxCategories>& q, const Survey& survey, std::int64_t n)
      : last_level_(static_cast<std::size_t>(survey.categories - 2)) {
    const auto categories = static_cast<std::size_t>(survey.categories);
    const SurveyBounds b = surveyBounds(survey);
    for (std::size_t k = 0; k < categories; ++k) {
      lo_[k] = b.lower[k];
      hi_[k] = std::min(b.upper[k], n);
    }
    for (std::size_t k = categories; k-- > 0;) {
      lo_from_[k] = lo_from_[k + 1] + lo_[k];
      hi_from_[k] = hi_from_[k + 1] + hi_[k];
    }
    for (std::size_t k = 0; k <= last_level_; ++k) {
      double others = q[k + 1];
      for (std::size_t j = k + 2; j < categories; ++j) others = others + q[j];
      chance_[k] = splitMass(q[k], others);
    }
    // The persons that can be left for level k, given the bounds of the
    // levels before it.
    m_lo_[0] = n;
    m_hi_[0] = n;
    std::size_t slots = 0;
    for (std::size_t k = 1; k <= last_level_; ++k) {
      m_lo_[k] = std::max(lo_from_[k], m_lo_[k - 1] - hi_[k - 1]);
      m_hi_[k] = std::min(hi_from_[k], m_hi_[k - 1] - lo_[k - 1]);
      if (m_lo_[k] > m_hi_[k]) {
        impossible = true;
        return;
      }
      if (k >= 2) {
        first_slot_[k] = slots;
        slots += static_cast<std::size_t>(m_hi_[k] - m_lo_[k] + 1);
      }
    }
    known_.assign(slots, -1.0);
  }

  // P(the counts of level k and after within their bounds | they hold m persons).
  double accepted(std::size_t k, std::int64_t m) {
    const std::int64_t c_lo = std::max(lo_[k], m - hi_from_[k + 1]);
    const std::int64_t c_hi = std::min(hi_[k], m - lo_from_[k + 1]);
    if (k == last_level_) return binomialIntervalProbability(m, chance_[k], c_lo, c_hi);
    // The first level reaches each m of the second once: only later levels remember.
    if (k == 0) {
      return binomialWeightedSum(m, chance_[0], c_lo, c_hi, [&](std::int64_t c) { return accepted(1, m - c); });
    }
    return binomialWeightedSum(m, chance_[k], c_lo, c_hi, [&](std::int64_t c) { return remembered(k + 1, m - c); });
  }

 private:
  double remembered(std::size_t k, std::int64_t m) {
    double& slot = known_[first_slot_[k] + static_cast<std::size_t>(m - m_lo_[k])];
    if (slot < 0) slot = accepted(k, m);  // -1 while not computed
    return slot;
  }

  std::size_t last_level_;
  std::array<std::int64_t, kMaxCategories> lo_{};
  std::array<std::int64_t, kMaxCategories> hi_{};
  // The least and most persons that categories k and above can hold together.
  std::array<std::int64_t, kMaxCategories + 1> lo_from_{};
  std::array<std::int64_t, kMaxCategories + 1> hi_from_{};
  std::array<TrialChance, kMaxCategories - 1> chance_{};
  std::array<std::int64_t, kMaxCategories - 1> m_lo_{};
  std::array<std::int64_t, kMaxCategories - 1> m_hi_{};
  std::array<std::size_t, kMaxCategories - 1> first_slot_{};
  std::vector<double> known_;
};


}  // namespace

double acceptanceProbability(const std::array<double, kMaxCategories>& q, const Survey& survey) {
  checkArguments(q, survey);
  const std::int64_t n = personsPerSurvey(survey);
  const SurveyBounds b = surveyBounds(survey);
  std::int64_t lo_total = 0;
  std::int64_t hi_total = 0;
  bool admits_everything = true;
  for (std::size_t k = 0; k < static_cast<std::size_t>(survey.categories); ++k) {
    const std::int64_t lo = b.lower[k];
    const std::int64_t hi = std::min(b.upper[k], n);
    if (lo > hi) return 0;
    admits_everything = admits_everything && lo == 0 && hi == n;
    lo_total += lo;
    hi_total += hi;
  }
  if (admits_everything) return 1;
  if (lo_total > n || hi_total < n) return 0;
  CountChain chain(q, survey, n);
  if (chain.impossible) return 0;
  return std::clamp(chain.accepted(0, n), 0.0, 1.0);
}

}  // namespace netsize::linear_form
