#include "netsize/posterior_summary.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>

#include "netsize/joining_threads.h"

namespace netsize {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The table entries with a positive weight, by index: a run usually
// rejects most candidates, and entries of weight 0 add nothing to any sum.
using PositiveEntries = std::vector<const IntProbsWeights*>;

// Ascending by value, then by weight. Entries equal in both are
// interchangeable, so the order, and every cumulative sum over it, is the
// same whatever the sort does with them.
void sortValues(std::vector<WeightedValue>& values) {
  std::sort(values.begin(), values.end(), [](const WeightedValue& a, const WeightedValue& b) {
    return a.value < b.value || (a.value == b.value && a.w < b.w);
  });
}

BinSummary summarizeBin(const PositiveEntries& positive, std::size_t bin, std::int64_t N, double mean,
                        double sum_weights) {
  double squared_deviations = 0;
  std::vector<WeightedValue> masses(positive.size());
  for (std::size_t i = 0; i < positive.size(); ++i) {
    const double deviation = positive[i]->w * (positive[i]->IntProbs[bin] - mean);
    squared_deviations += deviation * deviation;
    masses[i] = WeightedValue{positive[i]->IntProbs[bin], positive[i]->w};
  }
  sortValues(masses);
  return BinSummary{N,                                mean,
                    weightedQuantile(masses, 0.05),   weightedQuantile(masses, 0.50),
                    weightedQuantile(masses, 0.95),   std::sqrt(squared_deviations) / sum_weights};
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

PosteriorSummary summarizePosterior(std::span<const IntProbsWeights> table, std::span<const double> shares,
                                    std::int64_t n_surveys, unsigned threads, const Bins& bins) {
  PositiveEntries positive;
  for (const IntProbsWeights& e : table) {
    if (e.w > 0) positive.push_back(&e);
  }
  const double sum_weights = sumWeights(table);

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
  const auto summarize_bins = [&] {
    for (std::size_t bin = next_bin++; bin < used; bin = next_bin++) {
      try {
        summary.bins[bin] = summarizeBin(positive, bin, bins.N[bin], shares[bin], sum_weights);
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
      bin_threads.threads.emplace_back(summarize_bins);
    } catch (const std::system_error&) {
      break;
    }
  }

  RunSummary& run = summary.run;
  run.candidates = static_cast<std::int64_t>(table.size());
  run.positive_candidates = static_cast<std::int64_t>(positive.size());
  double sum_squared_weights = 0;
  double weighted_people_known = 0;
  std::vector<WeightedValue> people_known(positive.size());
  for (std::size_t i = 0; i < positive.size(); ++i) {
    const double w = positive[i]->w;
    const double average = averagePeopleKnown(positive[i]->IntProbs, bins);
    sum_squared_weights += w * w;
    weighted_people_known += w * average;
    people_known[i] = WeightedValue{average, w};
  }
  run.total_weight = sum_weights;
  run.acceptance_rate = sum_weights / (static_cast<double>(run.candidates) * static_cast<double>(n_surveys));
  run.effective_sample_size = sum_squared_weights > 0 ? sum_weights * sum_weights / sum_squared_weights : 0;
  run.people_known_mean = weighted_people_known / sum_weights;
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
  sortValues(people_known);
  run.people_known_q05 = weightedQuantile(people_known, 0.05);
  run.people_known_q95 = weightedQuantile(people_known, 0.95);
  summarize_bins();
  bin_threads.joinAll();
  for (const std::exception_ptr& failure : bin_failures) {
    if (failure) std::rethrow_exception(failure);
  }
  return summary;
}

std::uint64_t summaryBytesPerPositiveCandidate() {
  // The entry's address, and the values of every bin and of the people
  // known, all sorted at the same time.
  return sizeof(const IntProbsWeights*) + (kNumBins + 1) * sizeof(WeightedValue);
}

PosteriorSummary summarizePosterior(std::span<const IntProbsWeights> table, std::int64_t n_surveys,
                                    unsigned threads, const Bins& bins) {
  return summarizePosterior(table, posteriorShares(table, bins.count), n_surveys, threads, bins);
}

}  // namespace netsize
