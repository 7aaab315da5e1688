#include "model/exact_weight.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "model/extended_double.h"
#include "model/log_space.h"
#include "system/panic.h"
#include "model/survey_model.h"

namespace netsize {
namespace {

// A term is dropped when a bound on it and everything beyond it is below
// this fraction of the sum so far: far below the rounding of the sum.
constexpr double kNegligible = 1e-18;
// -log(kNegligible): a bound exp(-x) is negligible when x is at least this.
constexpr double kLogOfNegligible = 41.446531673892822;

// The ratios of consecutive binomial probabilities, (m - k) p / ((k + 1) q)
// and its mirror, without a division per term: the odds p / q and q / p and
// 1 / q once per split, and 1 / i from a table shared by a thread's
// candidates (a division costs as much as the rest of a term, and its
// latency sits on the walk's chain). Three roundings a ratio, as the
// division's form had.
class Reciprocals {
 public:
  // 1 / i for i up to at least `largest` (capped at kMostKept, beyond which
  // of() divides).
  static const Reciprocals& upTo(std::int64_t largest) {
    thread_local Reciprocals table;
    const auto wanted = static_cast<std::size_t>(std::clamp<std::int64_t>(largest + 1, 1, kMostKept));
    if (table.inverse_.size() < wanted) {
      const std::size_t from = table.inverse_.size();
      table.inverse_.resize(wanted);
      for (std::size_t i = std::max<std::size_t>(from, 1); i < wanted; ++i) {
        table.inverse_[i] = 1 / static_cast<double>(i);
      }
    }
    return table;
  }
  double of(std::int64_t i) const {
    const auto k = static_cast<std::size_t>(i);
    return k < inverse_.size() ? inverse_[k] : 1 / static_cast<double>(i);
  }

 private:
  static constexpr std::int64_t kMostKept = 1 << 20;
  std::vector<double> inverse_{0.0};
};

// A split's chance with the quotients its ratios need.
struct SplitRatios {
  TrialChance c{};
  double odds = 0;            // p / q
  double inverse_odds = 0;    // q / p
  double inverse_failure = 0; // 1 / q
  const Reciprocals* reciprocals = nullptr;

  SplitRatios() = default;
  SplitRatios(TrialChance chance, const Reciprocals& r) : c(chance), reciprocals(&r) {
    if (c.p > 0 && c.q > 0) {
      odds = c.p / c.q;
      inverse_odds = c.q / c.p;
      inverse_failure = 1 / c.q;
    }
  }
  // P(X = k + 1) / P(X = k) for X ~ Binomial(m, c).
  double up(std::int64_t m, std::int64_t k) const {
    return (static_cast<double>(m - k) * odds) * reciprocals->of(k + 1);
  }
  // P(X = k - 1) / P(X = k).
  double down(std::int64_t m, std::int64_t k) const {
    return (static_cast<double>(k) * inverse_odds) * reciprocals->of(m - k + 1);
  }
};

// P(X = s) for X ~ Binomial(m, c), c.p and c.q above 0, at the (m, s)
// asked for. Neighbouring asks differ by a count or a person or two, and
// neighbouring probabilities by a ratio of two products, so each is derived
// from the one asked before: a few multiplications and divisions instead of
// Loader's Stirling and deviance terms, a logarithm and an exponential. The
// chain of ratios is started again from Loader's form when an ask is far
// from the last one, and after kMostChainedSteps steps, which keeps its
// rounding near 1e-14 relative.
class BinomialPoint {
 public:
  BinomialPoint() = default;
  explicit BinomialPoint(const SplitRatios& r) : r_(r) {}

  ExtendedDouble at(std::int64_t m, std::int64_t s) {
    const std::int64_t distance = std::abs(m - m_) + std::abs(s - s_);
    if (!known_ || distance > kFarthestStep || chained_ + distance > kMostChainedSteps) {
      m_ = m;
      s_ = s;
      value_ = extendedFromLog(logBinomialPmf(s, m, r_.c));
      known_ = true;
      chained_ = 0;
      return value_;
    }
    chained_ += distance;
    double factor = 1;
    // A split whose chance is tiny has tiny ratios: the factor goes into the
    // extended value before a product of them could leave the doubles.
    const auto step = [&](double ratio) {
      if (ratio < 1e-100 || ratio > 1e100) {
        value_ = scaled(scaled(value_, factor), ratio);
        factor = 1;
        return;
      }
      factor *= ratio;
      if (factor < 1e-150 || factor > 1e150) {
        value_ = scaled(value_, factor);
        factor = 1;
      }
    };
    // Every intermediate point keeps s <= m: persons are added before the
    // count moves, and removed after it.
    const Reciprocals& inverse = *r_.reciprocals;
    while (m_ < m) {
      step((static_cast<double>(m_ + 1) * r_.c.q) * inverse.of(m_ + 1 - s_));
      ++m_;
    }
    while (s_ < s) {
      step(r_.up(m_, s_));
      ++s_;
    }
    while (s_ > s) {
      step(r_.down(m_, s_));
      --s_;
    }
    while (m_ > m) {
      step((static_cast<double>(m_ - s_) * r_.inverse_failure) * inverse.of(m_));
      --m_;
    }
    value_ = scaled(value_, factor);
    return value_;
  }

 private:
  static constexpr std::int64_t kFarthestStep = 8;
  static constexpr std::int64_t kMostChainedSteps = 64;
  SplitRatios r_{};
  bool known_ = false;
  std::int64_t m_ = 0;
  std::int64_t s_ = 0;
  std::int64_t chained_ = 0;
  ExtendedDouble value_{};
};

// sum over lo <= k <= hi of P(X = k) * weight(k), X ~ Binomial(m, c), for
// weights in [0, 1]; point gives P(X = k) for this m and c.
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
// Sums and weights are extended doubles, so that no probability, however
// small, rounds to 0.
template <class Weight>
ExtendedDouble binomialWeightedSum(std::int64_t m, const SplitRatios& r, std::int64_t lo, std::int64_t hi,
                                   const Weight& weight, BinomialPoint& point) {
  const TrialChance c = r.c;
  lo = std::max<std::int64_t>(lo, 0);
  hi = std::min(hi, m);
  if (lo > hi) return {};
  if (m == 0 || c.p == 0 || c.q == 0) {
    // All the mass on one count.
    const std::int64_t k = c.p == 0 ? 0 : m;
    return lo <= k && k <= hi ? weight(k) : ExtendedDouble{};
  }
  const double mode = std::floor(static_cast<double>(m + 1) * c.p);
  const std::int64_t start = std::clamp(static_cast<std::int64_t>(mode), lo, hi);

  double mass = 1;  // the walked probabilities, relative to P(X = start)
  ExtendedDouble sum = weight(start);
  // The weights are at most 1, so a sum below the doubles' range never
  // makes the rest negligible: its bound is in the same units.
  const auto negligible = [&](double t, double ratio) {
    return ratio < 1 && t * ratio <= kNegligible * toDouble(sum) * (1 - ratio);
  };
  bool rest_above_negligible = hi == m;
  double t = 1;
  for (std::int64_t k = start; k < hi; ++k) {
    const double ratio = r.up(m, k);
    // The ratios fall as k grows, so t * (ratio + ratio^2 + ...) bounds the rest.
    if (negligible(t, ratio)) {
      rest_above_negligible = true;
      break;
    }
    t *= ratio;
    mass += t;
    sum = plus(sum, scaled(weight(k + 1), t));
  }
  bool rest_below_negligible = lo == 0;
  t = 1;
  for (std::int64_t k = start; k > lo; --k) {
    const double ratio = r.down(m, k);
    if (negligible(t, ratio)) {
      rest_below_negligible = true;
      break;
    }
    t *= ratio;
    mass += t;
    sum = plus(sum, scaled(weight(k - 1), t));
  }
  if (rest_above_negligible && rest_below_negligible) return divided(sum, mass);
  return times(point.at(m, start), sum);
}

// P(lo <= X <= hi) for X ~ Binomial(m, c).
ExtendedDouble binomialIntervalProbability(std::int64_t m, const SplitRatios& r, std::int64_t lo, std::int64_t hi,
                                           BinomialPoint& point) {
  const TrialChance c = r.c;
  constexpr ExtendedDouble kOne{1, 0};
  if (lo <= 0 && hi >= m) return kOne;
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
      return exponent >= kLogOfNegligible;
    };
    const bool above = hi >= m || (static_cast<double>(hi + 1) > mean && tailNegligible(hi + 1));
    const bool below = lo <= 0 || (static_cast<double>(lo - 1) < mean && tailNegligible(lo - 1));
    if (above && below) return kOne;
  }
  lo = std::max<std::int64_t>(lo, 0);
  hi = std::min(hi, m);
  if (lo > hi) return {};
  if (m == 0 || c.p == 0 || c.q == 0) {
    const std::int64_t k = c.p == 0 ? 0 : m;
    return lo <= k && k <= hi ? kOne : ExtendedDouble{};
  }
  // The walk of binomialWeightedSum with every weight 1, whose sum is then
  // the walked mass itself: plain doubles, relative to P(X = start).
  const double mode = std::floor(static_cast<double>(m + 1) * c.p);
  const std::int64_t start = std::clamp(static_cast<std::int64_t>(mode), lo, hi);
  double mass = 1;
  bool rest_above_negligible = hi == m;
  double t = 1;
  for (std::int64_t k = start; k < hi; ++k) {
    const double ratio = r.up(m, k);
    if (ratio < 1 && t * ratio <= kNegligible * mass * (1 - ratio)) {
      rest_above_negligible = true;
      break;
    }
    t *= ratio;
    mass += t;
  }
  bool rest_below_negligible = lo == 0;
  t = 1;
  for (std::int64_t k = start; k > lo; --k) {
    const double ratio = r.down(m, k);
    if (ratio < 1 && t * ratio <= kNegligible * mass * (1 - ratio)) {
      rest_below_negligible = true;
      break;
    }
    t *= ratio;
    mass += t;
  }
  if (rest_above_negligible && rest_below_negligible) return kOne;
  return scaled(point.at(m, start), mass);
}

// The chance that a person in the pooled categories is in the first one.
TrialChance splitMass(double first, double others) {
  const double total = first + others;
  if (total == 0) return TrialChance{0, 1};  // never asked: no person reaches this split
  return TrialChance{first / total, others / total};
}

// P(k | n) for a survey's categories of a person who knows n people: k
// matches for k below the last category, and the rest of the law in the last.
using CategoryLaw = std::array<double, kMaxCategories>;
CategoryLaw categoryLaw(std::int64_t n, double match_chance, int categories) {
  const auto last = static_cast<std::size_t>(categories - 1);
  CategoryLaw law{};
  for (std::size_t k = 0; k < last; ++k) {
    law[k] = getProbabilityOfKBirthdayMatchesGivenNPeopleKnown(n, static_cast<std::int64_t>(k), match_chance);
  }
  // That many or more: a match draw at or above its last threshold, the
  // thresholds being the masses summed from the left, as in matchThresholds.
  double below = law[0];
  for (std::size_t k = 1; k < last; ++k) below = below + law[k];
  law[last] = 1 - below;
  return law;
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
    const Reciprocals& reciprocals = Reciprocals::upTo(n + 1);
    for (std::size_t k = 0; k <= last_level_; ++k) {
      double others = q[k + 1];
      for (std::size_t j = k + 2; j < categories; ++j) others = others + q[j];
      chance_[k] = SplitRatios(splitMass(q[k], others), reciprocals);
      points_[k] = BinomialPoint(chance_[k]);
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
    // A small survey's slots live in the chain itself: no allocation per
    // candidate.
    if (slots > kSlotsInPlace) {
      spilled_.resize(slots);
      known_ = spilled_.data();
    } else {
      known_ = in_place_.data();
    }
    // Every slot from the last level back, each level's in ascending m: the
    // later levels' slots are then there when a level's sums read them, and
    // the sums' first terms move by a person and a count or so from one m
    // to the next, a step or two of their ratio chain.
    for (std::size_t k = last_level_; k >= 2; --k) {
      ExtendedDouble* level = known_ + first_slot_[k];
      for (std::int64_t m = m_lo_[k]; m <= m_hi_[k]; ++m) level[m - m_lo_[k]] = accepted(k, m);
    }
  }

  // The remembered probabilities may point into the chain itself.
  CountChain(const CountChain&) = delete;
  CountChain& operator=(const CountChain&) = delete;

  // P(the counts of level k and after within their bounds | they hold m persons).
  ExtendedDouble accepted(std::size_t k, std::int64_t m) {
    const std::int64_t c_lo = std::max(lo_[k], m - hi_from_[k + 1]);
    const std::int64_t c_hi = std::min(hi_[k], m - lo_from_[k + 1]);
    if (k == last_level_) return binomialIntervalProbability(m, chance_[k], c_lo, c_hi, points_[k]);
    // The first level reaches each m of the second once: only later levels remember.
    if (k == 0) {
      return binomialWeightedSum(
          m, chance_[0], c_lo, c_hi, [&](std::int64_t c) { return accepted(1, m - c); }, points_[0]);
    }
    return binomialWeightedSum(
        m, chance_[k], c_lo, c_hi, [&](std::int64_t c) { return remembered(k + 1, m - c); }, points_[k]);
  }

 private:
  ExtendedDouble remembered(std::size_t k, std::int64_t m) const {
    return known_[first_slot_[k] + static_cast<std::size_t>(m - m_lo_[k])];
  }

  std::size_t last_level_;
  std::array<std::int64_t, kMaxCategories> lo_{};
  std::array<std::int64_t, kMaxCategories> hi_{};
  // The least and most persons that categories k and above can hold together.
  std::array<std::int64_t, kMaxCategories + 1> lo_from_{};
  std::array<std::int64_t, kMaxCategories + 1> hi_from_{};
  std::array<SplitRatios, kMaxCategories - 1> chance_{};
  // Each level's binomial probabilities at the starts of its sums.
  std::array<BinomialPoint, kMaxCategories - 1> points_{};
  std::array<std::int64_t, kMaxCategories - 1> m_lo_{};
  std::array<std::int64_t, kMaxCategories - 1> m_hi_{};
  std::array<std::size_t, kMaxCategories - 1> first_slot_{};
  static constexpr std::size_t kSlotsInPlace = 128;
  std::array<ExtendedDouble, kSlotsInPlace> in_place_;  // not initialised: only the slots in use are
  std::vector<ExtendedDouble> spilled_;
  ExtendedDouble* known_ = nullptr;
};

}  // namespace

std::array<double, kMaxCategories> categoryProbabilities(const Distribution& d, double match_chance, int categories) {
  // Every candidate of the prior has the same eight bins: their laws are
  // worked out once per match chance, number of categories and thread (the
  // powers in them are most of the cost otherwise).
  struct Cached {
    double match_chance = 0;  // no run's chance: the first call computes
    int categories = 0;
    std::array<CategoryLaw, kNumBins> laws{};
  };
  checkCategories(categories);
  thread_local Cached standard_bins;
  if (standard_bins.match_chance != match_chance || standard_bins.categories != categories) {
    for (int i = 0; i < kNumBins; ++i) {
      standard_bins.laws[static_cast<std::size_t>(i)] = categoryLaw(binValue(i), match_chance, categories);
    }
    standard_bins.match_chance = match_chance;
    standard_bins.categories = categories;
  }
  std::array<double, kMaxCategories> q{};
  for (const IntProb& e : d) {
    const auto add = [&](const CategoryLaw& law) {
      for (std::size_t k = 0; k < static_cast<std::size_t>(categories); ++k) q[k] += e.p * law[k];
    };
    const int bin = binIndexOf(e.N);
    if (bin >= 0) {
      add(standard_bins.laws[static_cast<std::size_t>(bin)]);
    } else {
      add(categoryLaw(e.N, match_chance, categories));
    }
  }
  return q;
}

namespace {

// The acceptance probability as an extended double: 0 only when no count
// vector within the bounds can occur.
ExtendedDouble extendedAcceptance(const std::array<double, kMaxCategories>& q, const Survey& survey) {
  checkArguments(q, survey);
  const std::int64_t n = personsPerSurvey(survey);
  const SurveyBounds b = surveyBounds(survey);
  std::int64_t lo_total = 0;
  std::int64_t hi_total = 0;
  bool admits_everything = true;
  for (std::size_t k = 0; k < static_cast<std::size_t>(survey.categories); ++k) {
    const std::int64_t lo = b.lower[k];
    const std::int64_t hi = std::min(b.upper[k], n);
    if (lo > hi) return {};
    admits_everything = admits_everything && lo == 0 && hi == n;
    lo_total += lo;
    hi_total += hi;
  }
  if (admits_everything) return {1, 0};
  if (lo_total > n || hi_total < n) return {};
  CountChain chain(q, survey, n);
  if (chain.impossible) return {};
  return chain.accepted(0, n);
}

}  // namespace

double acceptanceProbability(const std::array<double, kMaxCategories>& q, const Survey& survey) {
  return std::clamp(toDouble(extendedAcceptance(q, survey)), 0.0, 1.0);
}

double logAcceptanceProbability(const std::array<double, kMaxCategories>& q, const Survey& survey) {
  return std::min(logOf(extendedAcceptance(q, survey)), 0.0);
}

double exactWeight(const Distribution& d, const Survey& survey, std::int64_t n_surveys) {
  return static_cast<double>(n_surveys) *
         acceptanceProbability(categoryProbabilities(d, survey.match_chance, survey.categories), survey);
}

double logExactWeight(const Distribution& d, const Survey& survey, std::int64_t n_surveys) {
  return std::log(static_cast<double>(n_surveys)) +
         logAcceptanceProbability(categoryProbabilities(d, survey.match_chance, survey.categories), survey);
}

}  // namespace netsize
