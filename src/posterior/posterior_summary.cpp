#include "posterior/posterior_summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <optional>
#include <stdexcept>

#include "posterior/island_errors.h"
#include "posterior/posterior.h"
#include "system/joining_threads.h"
#include "system/thread_pool.h"
#include "posterior/value_figures.h"

namespace netsize {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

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
  // them: those of the chunks before its first entry's, and of its chunk
  // before that entry.
  for (const std::size_t start : starts) b.bounds.push_back(positiveBefore(positive, start));
  b.bounds.push_back(positive.count);
  return b;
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

PosteriorSummary summarizePosterior(std::span<const IntProbsWeights> table, std::span<const double> shares,
                                    std::int64_t n_surveys, unsigned threads, const Bins& bins,
                                    std::span<const std::int64_t> batch_starts, double* average_variance) {
  // The stages below share the threads, nested work too: a pool unless the
  // caller's.
  std::optional<ThreadPool> pool;
  if (ThreadPool::current() == nullptr && threads > 1) pool.emplace(threads);
  return summarizePosterior(
      positiveEntriesOf(table, bins, threads), [shares] { return shares; }, n_surveys, threads, bins, batch_starts,
      average_variance);
}

PosteriorSummary summarizePosterior(const PositiveEntries& positive,
                                    const std::function<std::span<const double>()>& bin_shares,
                                    std::int64_t n_surveys, unsigned threads, const Bins& bins,
                                    std::span<const std::int64_t> batch_starts, double* average_variance) {
  const std::span<const IntProbsWeights> table = positive.table;
  const double sum_weights = positive.table_total;
  const Batching batching = batchingOf(table, positive, batch_starts);

  PosteriorSummary summary{};
  RunSummary& run = summary.run;
  run.candidates = static_cast<std::int64_t>(table.size());
  run.positive_candidates = static_cast<std::int64_t>(positive.count);
  run.batches = batching.from_batches ? static_cast<std::int64_t>(batching.count()) : 0;
  run.effective_sample_size_from_batches = batching.from_batches;
  run.total_weight = sum_weights;
  run.acceptance_rate = sum_weights / (static_cast<double>(run.candidates) * static_cast<double>(n_surveys));
  const double mean_acceptance = run.acceptance_rate;

  // Every list of values (each bin's masses, the average and the median
  // people known) on up to `threads` threads (value_figures.h); a failure
  // on any thread (memory, say) is rethrown here once every thread is done.
  const auto used = static_cast<std::size_t>(bins.count);
  summary.bins.resize(used);
  const std::size_t average_list = used;
  const std::size_t median_list = used + 1;
  const double n = static_cast<double>(run.candidates);
  double sum_squared_weights = 0;
  double squared_deviations = 0;
  std::vector<ValueList> values(positive.lists());
  for (std::size_t l = 0; l < values.size(); ++l) {
    values[l].index = l;
    values[l].mean = kNaN;
  }
  // Beside the lists, the run's own sums: the weights' squares and the
  // candidates' acceptance probabilities w / S about their mean.
  const auto runSums = [&] {
    const std::span<const double> weights = positive.weights();
    double squares = 0;
    // The entries of weight 0 first, as a sum over every entry in table
    // order would be if they all came before the others.
    double deviations = (n - static_cast<double>(positive.count)) * mean_acceptance * mean_acceptance;
    for (const double w : weights) {
      squares += w * w;
      const double deviation = w / static_cast<double>(n_surveys) - mean_acceptance;
      deviations += deviation * deviation;
    }
    sum_squared_weights = squares;
    squared_deviations = deviations;
  };
  const std::vector<ValueFigures> figures =
      summarizeLists(positive, bins, values, batching, threads, bin_shares, runSums);
  for (std::size_t l = 0; l < used; ++l) {
    const ValueFigures& f = figures[l];
    summary.bins[l] = BinSummary{bins.N[l],   values[l].mean,   f.q[0],      f.q[1], f.q[2], f.mcse, f.sd,
                                 f.mcse_q[0], f.mcse_q[1], f.mcse_q[2], kNaN,   kNaN,   kNaN,   kNaN};
  }
  const ValueFigures& average = figures[average_list];
  run.people_known_mean = values[average_list].mean;
  run.people_known_mcse = average.mcse;
  run.people_known_q05 = average.q[0];
  run.people_known_q50 = average.q[1];
  run.people_known_q95 = average.q[2];
  const ValueFigures& median = figures[median_list];
  run.median_people_known_mean = values[median_list].mean;
  run.median_people_known_q05 = median.q[0];
  run.median_people_known_q50 = median.q[1];
  run.median_people_known_q95 = median.q[2];
  const double average_spread = values[average_list].average_spread;
  if (average_variance != nullptr) {
    // A weight neither positive nor zero counts in the contraction's sums
    // over the whole table, not in the lists'.
    *average_variance = positive.odd_weight || !(sum_weights > 0) ? kNaN : average_spread / sum_weights;
  }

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
  // The entry's weight, average and median people known (as its bin) as
  // columns, its place against the quantiles, and for every list at once
  // the copy of its entries near the quantiles with their weights, at most
  // all of them, and its values as a column when a quantile needs the
  // whole list; each
  // range of the table's counts of every list's buckets, under 8 bytes an
  // entry (value_figures.cpp). Beside them, at the same time, the
  // predictive check's acceptance probability (it reads the summary's
  // weights).
  return 2 * sizeof(double) + sizeof(std::uint8_t) + sizeof(std::uint32_t) +
         (kNumBins + 2) * (sizeof(WeightedValue) + sizeof(double)) + 8 + sizeof(double);
}

PosteriorSummary summarizePosterior(std::span<const IntProbsWeights> table, std::int64_t n_surveys,
                                    unsigned threads, const Bins& bins, std::span<const std::int64_t> batch_starts) {
  return summarizePosterior(table, posteriorShares(table, bins.count), n_surveys, threads, bins, batch_starts, nullptr);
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
