// Weighted lower quantiles of a list in any order, the same bits as
// weightedQuantile over the list sorted ascending by value, then weight,
// but found by partitioning rather than sorting the whole list: what the
// summary needs of every bin's millions of entries is a handful of
// quantiles.
//
//   netsize::QuantileSelector s(values);   // copies the list, which must outlive s
//   double median = s.quantile(0.5);
//
// weightedQuantile adds the weights one by one in sorted order and stops
// where the sum reaches q times the total, also added in that order. The
// selector works out the weight below each value up to a few roundings and
// keeps, beside it, a bound on how far the sorted order's sums can stray
// from the exact ones (each addition rounds by at most half a unit in the
// last place of the sum so far). When the quantile's value is certain
// within those bounds it is the answer; when not (a sum within about
// n 2^-53 of the threshold, rare), the selector sorts the list once and
// asks weightedQuantile itself, as it also does for a list holding a NaN.
// It sorts the list in its given order, as the straightforward form would,
// so that even entries the sort may leave in either order (zeros of both
// signs with equal weights) come out the same.
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "posterior/posterior_summary.h"

namespace netsize {

class QuantileSelector {
 public:
  explicit QuantileSelector(std::span<const WeightedValue> values) : QuantileSelector(values, {}) {}
  // The same, its copy kept in `buffer`'s memory, which release gives back
  // for the next list (a fresh allocation of millions of entries costs a
  // page fault per page).
  QuantileSelector(std::span<const WeightedValue> values, std::vector<WeightedValue> buffer);
  // The same, for a list whose quantiles at first_levels (each in [0, 1])
  // are asked first: a long list is then copied in pieces that bracket
  // each of those levels, cut by the values of an evenly spread sample, so
  // that every quantile near them searches one piece rather than the list.
  QuantileSelector(std::span<const WeightedValue> values, std::vector<WeightedValue> buffer,
                   std::span<const double> first_levels);
  // The same for the list of pairs {values[i], weights[i]} (of one size),
  // kept as two columns: lists that share their weights need not repeat them.
  QuantileSelector(std::span<const double> values, std::span<const double> weights, std::vector<WeightedValue> buffer,
                   std::span<const double> first_levels);
  std::vector<WeightedValue> release() && { return std::move(values_); }

  // weightedQuantile(sorted list, q), for q in [0, 1].
  double quantile(double q);

  // Whether the selector had to sort the list (for tests and benchmarks).
  bool sorted() const { return sorted_; }

 private:
  // Segment i is positions [cuts_[i].position, cuts_[i + 1].position): every
  // value in it is above every value of the segments before it.
  struct Cut {
    std::size_t position;
    double prefix;     // the weight before it, to a few roundings
    bool one_value;    // the segment from here holds a single value
  };
  std::size_t givenSize() const { return columns_ ? given_values_.size() : given_.size(); }
  WeightedValue given(std::size_t i) const {
    return columns_ ? WeightedValue{given_values_[i], given_weights_[i]} : given_[i];
  }
  // f(given(i)) for every i in order, the form chosen once for the loop.
  template <class F>
  void forEachGiven(const F& f) const;
  void start(std::span<const double> first_levels);
  void copyGiven();
  void copyWhole();
  // Copies the list into pieces between the splitters (ascending), each
  // piece a segment; false, with nothing copied, when the list holds a NaN.
  bool copySplit(std::span<const double> splitters);
  void sortOnce();
  // A value of segment i to split it at, on the way to the threshold.
  double pivotFor(std::size_t i, double threshold) const;
  // Splits segment i into values below, equal to and above the pivot.
  void partition(std::size_t i, double pivot);
  static constexpr std::size_t kSampledSegment = 1 << 14;
  static constexpr std::size_t kSample = 1024;
  // The first copy's sample, and the shortest list it is worth taking for.
  static constexpr std::size_t kSplitSample = 1 << 14;
  static constexpr std::size_t kSplitList = 1 << 17;
  bool certain(std::size_t i, double q) const;

  std::span<const WeightedValue> given_;
  std::span<const double> given_values_;
  std::span<const double> given_weights_;
  bool columns_ = false;
  std::vector<WeightedValue> values_;
  std::vector<Cut> cuts_;
  double total_ = 0;
  bool sorted_ = false;
};

}  // namespace netsize
