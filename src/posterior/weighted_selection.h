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
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "posterior/posterior_summary.h"

namespace netsize {

// An allocator whose resize leaves new elements of a trivial type
// uninitialised: a buffer of millions of entries that is written before it
// is read is not cleared first.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using WeightedValues = std::vector<WeightedValue, UninitializedAllocator<WeightedValue>>;

class QuantileSelector {
 public:
  explicit QuantileSelector(std::span<const WeightedValue> values) : QuantileSelector(values, {}) {}
  // The same, its copy kept in `buffer`'s memory, which release gives back
  // for the next list (a fresh allocation of millions of entries costs a
  // page fault per page).
  QuantileSelector(std::span<const WeightedValue> values, WeightedValues buffer);
  // The same, for a list whose quantiles at first_levels (each in [0, 1])
  // are asked first: a long list is then copied in pieces that bracket
  // each of those levels, cut by the values of an evenly spread sample, so
  // that every quantile near them searches one piece rather than the list.
  QuantileSelector(std::span<const WeightedValue> values, WeightedValues buffer,
                   std::span<const double> first_levels);
  // The same for the list of pairs {values[i], weights[i]} (of one size),
  // kept as two columns: lists that share their weights need not repeat them.
  QuantileSelector(std::span<const double> values, std::span<const double> weights, WeightedValues buffer,
                   std::span<const double> first_levels);
  // The same for a long list whose caller has sorted its entries into
  // buckets (bucket_key.h: every value of a bucket above those of the
  // buckets before it), counting each bucket's entries, summing its weights
  // in `parts` parts of the list added up, and copying the entries of the
  // buckets marked wanted into `copied`: consecutive wanted buckets (empty
  // ones aside) in any order among themselves, the runs of them in bucket
  // order. A quantile whose
  // threshold falls in a bucket not copied copies the list as the
  // constructor above would.
  // single_value[b], when not NaN, is the one value bucket b holds, which
  // is then not copied. whole_values gives the list's values, when a
  // quantile needs them all
  // (values may then be empty: the values of every bucket are made only
  // when asked for).
  QuantileSelector(std::span<const double> values, std::span<const double> weights, WeightedValues copied,
                   std::span<const double> first_levels, std::span<const std::size_t> counts,
                   std::span<const double> bucket_weights, std::span<const char> wanted,
                   std::span<const double> single_value, std::size_t parts,
                   std::function<std::span<const double>()> whole_values = {});
  WeightedValues release() && { return std::move(values_); }

  // weightedQuantile(sorted list, q), for q in [0, 1].
  double quantile(double q);

  // Whether the selector had to sort the list (for tests and benchmarks).
  bool sorted() const { return sorted_; }

 private:
  // Segment i is positions [cuts_[i].position, cuts_[i + 1].position): every
  // value in it is above every value of the segments before it.
  // Positions are those in the whole list sorted; a copied segment's
  // entries are at values_[position - offset].
  struct Cut {
    std::size_t position;
    double prefix;     // the weight before it, to a few roundings
    bool one_value;    // the segment from here holds a single value
    bool copied = true;
    std::size_t offset = 0;
    double value = 0;  // of a segment of one value not copied
  };
  WeightedValue& at(std::size_t i, std::size_t position) { return values_[position - cuts_[i].offset]; }
  const WeightedValue& at(std::size_t i, std::size_t position) const { return values_[position - cuts_[i].offset]; }
  std::size_t givenSize() const { return columns_ ? given_weights_.size() : given_.size(); }
  // The values of the list, made when first needed.
  void needGiven();
  WeightedValue given(std::size_t i) const {
    return columns_ ? WeightedValue{given_values_[i], given_weights_[i]} : given_[i];
  }
  // f(given(i)) for every i in order, the form chosen once for the loop.
  template <class F>
  void forEachGiven(const F& f) const;
  void start(std::span<const double> first_levels);
  // Copies the list whole, in pieces about the first levels when it is long.
  void copyAll();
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
  WeightedValues values_;
  std::vector<Cut> cuts_;
  std::vector<double> first_levels_;
  std::function<std::span<const double>()> whole_values_;
  std::size_t size_ = 0;  // of the whole list
  double total_ = 0;
  // How far the prefixes may stray from the exact sums beyond the
  // selector's own roundings: the buckets' weights were summed plainly.
  double bucket_error_ = 0;
  bool sorted_ = false;
};

}  // namespace netsize
