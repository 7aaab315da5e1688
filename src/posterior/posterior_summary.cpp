#include "posterior/posterior_summary.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <numbers>
#include <stdexcept>

#include "posterior/island_errors.h"
#include "posterior/posterior.h"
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

// The table's positive weights in table order, and where each chunk of
// kEntriesPerChunk consecutive entries starts among them: a run usually
// rejects most candidates, and entries of weight 0 add nothing to any sum.
// The weights are shared by every list of values the summary makes.
constexpr std::size_t kEntriesPerChunk = std::size_t{1} << 15;

struct PositiveWeights {
  std::vector<double> w;
  std::vector<std::size_t> before_chunk;  // positive entries before chunk c, c up to the chunks' count
  double table_total = 0;                 // sumWeights(table), the same bits
  std::size_t size() const { return w.size(); }
};

PositiveWeights positiveWeightsOf(std::span<const IntProbsWeights> table, unsigned threads) {
  const std::size_t chunks = (table.size() + kEntriesPerChunk - 1) / kEntriesPerChunk;
  const auto chunk_end = [&](std::size_t c) { return std::min(table.size(), (c + 1) * kEntriesPerChunk); };
  std::vector<std::size_t> counts(chunks);
  // Whether a chunk holds a weight neither positive nor zero (a NaN, say),
  // which the table's sum takes and the positive weights' would not.
  std::vector<char> odd_weight(chunks, 0);
  forEachTaskOnThreads(chunks, threads, [&](std::size_t c) {
    std::size_t count = 0;
    bool odd = false;
    for (std::size_t i = c * kEntriesPerChunk; i < chunk_end(c); ++i) {
      const double w = table[i].w;
      count += w > 0 ? 1 : 0;
      odd = odd || (!(w > 0) && w != 0);
    }
    counts[c] = count;
    odd_weight[c] = odd ? 1 : 0;
  });
  PositiveWeights p;
  p.before_chunk.resize(chunks + 1);
  for (std::size_t c = 0; c < chunks; ++c) p.before_chunk[c + 1] = p.before_chunk[c] + counts[c];
  p.w.resize(p.before_chunk.back());
  forEachTaskOnThreads(chunks, threads, [&](std::size_t c) {
    std::size_t at = p.before_chunk[c];
    for (std::size_t i = c * kEntriesPerChunk; i < chunk_end(c); ++i) {
      if (table[i].w > 0) p.w[at++] = table[i].w;
    }
  });
  // Summed from +0 in table order, an entry of weight 0 leaves the sum as it
  // is: the positive weights' sum is the table's to the bit.
  if (std::find(odd_weight.begin(), odd_weight.end(), 1) != odd_weight.end()) {
    p.table_total = sumWeights(table);
  } else {
    for (const double w : p.w) p.table_total += w;
  }
  return p;
}

// f(i, entry) for each positive entry, i its place among them, in table order.
template <class F>
void forEachPositive(std::span<const IntProbsWeights> table, const PositiveWeights& positive, const F& f) {
  for (std::size_t c = 0; c + 1 < positive.before_chunk.size(); ++c) {
    std::size_t at = positive.before_chunk[c];
    const std::size_t first = c * kEntriesPerChunk;
    const std::size_t end = std::min(table.size(), first + kEntriesPerChunk);
    if (positive.before_chunk[c + 1] - at == end - first) {
      for (std::size_t i = first; i < end; ++i) f(at++, table[i]);
    } else {
      for (std::size_t i = first; i < end; ++i) {
        if (table[i].w > 0) f(at++, table[i]);
      }
    }
  }
}

// Where the batches lie among the positive entries: batch m is positive
// entries bounds[m] up to bounds[m + 1].
struct Batching {
  std::vector<std::size_t> bounds;
  bool from_batches = false;  // the table's own batches, which every error comes from
  std::size_t count() const { return bounds.size() - 1; }
};

Batching batchingOf(std::span<const IntProbsWeights> table, const PositiveWeights& positive,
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
  // them: those of the chunks before its first entry's, and of its chunk
  // before that entry.
  for (const std::size_t start : starts) {
    const std::size_t chunk = start / kEntriesPerChunk;
    std::size_t before = positive.before_chunk[std::min(chunk, positive.before_chunk.size() - 1)];
    for (std::size_t i = chunk * kEntriesPerChunk; i < start; ++i) before += table[i].w > 0 ? std::size_t{1} : std::size_t{0};
    b.bounds.push_back(before);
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

// t_{nu-1} / z at 97.5% for the importance-sampling error of an indicator's
// mean, nu = (sum a_i)^2 / sum a_i^2 the number of equal terms its squared
// error sum_i a_i, a_i = (w_i (I_i - F))^2, is worth, from those two sums.
// At the 5% level a few large weights in the tail make most of that sum, so
// the error is known much less well than the effective sample size suggests.
double indicatorErrorScale(double sum, double squares) {
  if (!(squares > 0)) return 1;
  return studentT975(std::max(sum * sum / squares - 1, 1.0)) / kNormal975;
}

// Memory one thread reuses from list to list: a list's values in table
// order (their weights are the positive entries' own), and the selector's
// copy of values with weights.
// The values are written before they are read, so their memory is not
// cleared first (a pass over millions of entries).
struct ListBuffers {
  std::unique_ptr<double[]> values;
  std::size_t capacity = 0;
  std::vector<WeightedValue> work;
  std::span<double> valuesFor(std::size_t size) {
    if (capacity < size) {
      values.reset();
      // new double[] leaves them uninitialised (libc++ has no
      // make_unique_for_overwrite).
      values.reset(new double[size]);
      capacity = size;
    }
    return {values.get(), size};
  }
};

// The figures of values x (weights w, both in table order) whose weighted
// mean is `mean`. Every sum runs over the entries in table order, as if
// each had a pass of its own, but they share two passes: one for the sums
// about the mean and the weight at or below each quantile, and for
// independent candidates one more for the quantile indicators' errors,
// which need those weights. The Monte Carlo error of a mean of y is the
// self-normalised importance sampling one, sqrt(sum (w (y - mean))^2) /
// sum w, or the ratio estimator's from the spread between batches.
ValueFigures summarizeValues(std::span<const double> x, std::span<const double> w, double mean, double sum_weights,
                             const Batching& batching, ListBuffers& buffers) {
  ValueFigures f{};
  // The quantiles of the values sorted, found without sorting them all.
  QuantileSelector sorted(x, w, std::move(buffers.work), kQuantileLevels);
  for (std::size_t k = 0; k < 3; ++k) f.q[k] = sorted.quantile(kQuantileLevels[k]);
  const std::array<double, 3> q = f.q;

  double spread = 0;  // of x about the mean, weighted, the posterior variance's
  std::array<double, 3> at_or_below{};
  std::array<double, 3> e{};     // the shares' errors at or below each quantile
  std::array<double, 3> scale{1, 1, 1};  // and what Student's t makes of them
  if (!batching.from_batches) {
    double squared_deviations = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double v = x[i];
      const double wi = w[i];
      spread += wi * ((v - mean) * (v - mean));
      const double deviation = wi * (v - mean);
      squared_deviations += deviation * deviation;
      for (std::size_t k = 0; k < 3; ++k) at_or_below[k] += v <= q[k] ? wi : 0;
    }
    f.mcse = std::sqrt(squared_deviations) / sum_weights;
    std::array<double, 3> share{};
    for (std::size_t k = 0; k < 3; ++k) share[k] = at_or_below[k] / sum_weights;
    std::array<double, 3> sums{};
    std::array<double, 3> squares{};
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double v = x[i];
      const double wi = w[i];
      for (std::size_t k = 0; k < 3; ++k) {
        const double d = wi * ((v <= q[k] ? 1.0 : 0.0) - share[k]);
        sums[k] += d * d;
        squares[k] += (d * d) * (d * d);
      }
    }
    for (std::size_t k = 0; k < 3; ++k) {
      e[k] = std::sqrt(sums[k]) / sum_weights;
      scale[k] = indicatorErrorScale(sums[k], squares[k]);
    }
  } else {
    const std::size_t batches = batching.count();
    std::vector<double> weighted(batches, 0.0);
    std::vector<double> weight(batches, 0.0);
    std::array<std::vector<double>, 3> weighted_below;
    for (std::vector<double>& sums : weighted_below) sums.assign(batches, 0.0);
    for (std::size_t m = 0; m < batches; ++m) {
      for (std::size_t i = batching.bounds[m]; i < batching.bounds[m + 1]; ++i) {
        const double v = x[i];
        const double wi = w[i];
        spread += wi * ((v - mean) * (v - mean));
        weighted[m] += wi * v;
        weight[m] += wi;
        for (std::size_t k = 0; k < 3; ++k) {
          at_or_below[k] += v <= q[k] ? wi : 0;
          weighted_below[k][m] += wi * (v <= q[k] ? 1.0 : 0.0);
        }
      }
    }
    f.mcse = islandsRatioError(weighted, weight, mean);
    for (std::size_t k = 0; k < 3; ++k) e[k] = islandsRatioError(weighted_below[k], weight, at_or_below[k] / sum_weights);
  }
  f.sd = std::sqrt(spread / sum_weights);

  // Each quantile's error by Woodruff's method: the weighted share at or
  // below the quantile is a mean of an indicator, whose error e is known as
  // any mean's; the quantile's error is e times the slope of the quantile
  // function, read between the quantiles at the level -+ h, h the larger of
  // kWoodruffSpread e and the slope bandwidth for the p (1 - p) / e^2
  // independent draws e is worth (levels beyond 0 and 1 read the smallest
  // and largest value, as if flat). From independent candidates e is scaled
  // by Student's t for how well it is known; from batches it already is.
  for (std::size_t k = 0; k < 3; ++k) {
    const double level = kQuantileLevels[k];
    if (std::isnan(e[k])) {
      f.mcse_q[k] = kNaN;
      continue;
    }
    const double h =
        std::max(kWoodruffSpread * e[k], slopeBandwidth(level * (1 - level) / (e[k] * e[k]), kNormalScores[k]));
    if (!(h > 0)) {
      f.mcse_q[k] = 0;  // no error in the share at all
      continue;
    }
    const double slope =
        (sorted.quantile(std::min(1.0, level + h)) - sorted.quantile(std::max(0.0, level - h))) / (2 * h);
    f.mcse_q[k] = scale[k] * e[k] * slope;
  }
  buffers.work = std::move(sorted).release();
  return f;
}

}  // namespace

double slopeBandwidth(double n, double x) {
  const double phi = std::exp(-x * x / 2) / std::sqrt(2 * std::numbers::pi);
  return std::pow(n, -1.0 / 3) * std::cbrt(kNormal975 * kNormal975) * std::cbrt(1.5 * phi * phi / (2 * x * x + 1));
}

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
  const PositiveWeights positive = positiveWeightsOf(table, threads);
  const double sum_weights = positive.table_total;
  const Batching batching = batchingOf(table, positive, batch_starts);
  const std::span<const double> weights(positive.w);

  PosteriorSummary summary{};
  RunSummary& run = summary.run;
  run.candidates = static_cast<std::int64_t>(table.size());
  run.positive_candidates = static_cast<std::int64_t>(positive.size());
  run.batches = batching.from_batches ? static_cast<std::int64_t>(batching.count()) : 0;
  run.effective_sample_size_from_batches = batching.from_batches;
  run.total_weight = sum_weights;
  run.acceptance_rate = sum_weights / (static_cast<double>(run.candidates) * static_cast<double>(n_surveys));
  const double mean_acceptance = run.acceptance_rate;

  // Every list of values (each bin's masses, the average and the median
  // people known) is a task of its own on up to `threads` threads, this
  // one included, each thread reusing its memory from list to list. A
  // list's sums run in the same order whichever thread takes it; a failure
  // on any thread (memory, say) is rethrown here once every thread is joined.
  const auto used = static_cast<std::size_t>(bins.count);
  summary.bins.resize(used);
  const std::size_t people_known_task = used;
  const double n = static_cast<double>(run.candidates);
  double sum_squared_weights = 0;
  double squared_deviations = 0;
  const auto summarize_list = [&](std::size_t task, ListBuffers& buffers) {
    const std::span<double> values = buffers.valuesFor(positive.size());
    if (task < used) {
      forEachPositive(table, positive, [&](std::size_t i, const IntProbsWeights& e) { values[i] = e.IntProbs[task]; });
      const ValueFigures f = summarizeValues(values, weights, shares[task], sum_weights, batching, buffers);
      summary.bins[task] = BinSummary{bins.N[task], shares[task], f.q[0],      f.q[1],      f.q[2], f.mcse, f.sd,
                                      f.mcse_q[0],  f.mcse_q[1],  f.mcse_q[2], kNaN,        kNaN,   kNaN,   kNaN};
    } else if (task == people_known_task) {
      // With the averages the run's own sums: the weights' squares and the
      // candidates' acceptance probabilities w / S about their mean.
      double weighted_people_known = 0;
      double squares = 0;
      // The entries of weight 0 first, as a sum over every entry in table
      // order would be if they all came before the others.
      double deviations = (n - static_cast<double>(positive.size())) * mean_acceptance * mean_acceptance;
      forEachPositive(table, positive, [&](std::size_t i, const IntProbsWeights& e) {
        const double w = e.w;
        const double average = averagePeopleKnown(e.IntProbs, bins);
        squares += w * w;
        weighted_people_known += w * average;
        values[i] = average;
        const double deviation = w / static_cast<double>(n_surveys) - mean_acceptance;
        deviations += deviation * deviation;
      });
      sum_squared_weights = squares;
      squared_deviations = deviations;
      run.people_known_mean = weighted_people_known / sum_weights;
      const ValueFigures f = summarizeValues(values, weights, run.people_known_mean, sum_weights, batching, buffers);
      run.people_known_mcse = f.mcse;
      run.people_known_q05 = f.q[0];
      run.people_known_q50 = f.q[1];
      run.people_known_q95 = f.q[2];
    } else {
      double weighted_median = 0;
      forEachPositive(table, positive, [&](std::size_t i, const IntProbsWeights& e) {
        values[i] = static_cast<double>(medianPeopleKnown(e.IntProbs, bins));
        weighted_median += e.w * values[i];
      });
      run.median_people_known_mean = weighted_median / sum_weights;
      const ValueFigures f =
          summarizeValues(values, weights, run.median_people_known_mean, sum_weights, batching, buffers);
      run.median_people_known_q05 = f.q[0];
      run.median_people_known_q50 = f.q[1];
      run.median_people_known_q95 = f.q[2];
    }
  };
  // The two lists of the run's figures first: they take longer than a bin's.
  forEachTaskOnThreadsWithState<ListBuffers>(used + 2, threads, [&](std::size_t task, ListBuffers& buffers) {
    summarize_list(task < 2 ? used + task : task - 2, buffers);
  });

  // The candidates' acceptance probabilities w / S, zeros included, are an
  // unbiased sample of the evidence; their spread is summed about the mean
  // rather than as sum a^2 - n mean^2, which cancels when they are alike.
  run.log_evidence = std::log(mean_acceptance);
  run.log_evidence_se = run.candidates > 1 ? std::sqrt(squared_deviations / (n - 1)) / (mean_acceptance * std::sqrt(n))
                                           : std::numeric_limits<double>::quiet_NaN();
  for (double* prior_figure :
       {&run.prior_people_known_mean, &run.prior_people_known_q05, &run.prior_people_known_q50,
        &run.prior_people_known_q95, &run.prior_median_people_known_mean, &run.prior_median_people_known_q05,
        &run.prior_median_people_known_q50, &run.prior_median_people_known_q95}) {
    *prior_figure = kNaN;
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
  // The entry's weight, and the lists of every bin and of the people known
  // and the median at the same time, each its values in table order and
  // again with their weights reordered for its quantiles (at most all of
  // them). Beside them, at the same time, the predictive check's entry
  // index, weight and acceptance probability.
  return sizeof(double) + (kNumBins + 2) * (sizeof(double) + sizeof(WeightedValue)) + sizeof(std::size_t) +
         2 * sizeof(double);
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
