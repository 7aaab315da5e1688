#include "posterior/posterior_summary.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "posterior/island_errors.h"
#include "system/joining_threads.h"
#include "model/pcg_constants.h"
#include "posterior/weighted_selection.h"

namespace netsize {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// How many of the share's errors either side of its level Woodruff's
// quantile error spans at least: wide enough that the quantiles it reads
// are apart by many entries, narrow enough that the density barely changes
// between.
constexpr double kWoodruffSpread = 2;

// The table entries with a positive weight, by index: a run usually
// rejects most candidates, and entries of weight 0 add nothing to any sum.
using PositiveEntries = std::vector<const IntProbsWeights*>;

// Where the batches lie among the positive entries: batch m is positive
// entries bounds[m] up to bounds[m + 1].
struct Batching {
  std::vector<std::size_t> bounds;
  bool from_batches = false;  // the table's own batches, which every error comes from
  std::size_t count() const { return bounds.size() - 1; }
};

Batching batchingOf(std::span<const IntProbsWeights> table, const PositiveEntries& positive,
                    std::span<const std::int64_t> batch_starts) {
  Batching b;
  b.from_batches = !batch_starts.empty();
  std::vector<std::size_t> starts;
  if (b.from_batches) {
    if (batch_starts.front() != 0) throw std::invalid_argument("the first batch must start at entry 0");
    for (std::size_t m = 0; m < batch_starts.size(); ++m) {
      if (batch_starts[m] < 0 || static_cast<std::size_t>(batch_starts[m]) > table.size() ||
          (m > 0 && batch_starts[m] < batch_starts[m - 1])) {
        throw std::invalid_argument("batch starts must ascend within the table");
      }
      starts.push_back(static_cast<std::size_t>(batch_starts[m]));
    }
  } else {
    // Independent candidates: one batch, the whole table.
    starts.push_back(0);
  }
  // The positive entries keep the table's order, so a batch's are a run of
  // them: the first whose address is at or past the batch's first entry.
  for (const std::size_t start : starts) {
    const IntProbsWeights* first = table.data() + start;
    b.bounds.push_back(static_cast<std::size_t>(
        std::lower_bound(positive.begin(), positive.end(), first, std::less<const IntProbsWeights*>()) -
        positive.begin()));
  }
  b.bounds.push_back(positive.size());
  return b;
}

// Figures of one quantity over the positive entries, values[i] being entry
// i's, in table order.
struct ValueFigures {
  double sd;
  double mcse;  // of the mean
  std::array<double, 3> q;       // 5%, 50%, 95%
  std::array<double, 3> mcse_q;
};

constexpr std::array<double, 3> kQuantileLevels = {0.05, 0.50, 0.95};
// The standard normal's quantiles at those levels.
constexpr std::array<double, 3> kNormalScores = {-1.6448536269514722, 0, 1.6448536269514722};

constexpr double kNormal975 = 1.959963984540054;

// The half-width in level about p that a quantile's slope is read over:
// Hall and Sheather's bandwidth for n independent draws,
// n^(-1/3) z_0.975^(2/3) (1.5 phi(x)^2 / (2 x^2 + 1))^(1/3) with x the
// normal quantile of p. At the 5% and 95% levels it spans several times
// more entries than two errors of the share do, where those few make the
// slope, and so the error, noisy.
double slopeBandwidth(double n, double x) {
  const double phi = std::exp(-x * x / 2) / std::sqrt(2 * std::numbers::pi);
  return std::pow(n, -1.0 / 3) * std::cbrt(kNormal975 * kNormal975) * std::cbrt(1.5 * phi * phi / (2 * x * x + 1));
}

// t_{nu-1} / z at 97.5% for the importance-sampling error of an indicator's
// mean, nu = (sum a_i)^2 / sum a_i^2 the number of equal terms its squared
// error sum_i a_i, a_i = (w_i (I_i - F))^2, is worth. At the 5% level a
// few large weights in the tail make most of that sum, so the error is
// known much less well than the effective sample size suggests.
double indicatorErrorScale(std::span<const WeightedValue> values, double q, double share) {
  double sum = 0;
  double squares = 0;
  for (const WeightedValue& v : values) {
    const double d = v.w * ((v.value <= q ? 1.0 : 0.0) - share);
    sum += d * d;
    squares += (d * d) * (d * d);
  }
  if (!(squares > 0)) return 1;
  return studentT975(std::max(sum * sum / squares - 1, 1.0)) / kNormal975;
}

// The Monte Carlo error of a mean of x over the positive entries: the
// self-normalised importance sampling one, or the ratio estimator's from the
// batches' sums.
template <typename ValueOf>
double meanError(std::span<const WeightedValue> values, double mean, double sum_weights, const Batching& batching,
                 ValueOf value_of) {
  if (!batching.from_batches) {
    double squared_deviations = 0;
    for (const WeightedValue& v : values) {
      const double deviation = v.w * (value_of(v) - mean);
      squared_deviations += deviation * deviation;
    }
    return std::sqrt(squared_deviations) / sum_weights;
  }
  const std::size_t batches = batching.count();
  std::vector<double> weighted(batches, 0.0);
  std::vector<double> weight(batches, 0.0);
  for (std::size_t m = 0; m < batches; ++m) {
    for (std::size_t i = batching.bounds[m]; i < batching.bounds[m + 1]; ++i) {
      weighted[m] += values[i].w * value_of(values[i]);
      weight[m] += values[i].w;
    }
  }
  return islandsRatioError(weighted, weight, mean);
}

// Memory one thread reuses from list to list: a list's values in table
// order, and the selector's copy.
struct ListBuffers {
  std::vector<WeightedValue> values;
  std::vector<WeightedValue> work;
};

ValueFigures summarizeValues(std::span<const WeightedValue> values, double mean, double sum_weights,
                             const Batching& batching, ListBuffers& buffers) {
  ValueFigures f{};
  double spread = 0;  // of x about the mean, weighted, the posterior variance's
  for (const WeightedValue& v : values) spread += v.w * ((v.value - mean) * (v.value - mean));
  f.sd = std::sqrt(spread / sum_weights);
  f.mcse = meanError(values, mean, sum_weights, batching, [](const WeightedValue& v) { return v.value; });
  // The quantiles of the values sorted, found without sorting them all.
  QuantileSelector sorted(values, std::move(buffers.work), kQuantileLevels);
  for (std::size_t k = 0; k < 3; ++k) f.q[k] = sorted.quantile(kQuantileLevels[k]);
  // Each quantile's error by Woodruff's method: the weighted share at or
  // below the quantile is a mean of an indicator, whose error e is known as
  // any mean's; the quantile's error is e times the slope of the quantile
  // function, read between the quantiles at the level -+ h, h the larger of
  // kWoodruffSpread e and the slope bandwidth for the p (1 - p) / e^2
  // independent draws e is worth (levels beyond 0 and 1 read the smallest
  // and largest value, as if flat). From independent candidates e is scaled by Student's
  // t for how well it is known; from batches it already is.
  for (std::size_t k = 0; k < 3; ++k) {
    const double q = f.q[k];
    const double level = kQuantileLevels[k];
    double at_or_below = 0;
    for (const WeightedValue& v : values) at_or_below += v.value <= q ? v.w : 0;
    const double share = at_or_below / sum_weights;
    const double e = meanError(values, share, sum_weights, batching,
                               [q](const WeightedValue& v) { return v.value <= q ? 1.0 : 0.0; });
    if (std::isnan(e)) {
      f.mcse_q[k] = kNaN;
      continue;
    }
    const double h = std::max(kWoodruffSpread * e, slopeBandwidth(level * (1 - level) / (e * e), kNormalScores[k]));
    if (!(h > 0)) {
      f.mcse_q[k] = 0;  // no error in the share at all
      continue;
    }
    const double slope =
        (sorted.quantile(std::min(1.0, level + h)) - sorted.quantile(std::max(0.0, level - h))) / (2 * h);
    const double scale = batching.from_batches ? 1 : indicatorErrorScale(values, q, share);
    f.mcse_q[k] = scale * e * slope;
  }
  buffers.work = std::move(sorted).release();
  return f;
}

BinSummary summarizeBin(const PositiveEntries& positive, std::size_t bin, std::int64_t N, double mean,
                        double sum_weights, const Batching& batching, ListBuffers& buffers) {
  std::vector<WeightedValue>& masses = buffers.values;
  masses.resize(positive.size());
  for (std::size_t i = 0; i < positive.size(); ++i) {
    masses[i] = WeightedValue{positive[i]->IntProbs[bin], positive[i]->w};
  }
  const ValueFigures f = summarizeValues(masses, mean, sum_weights, batching, buffers);
  return BinSummary{N,           mean,        f.q[0],      f.q[1], f.q[2], f.mcse, f.sd, f.mcse_q[0],
                    f.mcse_q[1], f.mcse_q[2], kNaN,        kNaN,   kNaN,   kNaN};
}

}  // namespace

double weightedQuantile(std::span<const WeightedValue> sorted_values, double q) {
  double total = 0;
  for (const WeightedValue& v : sorted_values) total += v.w;
  if (!(total > 0)) return kNaN;
  // Comparing against q * total rather than dividing each partial sum keeps
  // whole-number weights exact, so a hand-computed case lands on its value.
  const double threshold = q * total;
  double cumulative = 0;
  for (const WeightedValue& v : sorted_values) {
    cumulative += v.w;
    if (cumulative >= threshold) return v.value;
  }
  return sorted_values.back().value;
}

double averagePeopleKnown(const BinMasses& masses, const Bins& bins) {
  double sum = 0;
  for (std::size_t bin = 0; bin < static_cast<std::size_t>(bins.count); ++bin) {
    sum += static_cast<double>(bins.N[bin]) * masses[bin];
  }
  return sum;
}

std::int64_t medianPeopleKnown(const BinMasses& masses, const Bins& bins) {
  double cumulative = 0;
  const auto used = static_cast<std::size_t>(bins.count);
  for (std::size_t bin = 0; bin < used; ++bin) {
    cumulative += masses[bin];
    if (cumulative >= 0.5) return bins.N[bin];
  }
  return bins.N[used - 1];
}

PosteriorSummary summarizePosterior(std::span<const IntProbsWeights> table, std::span<const double> shares,
                                    std::int64_t n_surveys, unsigned threads, const Bins& bins,
                                    std::span<const std::int64_t> batch_starts) {
  PositiveEntries positive;
  for (const IntProbsWeights& e : table) {
    if (e.w > 0) positive.push_back(&e);
  }
  const double sum_weights = sumWeights(table);
  const Batching batching = batchingOf(table, positive, batch_starts);

  // The bins are independent and sorting dominates the time, so they are
  // shared between up to `threads` threads, this one included; every bin's
  // sums run in the same order whichever thread takes it. A failure on a
  // thread (memory, say) is rethrown here once every thread is joined; when
  // a thread cannot start, the others take its bins.
  PosteriorSummary summary{};
  const auto used = static_cast<std::size_t>(bins.count);
  summary.bins.resize(used);
  std::array<std::exception_ptr, kNumBins> bin_failures{};
  std::atomic<std::size_t> next_bin{0};
  ListBuffers this_threads_buffers;
  const auto summarize_bins = [&](ListBuffers& buffers) {
    for (std::size_t bin = next_bin++; bin < used; bin = next_bin++) {
      try {
        summary.bins[bin] = summarizeBin(positive, bin, bins.N[bin], shares[bin], sum_weights, batching, buffers);
      } catch (...) {
        bin_failures[bin] = std::current_exception();
      }
    }
  };
  JoiningThreads bin_threads;
  const std::size_t helpers = std::min<std::size_t>(std::max(threads, 1u), used) - 1;
  bin_threads.threads.reserve(helpers);
  for (std::size_t i = 0; i < helpers; ++i) {
    try {
      bin_threads.threads.emplace_back([&] {
        ListBuffers buffers;
        summarize_bins(buffers);
      });
    } catch (const std::system_error&) {
      break;
    }
  }

  RunSummary& run = summary.run;
  run.candidates = static_cast<std::int64_t>(table.size());
  run.positive_candidates = static_cast<std::int64_t>(positive.size());
  run.batches = batching.from_batches ? static_cast<std::int64_t>(batching.count()) : 0;
  run.effective_sample_size_from_batches = batching.from_batches;
  double sum_squared_weights = 0;
  double weighted_people_known = 0;
  double weighted_median = 0;
  {
    std::vector<WeightedValue>& people_known = this_threads_buffers.values;
    people_known.resize(positive.size());
    for (std::size_t i = 0; i < positive.size(); ++i) {
      const double w = positive[i]->w;
      const double average = averagePeopleKnown(positive[i]->IntProbs, bins);
      sum_squared_weights += w * w;
      weighted_people_known += w * average;
      people_known[i] = WeightedValue{average, w};
    }
    run.people_known_mean = weighted_people_known / sum_weights;
    const ValueFigures f =
        summarizeValues(people_known, run.people_known_mean, sum_weights, batching, this_threads_buffers);
    run.people_known_mcse = f.mcse;
    run.people_known_q05 = f.q[0];
    run.people_known_q50 = f.q[1];
    run.people_known_q95 = f.q[2];
  }
  {
    // One list at a time, so the run's figures hold no more memory than a bin's.
    std::vector<WeightedValue>& medians = this_threads_buffers.values;
    for (std::size_t i = 0; i < positive.size(); ++i) {
      medians[i] = WeightedValue{static_cast<double>(medianPeopleKnown(positive[i]->IntProbs, bins)), positive[i]->w};
      weighted_median += medians[i].w * medians[i].value;
    }
    run.median_people_known_mean = weighted_median / sum_weights;
    const ValueFigures f =
        summarizeValues(medians, run.median_people_known_mean, sum_weights, batching, this_threads_buffers);
    run.median_people_known_q05 = f.q[0];
    run.median_people_known_q50 = f.q[1];
    run.median_people_known_q95 = f.q[2];
  }
  run.total_weight = sum_weights;
  run.acceptance_rate = sum_weights / (static_cast<double>(run.candidates) * static_cast<double>(n_surveys));
  // The candidates' acceptance probabilities w / S, zeros included, are an
  // unbiased sample of the evidence; their spread is summed about the mean
  // rather than as sum a^2 - n mean^2, which cancels when they are alike.
  const double n = static_cast<double>(run.candidates);
  const double mean_acceptance = run.acceptance_rate;
  double squared_deviations = (n - static_cast<double>(positive.size())) * mean_acceptance * mean_acceptance;
  for (const IntProbsWeights* e : positive) {
    const double deviation = e->w / static_cast<double>(n_surveys) - mean_acceptance;
    squared_deviations += deviation * deviation;
  }
  run.log_evidence = std::log(mean_acceptance);
  run.log_evidence_se = run.candidates > 1 ? std::sqrt(squared_deviations / (n - 1)) / (mean_acceptance * std::sqrt(n))
                                           : std::numeric_limits<double>::quiet_NaN();
  for (double* prior_figure :
       {&run.prior_people_known_mean, &run.prior_people_known_q05, &run.prior_people_known_q50,
        &run.prior_people_known_q95, &run.prior_median_people_known_mean, &run.prior_median_people_known_q05,
        &run.prior_median_people_known_q50, &run.prior_median_people_known_q95}) {
    *prior_figure = kNaN;
  }
  summarize_bins(this_threads_buffers);
  bin_threads.joinAll();
  for (const std::exception_ptr& failure : bin_failures) {
    if (failure) std::rethrow_exception(failure);
  }
  if (batching.from_batches) {
    // The entries of a batch are correlated, so the weights alone overstate
    // the sample: the bins' posterior variance over their squared errors,
    // summed over the bins, says how many independent draws the run is
    // worth. A sum is steadier than any one bin's ratio, whose error
    // estimate rests on the few batches alone.
    double variance = 0;
    double squared_errors = 0;
    for (const BinSummary& b : summary.bins) {
      if (!(b.mcse > 0)) continue;
      variance += b.sd * b.sd;
      squared_errors += b.mcse * b.mcse;
    }
    run.effective_sample_size = squared_errors > 0 ? variance / squared_errors : kNaN;
  } else {
    run.effective_sample_size = sum_squared_weights > 0 ? sum_weights * sum_weights / sum_squared_weights : 0;
  }
  return summary;
}

void addPriorComparison(PosteriorSummary& summary, const PriorSummary& prior) {
  for (std::size_t bin = 0; bin < summary.bins.size() && bin < prior.bins.size(); ++bin) {
    BinSummary& b = summary.bins[bin];
    const PriorBinSummary& p = prior.bins[bin];
    b.prior_mean = p.mean;
    b.prior_q05 = p.q05;
    b.prior_q95 = p.q95;
    b.prior_mean_mcse = p.mean_mcse;
    // A share the prior fixes (a single bin) has nothing to contract.
    b.contraction = p.variance > 0 ? 1 - b.sd * b.sd / p.variance : 0;
  }
  RunSummary& r = summary.run;
  r.prior_draws = prior.draws;
  r.prior_people_known_mean = prior.people_known_mean;
  r.prior_people_known_mean_mcse = prior.people_known_mean_mcse;
  r.prior_people_known_q05 = prior.people_known_q05;
  r.prior_people_known_q50 = prior.people_known_q50;
  r.prior_people_known_q95 = prior.people_known_q95;
  r.prior_median_people_known_mean = prior.median_people_known_mean;
  r.prior_median_people_known_q05 = prior.median_people_known_q05;
  r.prior_median_people_known_q50 = prior.median_people_known_q50;
  r.prior_median_people_known_q95 = prior.median_people_known_q95;
}

std::string lowEffectiveSampleSizeNote(double effective_sample_size, bool smc_may_help) {
  if (!(effective_sample_size < kLowEffectiveSampleSize)) return {};
  char line[256];
  std::snprintf(line, sizeof line,
                "the effective sample size is %.4g (below %.0f) so the Monte Carlo errors are unreliable; "
                "run more --candidates%s",
                effective_sample_size, kLowEffectiveSampleSize,
                smc_may_help ? " or --weights exact --sampler smc (which moves its candidates towards the posterior)"
                             : "");
  return line;
}

std::string lowEffectiveSampleSizeWarning(double effective_sample_size, bool smc_may_help) {
  const std::string note = lowEffectiveSampleSizeNote(effective_sample_size, smc_may_help);
  return note.empty() ? note : "netsize: warning: " + note + "\n";
}

std::uint64_t summaryBytesPerPositiveCandidate() {
  // The entry's address, and the values of every bin and of the people
  // known at the same time, each in table order and again reordered for
  // its quantiles.
  return sizeof(const IntProbsWeights*) + 2 * (kNumBins + 1) * sizeof(WeightedValue);
}

PosteriorSummary summarizePosterior(std::span<const IntProbsWeights> table, std::int64_t n_surveys,
                                    unsigned threads, const Bins& bins, std::span<const std::int64_t> batch_starts) {
  return summarizePosterior(table, posteriorShares(table, bins.count), n_surveys, threads, bins, batch_starts);
}

std::vector<double> meanShareErrors(std::span<const IntProbsWeights> table, std::span<const double> shares, int bins,
                                    std::span<const std::int64_t> batch_starts) {
  const double sum_weights = sumWeights(table);
  std::vector<double> errors;
  for (int bin = 0; bin < bins; ++bin) {
    const auto k = static_cast<std::size_t>(bin);
    const double mean = shares[k];
    if (batch_starts.empty()) {
      double squared_deviations = 0;
      for (const IntProbsWeights& e : table) {
        if (!(e.w > 0)) continue;
        const double deviation = e.w * (e.IntProbs[k] - mean);
        squared_deviations += deviation * deviation;
      }
      errors.push_back(std::sqrt(squared_deviations) / sum_weights);
      continue;
    }
    std::vector<double> weighted(batch_starts.size(), 0.0);
    std::vector<double> weight(batch_starts.size(), 0.0);
    for (std::size_t m = 0; m < batch_starts.size(); ++m) {
      const auto first = static_cast<std::size_t>(batch_starts[m]);
      const std::size_t end = m + 1 < batch_starts.size() ? static_cast<std::size_t>(batch_starts[m + 1]) : table.size();
      for (std::size_t i = first; i < end; ++i) {
        if (!(table[i].w > 0)) continue;
        weighted[m] += table[i].w * table[i].IntProbs[k];
        weight[m] += table[i].w;
      }
    }
    errors.push_back(islandsRatioError(weighted, weight, mean));
  }
  return errors;
}

}  // namespace netsize
