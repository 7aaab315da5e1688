// The posterior summary against its straightforward form: each list of
// values built in table order from the positive entries, every figure a
// pass of its own, the quantiles read from the list sorted by value, then
// weight. The summary shares its passes, its lists and its threads out; the
// figures must be the same bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "model/random.h"
#include "posterior/island_errors.h"
#include "posterior/posterior.h"
#include "posterior/posterior_summary.h"

namespace netsize {
namespace {

// Index k of q and mcse_q belongs to kLevels[k]. An mcse_q entry is NaN when the error of the
// share is NaN, and 0 when there is no positive step to take a slope over.
struct Figures {
  double mean, sd, mcse;
  std::array<double, 3> q, mcse_q;
};

// The levels, their normal scores, and z at 97.5%.
constexpr std::array<double, 3> kLevels = {0.05, 0.50, 0.95};
// Index-aligned with kLevels: slopeBandwidth gets the level's size and the score of the same k, so
// reordering one array means reordering the other.
constexpr std::array<double, 3> kScores = {-1.6448536269514722, 0, 1.6448536269514722};
constexpr double kZ = 1.959963984540054;

// bounds empty: independent candidates; else batch m is values[bounds[m], bounds[m + 1]).
template <class Of>
double meanError(const std::vector<WeightedValue>& v, double mean, double total, const std::vector<std::size_t>& bounds,
                 Of of) {
  // Independent candidates: the root of the summed squared weighted deviations, over the total
  // weight. Weights 1 and 1 with values 0 and 2 have mean 1, squares 2, and error sqrt(2) / 2,
  // about 0.707.
  if (bounds.empty()) {
    double squares = 0;
    // The deviation is weighted before squaring, and terms are added in list order. Regrouping the
    // product or reordering the sum can change the last bit, which expectSame would report.
    for (const WeightedValue& x : v) squares += (x.w * (of(x) - mean)) * (x.w * (of(x) - mean));
    return std::sqrt(squares) / total;
  }
  // One slot per batch, one fewer than the bounds. A batch whose two bounds are equal keeps 0 in
  // both sums and is still passed on.
  std::vector<double> weighted(bounds.size() - 1, 0.0);
  std::vector<double> weight(bounds.size() - 1, 0.0);
  for (std::size_t m = 0; m + 1 < bounds.size(); ++m) {
    for (std::size_t i = bounds[m]; i < bounds[m + 1]; ++i) {
      weighted[m] += v[i].w * of(v[i]);
      weight[m] += v[i].w;
    }
  }
  return islandsRatioError(weighted, weight, mean);
}

// Expects v in table order, since bounds index into it and the sums depend on that order. The mean
// is taken from the caller rather than computed here, so every deviation is measured from the
// given value.
Figures figuresOf(const std::vector<WeightedValue>& v, double mean, double total,
                  const std::vector<std::size_t>& bounds) {
  Figures f{};
  f.mean = mean;
  double spread = 0;
  // Here the weight stands outside the square, unlike in meanError: this is the weighted variance
  // of the values, not the error of their mean.
  for (const WeightedValue& x : v) spread += x.w * ((x.value - mean) * (x.value - mean));
  f.sd = std::sqrt(spread / total);
  f.mcse = meanError(v, mean, total, bounds, [](const WeightedValue& x) { return x.value; });
  // Sorts a copy, because the later passes over v still need table order for their batches and
  // their rounding.
  std::vector<WeightedValue> sorted = v;
  // Breaking ties by weight leaves only identical entries interchangeable, so running weight
  // totals over the sorted list do not depend on how the sort treats equal values.
  std::sort(sorted.begin(), sorted.end(), [](const WeightedValue& a, const WeightedValue& b) {
    return a.value < b.value || (a.value == b.value && a.w < b.w);
  });
  for (std::size_t k = 0; k < 3; ++k) f.q[k] = weightedQuantile(sorted, kLevels[k]);
  for (std::size_t k = 0; k < 3; ++k) {
    const double q = f.q[k];
    double below = 0;
    // Values equal to q count as below, so with ties the share can lie well above the level: for
    // values 1, 2, 2, 3 of weight 1 and q = 2, it is 3 / 4.
    for (const WeightedValue& x : v) below += x.value <= q ? x.w : 0;
    const double share = below / total;
    const auto indicator = [q](const WeightedValue& x) { return x.value <= q ? 1.0 : 0.0; };
    // The share is the mean of a 0-or-1 indicator, so its error follows the same rule as any other
    // mean, batches included.
    const double e = meanError(v, share, total, bounds, indicator);
    // Needed before the bandwidth: std::max would return its NaN first argument, the test for h >
    // 0 would fail, and an unknown error would be recorded as 0.
    if (std::isnan(e)) {
      f.mcse_q[k] = std::numeric_limits<double>::quiet_NaN();
      continue;
    }
    const double level = kLevels[k];
    // The first argument is the number of independent equal draws that would give a share the
    // error e: at level 0.5 with e = 0.05, 0.25 / 0.0025 = 100. The step is at least 2e, here 0.1.
    const double h = std::max(2 * e, slopeBandwidth(level * (1 - level) / (e * e), kScores[k]));
    // Also keeps the slope below from dividing by zero.
    if (!(h > 0)) {
      f.mcse_q[k] = 0;
      continue;
    }
    // A difference quotient of the quantile function around the level, with both ends held within
    // 0 and 1: level 0.95 with h = 0.1 reads the quantiles at 0.85 and 1.
    const double slope =
        (weightedQuantile(sorted, std::min(1.0, level + h)) - weightedQuantile(sorted, std::max(0.0, level - h))) /
        (2 * h);
    double scale = 1;
    if (bounds.empty()) {
      double sum = 0;
      double squares = 0;
      for (const WeightedValue& x : v) {
        // d is one candidate's weighted deviation from the share; sum and squares gather its
        // second and fourth powers to measure how many candidates really carry the error.
        const double d = x.w * (indicator(x) - share);
        sum += d * d;
        squares += (d * d) * (d * d);
      }
      // Four equal contributions of 1 give 16 / 4 - 1 = 3 degrees of freedom, and the floor of 1
      // covers an error carried by one candidate. If all deviations are 0, the scale stays 1 and 0
      // / 0 is avoided.
      if (squares > 0) scale = studentT975(std::max(sum * sum / squares - 1, 1.0)) / kZ;
    }
    // Turns an error in the share into an error in the value by multiplying it by the slope of the
    // quantile function.
    f.mcse_q[k] = scale * e * slope;
  }
  return f;
}

// The same bits, NaN matching NaN.
void expectSame(double got, double want, const char* what) {
  // NaN never equals itself and its bits may vary, so it is matched by kind. For the rest,
  // comparing bits also tells 0 from -0, which == would not.
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << what;
  } else {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want)) << what << ": " << got << " vs " << want;
  }
}

// Compares the summary's figures with the straightforward ones, list by list.
void expectStraightforward(const ResultTable& table, std::int64_t surveys, unsigned threads,
                           const std::vector<std::int64_t>& starts) {
  const PosteriorSummary s = summarizePosterior(table, surveys, threads, kBuiltInBins, starts);
  const std::vector<double> shares = posteriorShares(table);
  const double total = sumWeights(table);
  std::vector<const IntProbsWeights*> positive;
  for (const IntProbsWeights& e : table) {
    // The comparison drops 0, -0 and NaN alike. The pointers keep table order, which the batch
    // positions below rely on.
    if (e.w > 0) positive.push_back(&e);
  }
  std::vector<std::size_t> bounds;
  for (const std::int64_t start : starts) {
    // Converts a table index into a position among the positive entries by counting those before
    // it. If entry 1000 has weight 0, starts 1000 and 1001 give the same position, and the batch
    // between them is empty.
    bounds.push_back(static_cast<std::size_t>(
        std::count_if(positive.begin(), positive.end(), [&](const IntProbsWeights* e) { return e < &table[static_cast<std::size_t>(start)]; })));
  }
  // Closes the last batch. Without starts the list must stay empty, as that is what selects the
  // independent form in meanError.
  if (!bounds.empty()) bounds.push_back(positive.size());
  const auto listOf = [&](auto value_of) {
    std::vector<WeightedValue> v;
    for (const IntProbsWeights* e : positive) v.push_back(WeightedValue{value_of(*e), e->w});
    return v;
  };
  for (std::size_t bin = 0; bin < kNumBins; ++bin) {
    // The bin's share serves as the mean, so the spread and the errors are measured around
    // posteriorShares' own value.
    const Figures f = figuresOf(listOf([&](const IntProbsWeights& e) { return e.IntProbs[bin]; }), shares[bin], total, bounds);
    const BinSummary& b = s.bins[bin];
    SCOPED_TRACE("bin " + std::to_string(bin));
    expectSame(b.sd, f.sd, "sd");
    expectSame(b.mcse, f.mcse, "mcse");
    expectSame(b.q05, f.q[0], "q05");
    expectSame(b.q50, f.q[1], "q50");
    expectSame(b.q95, f.q[2], "q95");
    expectSame(b.mcse_q05, f.mcse_q[0], "mcse_q05");
    expectSame(b.mcse_q50, f.mcse_q[1], "mcse_q50");
    expectSame(b.mcse_q95, f.mcse_q[2], "mcse_q95");
  }
  double weighted = 0;
  double squared_weights = 0;
  for (const IntProbsWeights* e : positive) {
    weighted += e->w * averagePeopleKnown(e->IntProbs);
    squared_weights += e->w * e->w;
  }
  const Figures average =
      figuresOf(listOf([](const IntProbsWeights& e) { return averagePeopleKnown(e.IntProbs); }), weighted / total, total, bounds);
  expectSame(s.run.people_known_mean, average.mean, "people known mean");
  expectSame(s.run.people_known_mcse, average.mcse, "people known mcse");
  expectSame(s.run.people_known_q05, average.q[0], "people known q05");
  expectSame(s.run.people_known_q50, average.q[1], "people known q50");
  expectSame(s.run.people_known_q95, average.q[2], "people known q95");
  double weighted_median = 0;
  for (const IntProbsWeights* e : positive) weighted_median += e->w * static_cast<double>(medianPeopleKnown(e->IntProbs));
  const Figures median = figuresOf(
      listOf([](const IntProbsWeights& e) { return static_cast<double>(medianPeopleKnown(e.IntProbs)); }),
      weighted_median / total, total, bounds);
  expectSame(s.run.median_people_known_mean, median.mean, "median mean");
  expectSame(s.run.median_people_known_q05, median.q[0], "median q05");
  expectSame(s.run.median_people_known_q50, median.q[1], "median q50");
  expectSame(s.run.median_people_known_q95, median.q[2], "median q95");
  expectSame(s.run.total_weight, total, "total weight");
  // The squared total over the summed squares equals the number of candidates when all weights are
  // equal. It is checked only without batches.
  if (starts.empty()) expectSame(s.run.effective_sample_size, total * total / squared_weights, "effective sample size");
  // The evidence's spread: the zero weights first, then the others in order.
  const double n = static_cast<double>(table.size());
  const double mean_acceptance = total / (n * static_cast<double>(surveys));
  // Each entry without a positive weight deviates by the mean itself, so they enter as one
  // product: 5 entries with 3 positive add twice the squared mean. Adding it first fixes the
  // rounding.
  double deviations = (n - static_cast<double>(positive.size())) * mean_acceptance * mean_acceptance;
  for (const IntProbsWeights* e : positive) {
    const double d = e->w / static_cast<double>(surveys) - mean_acceptance;
    deviations += d * d;
  }
  // The standard error of the mean acceptance divided by that mean, which to first order is the
  // standard error of its logarithm.
  expectSame(s.run.log_evidence_se, std::sqrt(deviations / (n - 1)) / (mean_acceptance * std::sqrt(n)), "evidence error");
}

// A table of n entries: masses from a Dirichlet-like draw rounded to
// `steps` levels (few levels, many ties), every `zero_every`-th entry of
// weight 0 (or -0), the rest weighted from `weight_levels` values.
ResultTable tableOf(std::size_t n, int steps, std::size_t zero_every, int weight_levels, std::uint64_t seed) {
  RandomSource r = seededRandomSource(seed, 17);
  ResultTable table(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Testing zero_every first avoids a remainder by 0. With 3, entries 0, 3 and 6 get 0, -0 and
    // 0; they use no random numbers.
    if (zero_every > 0 && i % zero_every == 0) {
      table[i].w = (i / zero_every) % 2 == 0 ? 0.0 : -0.0;
      continue;
    }
    double sum = 0;
    // Negative logs of uniforms are exponential draws, and dividing them by their sum spreads the
    // masses evenly over all distributions. The tiny addend keeps a uniform of 0 from giving an
    // infinite mass.
    for (double& m : table[i].IntProbs) sum += m = -std::log(nextUniform(r) + 1e-300);
    // With 4 steps a mass of 0.3 becomes round(1.2) / 4 = 0.25. Rounded masses need not add up to
    // 1.
    for (double& m : table[i].IntProbs) m = steps > 0 ? std::round(m / sum * steps) / steps : m / sum;
    // With 3 levels, a draw of 0.4 becomes ceil(1.2) / 3 = 2 / 3, so many entries share a weight.
    table[i].w = std::ceil(nextUniform(r) * weight_levels) / weight_levels;
  }
  return table;
}

TEST(SummaryStraightforward, SameBitsAsAPassPerFigure) {
  struct Case {
    const char* name;
    ResultTable table;
    std::vector<std::int64_t> starts;
    unsigned threads;
  };
  // Long enough lists (2^17 and more) go through the selector's pieces.
  const std::vector<Case> cases = {
      {"independent, one thread", tableOf(3000, 0, 0, 1000, 1), {}, 1},
      {"many ties and zero weights, eight threads", tableOf(5000, 4, 3, 3, 2), {}, 8},
      {"batches with zero weights", tableOf(4000, 0, 5, 100, 3), {0, 1000, 1001, 2500, 4000}, 3},
      {"long list, independent", tableOf(160000, 0, 7, 1 << 20, 4), {}, 15},
      {"long list, few weight levels", tableOf(150000, 0, 0, 2, 6), {}, 6},
      {"long list, batches and ties", tableOf(150000, 16, 0, 7, 5), {0, 50000, 100000}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectStraightforward(c.table, 20, c.threads, c.starts);
  }
}

// A weight that is neither positive nor 0 is no candidate, but the table's
// total takes it as the straightforward sum would.
TEST(SummaryStraightforward, ANaNWeightReachesTheTotal) {
  ResultTable table = tableOf(100, 0, 0, 10, 6);
  // The table has no zero weights, so this one entry accounts for the 99 positive candidates out
  // of 100.
  table[40].w = std::numeric_limits<double>::quiet_NaN();
  const PosteriorSummary s = summarizePosterior(table, 20, 2);
  EXPECT_TRUE(std::isnan(s.run.total_weight));
  EXPECT_EQ(s.run.positive_candidates, 99);
}

}  // namespace
}  // namespace netsize
