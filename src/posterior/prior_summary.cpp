#include "posterior/prior_summary.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <string_view>
#include <system_error>

#include "model/beta_distribution.h"
#include "system/joining_threads.h"
#include "posterior/posterior_summary.h"
#include "model/random.h"

namespace netsize {
namespace {

constexpr std::uint64_t fnv1a64(std::string_view text) {
  std::uint64_t h = 0xCBF29CE484222325ULL;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001B3ULL;
  }
  return h;
}

// The summary's own stream. A run's workers start from seed words
// (32K + i, 32K + i + 1), whose low word is always the high word plus one
// (mod 2^64); these words are not, so this start is no run's start for any
// seed K. The generator is one cycle of 2^128 states, and this start lies a
// hash-chosen distance along it from the runs' starts: for a run's draws to
// reach it, a worker would have to take a share of the cycle no run comes
// near (a run of 10^9 candidates of 10^6 draws each is below 2^50 draws).
constexpr std::uint64_t kPriorSummaryHighWord = fnv1a64("prior summary");
constexpr std::uint64_t kPriorSummaryLowWord = fnv1a64("prior summary, low word");
static_assert(kPriorSummaryLowWord != kPriorSummaryHighWord + 1, "the words must not be a run worker's pair");

// The draws are made in blocks, each starting from its own jump into the
// stream, so a draw's numbers depend on its index alone. A block of the
// Dirichlet takes a varying count of uniforms (its gamma variates are drawn
// by rejection), so each block has 2^64 uniforms to itself, far more than
// it can take.
constexpr std::int64_t kDrawsPerBlock = 4096;
constexpr u128 kUniformsPerDirichletBlock = static_cast<u128>(1) << 64;

constexpr double kPi = 3.141592653589793;

// A uniform number in (0, 1], whose logarithm is finite.
double nextPositiveUniform(RandomSource& r) { return 1 - nextUniform(r); }

// A standard normal variate by Box and Muller, from two uniforms (the
// second of the pair is not kept: a draw's uniforms stay a simple count).
double nextNormal(RandomSource& r) {
  const double radius = std::sqrt(-2 * std::log(nextPositiveUniform(r)));
  return radius * std::cos(2 * kPi * nextUniform(r));
}

// log of a Gamma(a) variate by Marsaglia and Tsang's squeeze-free rejection
// ("A simple method for generating gamma variables", 2000), a few uniforms
// each, where inverting the gamma CDF as the run does takes microseconds:
// the summary needs the prior's distribution, not the run's own draws. For
// a < 1, Gamma(a) is Gamma(a + 1) times U^(1/a), added in logarithms so
// the tiny variates of a small a keep their ratios.
double logGammaVariate(double a, RandomSource& r) {
  const double boosted = a < 1 ? a + 1 : a;
  const double d = boosted - 1.0 / 3;
  const double c = 1 / std::sqrt(9 * d);
  double log_variate = 0;
  for (;;) {
    const double x = nextNormal(r);
    const double t = 1 + c * x;
    if (t <= 0) continue;
    const double v = t * t * t;
    if (std::log(nextPositiveUniform(r)) < 0.5 * x * x + d - d * v + d * std::log(v)) {
      log_variate = std::log(d * v);
      break;
    }
  }
  if (a < 1) log_variate += std::log(nextPositiveUniform(r)) / a;
  return log_variate;
}

Distribution drawDirichlet(double concentration, const Bins& bins, RandomSource& r) {
  Distribution d;
  d.reserve(static_cast<std::size_t>(bins.count));
  for (int bin = 0; bin < bins.count; ++bin) {
    d.push_back(IntProb{bins.N[static_cast<std::size_t>(bin)], logGammaVariate(concentration, r)});
  }
  normaliseLogMasses(d);
  return d;
}


// The lower q-quantile of values sorted ascending, with equal weights: the
// smallest k with k >= q * n, as weightedQuantile counts with weights of 1.
// Its place in the sorted list (of at least one value).
std::size_t quantileRank(std::size_t size, double q) {
  const double n = static_cast<double>(size);
  const double k = std::max(1.0, std::ceil(q * n));
  return static_cast<std::size_t>(std::min(k, n)) - 1;
}

double sortedQuantile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return std::numeric_limits<double>::quiet_NaN();
  return sorted[quantileRank(sorted.size(), q)];
}

double meanOf(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

// A quantile's Monte Carlo error from the sorted draws: the count below the
// p-quantile is Binomial(n, p), so the quantiles one standard deviation of
// that count either side, half their distance apart, are one error apart.
// The levels sortedQuantileError reads at q.
double errorLevelAbove(std::size_t size, double q) {
  return std::min(1.0, q + std::sqrt(q * (1 - q) / static_cast<double>(size)));
}
double errorLevelBelow(std::size_t size, double q) {
  return std::max(0.0, q - std::sqrt(q * (1 - q) / static_cast<double>(size)));
}

double sortedQuantileError(const std::vector<double>& sorted, double q) {
  return (sortedQuantile(sorted, errorLevelAbove(sorted.size(), q)) -
          sortedQuantile(sorted, errorLevelBelow(sorted.size(), q))) /
         2;
}

constexpr std::array<double, 3> kPriorQuantileLevels = {0.05, 0.50, 0.95};

// Puts at each place that sortedQuantile and sortedQuantileError read for
// the three levels the value a full sort would put there, by successive
// selections instead of sorting all: the value at a place of the sorted
// order is unique, so the figures are the same bits.
void placeQuantiles(std::vector<double>& values) {
  if (values.empty()) return;
  std::array<std::size_t, 3 * kPriorQuantileLevels.size()> ranks{};
  std::size_t used = 0;
  for (const double q : kPriorQuantileLevels) {
    ranks[used++] = quantileRank(values.size(), q);
    ranks[used++] = quantileRank(values.size(), errorLevelAbove(values.size(), q));
    ranks[used++] = quantileRank(values.size(), errorLevelBelow(values.size(), q));
  }
  std::sort(ranks.begin(), ranks.end());
  // Each selection leaves everything after its place at or above it, so the
  // next one need only look there.
  auto first = values.begin();
  for (const std::size_t rank : ranks) {
    const auto place = values.begin() + static_cast<std::ptrdiff_t>(rank);
    if (place < first) continue;  // the same place again
    std::nth_element(first, place, values.end());
    first = place + 1;
  }
}

}  // namespace

std::vector<BinMasses> priorSummaryDraws(const Prior& prior, const Bins& bins, std::int64_t draws, unsigned threads) {
  std::vector<BinMasses> out(static_cast<std::size_t>(std::max<std::int64_t>(draws, 0)));
  const auto blocks = static_cast<std::size_t>((draws + kDrawsPerBlock - 1) / kDrawsPerBlock);
  const auto per_draw = static_cast<u128>(priorDrawsPerCandidate(prior, bins));
  forEachTaskOnThreads(blocks, threads, [&](std::size_t block) {
    const std::size_t first = block * static_cast<std::size_t>(kDrawsPerBlock);
    const std::size_t end = std::min(out.size(), first + static_cast<std::size_t>(kDrawsPerBlock));
    RandomSource r = seededRandomSource(kPriorSummaryHighWord, kPriorSummaryLowWord);
    if (prior.kind == PriorKind::dirichlet) {
      jumpAhead(r, static_cast<u128>(block) * kUniformsPerDirichletBlock);
      for (std::size_t j = first; j < end; ++j) out[j] = binMassesOf(drawDirichlet(prior.concentration, bins, r));
      return;
    }
    jumpAhead(r, static_cast<u128>(first) * per_draw);
    for (std::size_t j = first; j < end; ++j) out[j] = binMassesOf(drawPrior(prior, bins, r));
  });
  return out;
}

PriorSummary summarizePrior(const Prior& prior, const Bins& bins, unsigned threads, std::int64_t draws) {
  return summarizePrior(prior, bins, priorSummaryDraws(prior, bins, draws, threads), threads);
}

PriorSummary summarizePrior(const Prior& prior, const Bins& bins, std::span<const BinMasses> sample,
                            unsigned threads) {
  const auto used = static_cast<std::size_t>(bins.count);
  // One column per bin, then the average and the median people known; each
  // column's sums run in draw order, whichever thread takes it.
  const std::size_t columns = used + 2;
  std::array<std::array<double, 4>, kNumBins + 2> figures{};  // mean, q05, q50, q95
  std::array<std::array<double, 4>, kNumBins + 2> errors{};   // their Monte Carlo errors
  std::array<double, kNumBins> variances{};
  forEachTaskOnThreads(columns, threads, [&](std::size_t column) {
    std::vector<double> values(sample.size());
    for (std::size_t j = 0; j < sample.size(); ++j) {
      values[j] = column < used         ? sample[j][column]
                  : column == used      ? averagePeopleKnown(sample[j], bins)
                                        : static_cast<double>(medianPeopleKnown(sample[j], bins));
    }
    const double mean = meanOf(values);
    double squared_deviations = 0;
    for (double v : values) squared_deviations += (v - mean) * (v - mean);
    const double variance = squared_deviations / static_cast<double>(values.size());
    if (column < used) variances[column] = variance;
    placeQuantiles(values);
    figures[column] = {mean, sortedQuantile(values, 0.05), sortedQuantile(values, 0.50), sortedQuantile(values, 0.95)};
    errors[column] = {std::sqrt(variance / static_cast<double>(values.size())), sortedQuantileError(values, 0.05),
                      sortedQuantileError(values, 0.50), sortedQuantileError(values, 0.95)};
  });
  // The closed forms in place of the draws' figures.
  if (prior.kind != PriorKind::lognormal && used > 0) {
    const double k = static_cast<double>(used);
    double sum_n = 0;
    for (std::size_t bin = 0; bin < used; ++bin) {
      figures[bin][0] = 1 / k;
      errors[bin][0] = 0;
      sum_n += static_cast<double>(bins.N[bin]);
    }
    figures[used][0] = sum_n / k;
    errors[used][0] = 0;
    if (prior.kind == PriorKind::dirichlet) {
      const double a = prior.concentration;
      const double b = (k - 1) * a;
      for (std::size_t bin = 0; bin < used; ++bin) {
        // One bin holds all the mass: it is 1, without spread.
        const bool single = used == 1;
        figures[bin][1] = single ? 1 : betaQuantile(0.05, a, b);
        figures[bin][3] = single ? 1 : betaQuantile(0.95, a, b);
        errors[bin][1] = errors[bin][3] = 0;
        variances[bin] = (k - 1) / (k * k * (k * a + 1));
      }
    }
  }
  PriorSummary s{};
  s.draws = static_cast<std::int64_t>(sample.size());
  for (std::size_t bin = 0; bin < used; ++bin) {
    s.bins.push_back(PriorBinSummary{figures[bin][0], figures[bin][1], figures[bin][3], variances[bin], errors[bin][0],
                                     errors[bin][1], errors[bin][3]});
  }
  const auto& average = figures[used];
  const auto& median = figures[used + 1];
  s.people_known_mean = average[0];
  s.people_known_q05 = average[1];
  s.people_known_q50 = average[2];
  s.people_known_q95 = average[3];
  s.people_known_mean_mcse = errors[used][0];
  s.people_known_q05_mcse = errors[used][1];
  s.people_known_q50_mcse = errors[used][2];
  s.people_known_q95_mcse = errors[used][3];
  s.median_people_known_mean = median[0];
  s.median_people_known_q05 = median[1];
  s.median_people_known_q50 = median[2];
  s.median_people_known_q95 = median[3];
  return s;
}

}  // namespace netsize
