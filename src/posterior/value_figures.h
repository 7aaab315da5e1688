// The figures of the lists of values over a table's positive entries (each
// bin's masses, the average and the median number of people known): the
// weighted spread, the Monte Carlo error of the mean, the 5%, 50% and 95%
// quantiles and their errors. What the posterior summary computes of every
// list; internal to it.
//
// The lists' figures come in stages, most of them tasks over ranges of the
// table that may run on any threads: the values' buckets counted; the
// entries of the buckets that hold the quantiles copied; the quantiles
// selected from those copies; every entry's place against them; then, list
// by list, the sums that need those places. Beside them the sums about the
// means. Every sum of a figure runs over the entries in table order, as if
// the figure had a pass of its own, so no bit depends on the stages or the
// threads. A bin's masses are read from the table's rows, the eight bins
// of a row at once, and never copied out whole: a list of millions of
// entries is memory to be cleared page by page.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/result_table.h"
#include "posterior/bucket_key.h"
#include "posterior/posterior_summary.h"
#include "posterior/weighted_selection.h"

namespace netsize {

inline constexpr std::array<double, 3> kQuantileLevels = {0.05, 0.50, 0.95};

// The lists: each bin's masses, then the average and the median.
inline constexpr std::size_t kMostLists = kNumBins + 2;

// Where the batches lie among the positive entries: batch m is positive
// entries bounds[m] up to bounds[m + 1].
struct Batching {
  std::vector<std::size_t> bounds;
  bool from_batches = false;  // the table's own batches, which every error comes from
  std::size_t count() const { return bounds.size() - 1; }
};

struct ValueFigures {
  double sd;
  double mcse;  // of the mean
  std::array<double, 3> q;  // at kQuantileLevels
  std::array<double, 3> mcse_q;
};

// The table's positive entries in table order: their weights, the average
// and the median people known (columns of their own, the median as its
// bin), and where each chunk of kEntriesPerChunk consecutive entries
// starts among them.
inline constexpr std::size_t kEntriesPerChunk = std::size_t{1} << 15;

struct PositiveEntries {
  std::span<const IntProbsWeights> table;
  std::size_t bins = 0;
  std::size_t count = 0;
  std::unique_ptr<double[]> w;
  std::unique_ptr<double[]> average;
  // The median people known as its bin, and each bin's N as a double.
  std::unique_ptr<std::uint8_t[]> median_bin;
  std::array<double, kNumBins> bin_people{};
  std::vector<std::size_t> before_chunk;  // positive entries before chunk c, c up to the chunks' count
  std::size_t chunks_per_range = 1;       // of the stages' tasks (value_figures.cpp)
  double table_total = 0;                 // sumWeights(table), the same bits
  // The positive weights added up in table order from +0, through the end
  // of each chunk: a running sum any chunk's entries can resume.
  std::vector<double> total_through_chunk;
  bool odd_weight = false;                // a weight neither positive nor zero (a NaN, say)
  // Each list's range and whether it holds a NaN, and the weights'
  // effective sample size summed in any order: what the buckets and their
  // bounds go by.
  std::array<double, kMostLists> smallest{};
  std::array<double, kMostLists> largest{};
  std::array<bool, kMostLists> has_nan{};
  double weights_ess = 0;
  // Each entry's place against the quantiles, bit 3 l + k for list l at
  // or below its quantile k.
  std::unique_ptr<std::uint32_t[]> places;
  std::span<const double> weights() const { return {w.get(), count}; }
  std::size_t lists() const { return bins + 2; }
};

// The positive entries of the table, gathered in chunks on the threads.
PositiveEntries positiveEntriesOf(std::span<const IntProbsWeights> table, const Bins& bins, unsigned threads);

// How many positive entries come before table row `row` (which may be the
// table's size).
std::size_t positiveBefore(const PositiveEntries& p, std::size_t row);

// The table row of positive entry i (below p.count).
std::size_t rowOfPositive(const PositiveEntries& p, std::size_t i);

// f(i, row) for each positive entry of chunks [first_chunk, end_chunk), i
// its place among the positive entries, in table order.
template <class F>
void forEachPositiveRow(const PositiveEntries& p, std::size_t first_chunk, std::size_t end_chunk, const F& f) {
  for (std::size_t c = first_chunk; c < end_chunk; ++c) {
    std::size_t at = p.before_chunk[c];
    const std::size_t first = c * kEntriesPerChunk;
    const std::size_t end = std::min(p.table.size(), first + kEntriesPerChunk);
    if (p.before_chunk[c + 1] - at == end - first) {
      for (std::size_t i = first; i < end; ++i) f(at++, p.table[i]);
    } else {
      for (std::size_t i = first; i < end; ++i) {
        if (p.table[i].w > 0) f(at++, p.table[i]);
      }
    }
  }
}

// One list's state from stage to stage.
struct ValueList {
  std::size_t index = 0;      // in the lists' order
  double mean = 0;            // the values' weighted mean
  bool bucketed = false;
  BucketKey key;
  // The sums about the mean.
  double spread = 0;
  double squared_deviations = 0;
  double average_spread = 0;   // sum (w d) d, d = x - mean, as the contraction sums it (the average's)
  std::vector<double> weighted;  // per batch, sum w x
  // Each range's count and weight of each bucket, range-major (each range
  // clears its own), then the whole list's weights.
  std::vector<std::uint32_t, UninitializedAllocator<std::uint32_t>> counts;
  std::vector<double, UninitializedAllocator<double>> range_weights;
  std::vector<double> bucket_weights;
  std::vector<std::size_t> bucket_counts;  // the whole list's
  std::vector<double> single_value;    // a bucket's one value (not 0), or NaN
  std::vector<char> wanted;            // the buckets copied
  std::vector<int> run_of;             // each wanted bucket's run of the copy, else -1
  std::size_t runs = 0;
  std::vector<std::size_t> copy_at;    // where each range's entries of each run go, range-major
  WeightedValues copy;                 // the copied buckets' entries, in bucket order
  std::unique_ptr<double[]> whole;     // the values, when a quantile needs them all
  std::optional<QuantileSelector> selector;
  std::array<double, 3> q{};
  // The sums at the quantiles.
  std::array<double, 3> at_or_below{};
  std::array<std::vector<double>, 3> weighted_below;  // per batch
  std::array<double, 3> indicator_sums{};
  std::array<double, 3> indicator_squares{};
};

// The figures of every list, on up to `threads` threads, the lists in the
// lists' order. The bins' means (their shares) come from bin_shares(),
// which the sums about them call first and may wait in while another
// thread sums them: nothing else needs them. The average's and the
// median's means are summed here, into their lists. beside() runs on one
// of the threads meanwhile.
std::vector<ValueFigures> summarizeLists(const PositiveEntries& p, const Bins& bins, std::vector<ValueList>& lists,
                                         const Batching& batching, unsigned threads,
                                         const std::function<std::span<const double>()>& bin_shares,
                                         const std::function<void()>& beside);

}  // namespace netsize
