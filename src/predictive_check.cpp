#include "netsize/predictive_check.h"

#include <math.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <system_error>
#include <vector>

#include "netsize/exact_weight.h"
#include "netsize/joining_threads.h"
#include "netsize/random.h"

namespace netsize {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

using Probabilities = std::array<double, kMaxCategories>;

// Runs task(0), ..., task(count - 1) on up to `threads` threads, this one
// included, each task on one of them. Whatever a task computes goes to its
// own slot, so which thread ran it changes nothing. The first failure, by
// task, is rethrown once every thread is joined; when a thread cannot start,
// the others take its tasks.
template <class Task>
void runTasks(std::size_t count, unsigned threads, const Task& task) {
  std::vector<std::exception_ptr> failures(count);
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t t = next++; t < count; t = next++) {
      try {
        task(t);
      } catch (...) {
        failures[t] = std::current_exception();
      }
    }
  };
  {
    JoiningThreads helpers;
    const std::size_t wanted = std::min<std::size_t>(std::max(threads, 1u), std::max<std::size_t>(count, 1)) - 1;
    helpers.threads.reserve(wanted);
    for (std::size_t i = 0; i < wanted; ++i) {
      try {
        helpers.threads.emplace_back(work);
      } catch (const std::system_error&) {
        break;
      }
    }
    work();
  }
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

// log Γ(a), without the C library's global sign where a reentrant form exists.
double logGamma(double a) {
#if defined(__GLIBC__) || defined(__APPLE__)
  int sign = 0;
  return lgamma_r(a, &sign);
#else
  return std::lgamma(a);
#endif
}

// log(k!) for k = 0..n.
std::vector<double> logFactorials(std::int64_t n) {
  std::vector<double> table(static_cast<std::size_t>(n) + 1);
  for (std::size_t k = 0; k < table.size(); ++k) table[k] = logGamma(static_cast<double>(k) + 1);
  return table;
}

// C(n + parts - 1, parts - 1), the number of ways to share n persons among
// `parts` categories, or cap when it is larger than cap.
std::int64_t compositions(std::int64_t n, int parts, std::int64_t cap) {
  u128 count = 1;
  for (int i = 1; i < parts; ++i) {
    // count * (n + i) / i is C(n + i, i), a whole number at every step.
    count = count * static_cast<u128>(n + i) / static_cast<u128>(i);
    if (count > static_cast<u128>(cap)) return cap;
  }
  return static_cast<std::int64_t>(count);
}

// The candidates of the predictive law: per candidate its K log category
// probabilities (-infinity for a category it never produces) and the log of
// its share of the law.
struct PredictiveLaw {
  int categories;
  std::vector<double> log_q;      // candidate j's at [j * categories, (j + 1) * categories)
  std::vector<double> log_share;
  std::vector<double> share;      // summed in order, for picking a candidate by a uniform
  std::vector<double> log_factorial;
  std::int64_t persons;

  std::size_t size() const { return log_share.size(); }
};

// The entries the law mixes and their shares: every positive entry by its
// weight, or, when there are more than max_candidates, max_candidates picks
// by systematic resampling, the m-th where the cumulative weight first
// exceeds (m + 1/2) / max_candidates of the total, so the same table always
// gives the same picks. Returns (entry, times picked) in entry order; the
// times are the weights themselves when nothing is resampled.
struct Pick {
  std::size_t entry;  // an index into the positive entries
  double share;
};

std::vector<Pick> pickCandidates(const std::vector<double>& weights, double total, std::int64_t max_candidates,
                                 std::int64_t& used) {
  std::vector<Pick> picks;
  if (static_cast<std::int64_t>(weights.size()) <= max_candidates) {
    used = static_cast<std::int64_t>(weights.size());
    for (std::size_t i = 0; i < weights.size(); ++i) picks.push_back(Pick{i, weights[i] / total});
    return picks;
  }
  used = max_candidates;
  const double m_total = static_cast<double>(max_candidates);
  std::size_t i = 0;
  double cumulative = weights[0];
  for (std::int64_t m = 0; m < max_candidates; ++m) {
    const double point = (static_cast<double>(m) + 0.5) / m_total * total;
    while (cumulative <= point && i + 1 < weights.size()) cumulative += weights[++i];
    if (!picks.empty() && picks.back().entry == i) {
      picks.back().share += 1;
    } else {
      picks.push_back(Pick{i, 1});
    }
  }
  for (Pick& p : picks) p.share /= m_total;
  return picks;
}

// log of the predictive law's probability of counts c, less log(n!) (the
// same for every vector, so left out of comparisons). `scratch` holds one
// value per candidate.
double logLawWithoutFactorial(const PredictiveLaw& law, const std::int64_t* c, std::vector<double>& scratch) {
  const auto categories = static_cast<std::size_t>(law.categories);
  std::array<double, kMaxCategories> counts{};
  double log_coefficient = 0;
  for (std::size_t k = 0; k < categories; ++k) {
    counts[k] = static_cast<double>(c[k]);
    log_coefficient -= law.log_factorial[static_cast<std::size_t>(c[k])];
  }
  double largest = kMinusInfinity;
  const double* log_q = law.log_q.data();
  for (std::size_t j = 0; j < law.size(); ++j, log_q += categories) {
    double l = law.log_share[j];
    // A category the candidate never produces counts only when it is not empty.
    for (std::size_t k = 0; k < categories; ++k) l += c[k] > 0 ? counts[k] * log_q[k] : 0.0;
    scratch[j] = l;
    largest = std::max(largest, l);
  }
  if (largest == kMinusInfinity) return kMinusInfinity;
  double sum = 0;
  for (std::size_t j = 0; j < law.size(); ++j) sum += std::exp(scratch[j] - largest);
  return log_coefficient + largest + std::log(sum);
}

// The count vectors of K categories summing to n, in lexicographic order
// (c_0 slowest, c_{K-1} = n - the rest).
//
// The first vector at rank r: at each category, the vectors with c_k < v
// and the earlier counts fixed number C(rest + p, p) - C(rest - v + p, p),
// p the categories after k, so v is found by bisection.
void vectorAtRank(std::int64_t rank, std::int64_t n, int categories, std::int64_t* c) {
  std::int64_t rest = n;
  for (int k = 0; k + 1 < categories; ++k) {
    const int after = categories - 1 - k;
    const std::int64_t all = compositions(rest, after + 1, std::numeric_limits<std::int64_t>::max());
    // The largest v whose vectors before it, all - compositions(rest - v, after + 1), are at most rank.
    std::int64_t lo = 0;
    std::int64_t hi = rest;
    while (lo < hi) {
      const std::int64_t mid = lo + (hi - lo + 1) / 2;
      if (all - compositions(rest - mid, after + 1, std::numeric_limits<std::int64_t>::max()) <= rank) {
        lo = mid;
      } else {
        hi = mid - 1;
      }
    }
    rank -= all - compositions(rest - lo, after + 1, std::numeric_limits<std::int64_t>::max());
    c[k] = lo;
    rest -= lo;
  }
  c[categories - 1] = rest;
}

// The vector after c in that order (c must not be the last, (n, 0, ..., 0)).
void nextVector(std::int64_t* c, int categories) {
  const int last = categories - 1;
  if (c[last] > 0) {
    ++c[last - 1];
    --c[last];
    return;
  }
  // The last category is empty: carry into the rightmost earlier count
  // that still has persons after it.
  std::int64_t after = 0;
  int k = last - 1;
  while (after == 0) {
    after += c[k];
    c[k] = 0;
    --k;
  }
  ++c[k];
  c[last] = after - 1;
}

// One draw from Binomial(m, p) (p and q = 1 - p each given, as the chain's
// pooled masses), by inversion of u: the counts are walked from the mode
// outwards, always to the likelier neighbour next, until their mass passes
// u, so a draw costs a few standard deviations of steps and one uniform.
std::int64_t drawBinomial(std::int64_t m, double p, double q, double u, const std::vector<double>& log_factorial) {
  if (m == 0 || p == 0) return 0;
  if (q == 0) return m;
  const std::int64_t mode = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(static_cast<double>(m + 1) * p)), 0, m);
  const auto lf = [&](std::int64_t k) { return log_factorial[static_cast<std::size_t>(k)]; };
  const double at_mode = std::exp(lf(m) - lf(mode) - lf(m - mode) + static_cast<double>(mode) * std::log(p) +
                                  static_cast<double>(m - mode) * std::log(q));
  double cumulative = at_mode;
  if (u < cumulative) return mode;
  std::int64_t lo = mode;
  std::int64_t hi = mode;
  double p_lo = at_mode;
  double p_hi = at_mode;
  while (lo > 0 || hi < m) {
    const double next_hi = hi < m ? p_hi * (static_cast<double>(m - hi) * p) / (static_cast<double>(hi + 1) * q) : -1;
    const double next_lo = lo > 0 ? p_lo * (static_cast<double>(lo) * q) / (static_cast<double>(m - lo + 1) * p) : -1;
    if (next_hi >= next_lo) {
      ++hi;
      p_hi = next_hi;
      cumulative += next_hi;
      if (u < cumulative) return hi;
    } else {
      --lo;
      p_lo = next_lo;
      cumulative += next_lo;
      if (u < cumulative) return lo;
    }
  }
  // Rounding left the walked mass just below u: the far end walked last.
  return p_hi <= p_lo ? hi : lo;
}

// Vectors per task of the enumeration, and surveys per task of the
// simulation: fixed, so the sums' grouping does not depend on the threads.
constexpr std::int64_t kVectorsPerTask = 4096;
constexpr std::int64_t kSurveysPerTask = 2048;

// The simulation's own stream, apart from any run's.
constexpr std::uint64_t kSimulationSeedHi = 0x7072656469637469;  // "predicti"
constexpr std::uint64_t kSimulationSeedLo = 0x76655f636865636b;  // "ve_check"

}  // namespace

PredictiveCheck posteriorPredictiveCheck(std::span<const IntProbsWeights> table, const Survey& survey,
                                         const Bins& bins, unsigned threads, const PredictiveCheckLimits& limits) {
  PredictiveCheck check{kNaN, kNaN, 0, 0, 0, false, 0, 0};
  const int categories = survey.categories;
  const auto used_categories = static_cast<std::size_t>(categories);
  const std::int64_t n = personsPerSurvey(survey);

  std::vector<std::size_t> positive;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].w > 0) positive.push_back(i);
  }
  if (positive.empty()) return check;

  // Each positive entry's category probabilities and acceptance probability,
  // in tasks of consecutive entries.
  constexpr std::size_t kEntriesPerTask = 1024;
  std::vector<Probabilities> q(positive.size());
  std::vector<double> acceptance(positive.size());
  runTasks((positive.size() + kEntriesPerTask - 1) / kEntriesPerTask, threads, [&](std::size_t task) {
    Distribution d(static_cast<std::size_t>(bins.count));
    const std::size_t end = std::min(positive.size(), (task + 1) * kEntriesPerTask);
    for (std::size_t i = task * kEntriesPerTask; i < end; ++i) {
      const BinMasses& masses = table[positive[i]].IntProbs;
      for (std::size_t b = 0; b < d.size(); ++b) d[b] = IntProb{bins.N[b], masses[b]};
      q[i] = categoryProbabilities(d, survey.match_chance, categories);
      acceptance[i] = acceptanceProbability(q[i], survey);
    }
  });
  std::vector<double> weights(positive.size());
  double total = 0;
  double weighted_acceptance = 0;
  for (std::size_t i = 0; i < positive.size(); ++i) {
    weights[i] = table[positive[i]].w;
    total += weights[i];
    weighted_acceptance += weights[i] * acceptance[i];
  }
  check.acceptance_probability = weighted_acceptance / total;

  // The predictive law of the p-value.
  PredictiveLaw law{categories, {}, {}, {}, logFactorials(n), n};
  const std::vector<Pick> picks = pickCandidates(weights, total, std::max<std::int64_t>(limits.max_candidates, 1),
                                                 check.candidates_used);
  check.distinct_candidates = static_cast<std::int64_t>(picks.size());
  for (const Pick& pick : picks) {
    const Probabilities& qj = q[pick.entry];
    double sum = 0;
    for (std::size_t k = 0; k < used_categories; ++k) sum += qj[k];
    // The law of q / sum q, as acceptanceProbability weighs it.
    for (std::size_t k = 0; k < used_categories; ++k) law.log_q.push_back(std::log(qj[k] / sum));
    law.log_share.push_back(std::log(pick.share));
    law.share.push_back(pick.share);
  }

  CategoryCounts observed = survey.observed;
  std::vector<double> scratch(law.size());
  const double log_observed = logLawWithoutFactorial(law, observed.data(), scratch);
  // Rounding in the log of a vector's probability grows with the terms
  // summed, up to about log(n!): ties are counted within 1e-12, or a few
  // roundings of that, whichever is larger.
  const double tie = std::max(1e-12, 8 * std::numeric_limits<double>::epsilon() * law.log_factorial.back());
  const double threshold = log_observed + tie;

  check.count_vectors = compositions(n, categories, std::numeric_limits<std::int64_t>::max());
  if (check.count_vectors <= limits.max_count_vectors) {
    // Every vector, in tasks of consecutive ranks; each task sums the law's
    // mass on all its vectors and on those no likelier than the observed.
    const auto tasks = static_cast<std::size_t>((check.count_vectors + kVectorsPerTask - 1) / kVectorsPerTask);
    std::vector<double> mass_all(tasks);
    std::vector<double> mass_below(tasks);
    const double log_n_factorial = law.log_factorial.back();
    runTasks(tasks, threads, [&](std::size_t task) {
      std::vector<double> work(law.size());
      CategoryCounts c{};
      const auto first = static_cast<std::int64_t>(task) * kVectorsPerTask;
      const std::int64_t end = std::min(check.count_vectors, first + kVectorsPerTask);
      vectorAtRank(first, n, categories, c.data());
      double all = 0;
      double below = 0;
      for (std::int64_t r = first; r < end; ++r) {
        if (r > first) nextVector(c.data(), categories);
        const double log_p = logLawWithoutFactorial(law, c.data(), work);
        const double p = std::exp(log_n_factorial + log_p);
        all += p;
        if (log_p <= threshold) below += p;
      }
      mass_all[task] = all;
      mass_below[task] = below;
    });
    double all = 0;
    double below = 0;
    for (std::size_t t = 0; t < tasks; ++t) {
      all += mass_all[t];
      below += mass_below[t];
    }
    // Divided by the summed mass rather than 1: the rounding of the terms
    // cancels, and when every vector counts the p-value is exactly 1.
    check.p_value = below / all;
    return check;
  }

  // Too many vectors: surveys drawn from the law, each a candidate by its
  // share and then its counts category by category, a binomial of the
  // persons left with the category's part of the pooled rest. A survey
  // takes exactly K uniforms, so a task's surveys start at a known place of
  // one stream.
  check.simulated = true;
  check.simulated_surveys = std::max<std::int64_t>(limits.simulated_surveys, 1);
  std::vector<double> cumulative_share(law.size());
  double running = 0;
  for (std::size_t j = 0; j < law.size(); ++j) cumulative_share[j] = running += law.share[j];
  const auto tasks = static_cast<std::size_t>((check.simulated_surveys + kSurveysPerTask - 1) / kSurveysPerTask);
  std::vector<std::int64_t> hits(tasks);
  runTasks(tasks, threads, [&](std::size_t task) {
    std::vector<double> work(law.size());
    RandomSource r = seededRandomSource(kSimulationSeedHi, kSimulationSeedLo);
    const auto first = static_cast<std::int64_t>(task) * kSurveysPerTask;
    jumpAhead(r, static_cast<u128>(first) * static_cast<u128>(categories));
    const std::int64_t end = std::min(check.simulated_surveys, first + kSurveysPerTask);
    std::int64_t task_hits = 0;
    for (std::int64_t s = first; s < end; ++s) {
      const double pick_u = nextUniform(r) * running;
      const std::size_t j = std::min<std::size_t>(
          static_cast<std::size_t>(std::upper_bound(cumulative_share.begin(), cumulative_share.end(), pick_u) -
                                   cumulative_share.begin()),
          law.size() - 1);
      const Probabilities& qj = q[picks[j].entry];
      CategoryCounts c{};
      std::int64_t left = n;
      for (std::size_t k = 0; k + 1 < used_categories; ++k) {
        double others = qj[k + 1];
        for (std::size_t i = k + 2; i < used_categories; ++i) others += qj[i];
        const double pooled = qj[k] + others;
        const double u = nextUniform(r);
        c[k] = pooled > 0 ? drawBinomial(left, qj[k] / pooled, others / pooled, u, law.log_factorial) : 0;
        left -= c[k];
      }
      c[used_categories - 1] = left;
      if (logLawWithoutFactorial(law, c.data(), work) <= threshold) ++task_hits;
    }
    hits[task] = task_hits;
  });
  std::int64_t all_hits = 0;
  for (std::int64_t h : hits) all_hits += h;
  const double surveys = static_cast<double>(check.simulated_surveys);
  check.p_value = static_cast<double>(all_hits) / surveys;
  check.p_value_se = std::sqrt(check.p_value * (1 - check.p_value) / surveys);
  return check;
}

}  // namespace netsize
