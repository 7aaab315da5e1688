#include "posterior/weighted_selection.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace netsize {
namespace {

constexpr double kUnitRoundoff = std::numeric_limits<double>::epsilon() / 2;

// Neumaier's compensated sum: the rounding of each addition is kept and
// added back at the end, so the sum is within a few roundings of the exact
// one whatever the number of terms.
struct CompensatedSum {
  double sum = 0;
  double compensation = 0;
  void add(double x) {
    const double t = sum + x;
    compensation += std::fabs(sum) >= std::fabs(x) ? (sum - t) + x : (x - t) + sum;
    sum = t;
  }
  double value() const { return sum + compensation; }
};

// The same order as the summary's sort: by value, then by weight.
void sortByValueThenWeight(WeightedValues& values) {
  std::sort(values.begin(), values.end(), [](const WeightedValue& a, const WeightedValue& b) {
    return a.value < b.value || (a.value == b.value && a.w < b.w);
  });
}

}  // namespace

QuantileSelector::QuantileSelector(std::span<const WeightedValue> values, WeightedValues buffer)
    : given_(values), values_(std::move(buffer)), size_(values.size()) {
  copyWhole();
}

QuantileSelector::QuantileSelector(std::span<const WeightedValue> values, WeightedValues buffer,
                                   std::span<const double> first_levels)
    : given_(values), values_(std::move(buffer)) {
  start(first_levels);
}

QuantileSelector::QuantileSelector(std::span<const double> values, std::span<const double> weights,
                                   WeightedValues buffer, std::span<const double> first_levels)
    : given_values_(values), given_weights_(weights), columns_(true), values_(std::move(buffer)) {
  start(first_levels);
}

template <class F>
void QuantileSelector::forEachGiven(const F& f) const {
  if (columns_) {
    for (std::size_t i = 0; i < given_values_.size(); ++i) f(WeightedValue{given_values_[i], given_weights_[i]});
  } else {
    for (const WeightedValue& v : given_) f(v);
  }
}

QuantileSelector::QuantileSelector(std::span<const double> values, std::span<const double> weights,
                                   WeightedValues copied, std::span<const double> first_levels,
                                   std::span<const std::size_t> counts, std::span<const double> bucket_weights,
                                   std::span<const char> wanted, std::span<const double> single_value,
                                   std::size_t parts,
                                   std::function<std::span<const double>()> whole_values)
    : given_values_(values), given_weights_(weights), columns_(true), values_(std::move(copied)),
      first_levels_(first_levels.begin(), first_levels.end()), whole_values_(std::move(whole_values)),
      size_(weights.size()) {
  // The cuts: one segment per run of wanted buckets, one per run of
  // buckets between them, and one per bucket of a single value, with the
  // bucket prefixes summed plainly.
  std::size_t position = 0;
  std::size_t copied_before = 0;
  double prefix = 0;
  std::size_t largest_count = 0;
  for (std::size_t b = 0; b < counts.size(); ++b) {
    largest_count = std::max(largest_count, counts[b]);
    if (counts[b] == 0) continue;
    const bool copy = wanted[b] != 0;
    const bool single = !std::isnan(single_value[b]);
    // Consecutive buckets of one kind (copied, or not) make one segment,
    // a bucket of one value one of its own.
    const bool same_kind = !cuts_.empty() && !cuts_.back().one_value && cuts_.back().copied == copy;
    if (single) {
      cuts_.push_back(Cut{position, prefix, true, false, 0, single_value[b]});
    } else if (!same_kind) {
      cuts_.push_back(Cut{position, prefix, false, copy, position - copied_before});
    }
    if (copy) copied_before += counts[b];
    position += counts[b];
    prefix += bucket_weights[b];
  }
  total_ = prefix;
  cuts_.push_back(Cut{position, total_, false, true, position - copied_before});
  // A bucket's weight sums up to largest_count terms in `parts` parts, and
  // the prefixes add up to counts.size() of them: within that many
  // roundings of the total.
  bucket_error_ = 1.01 * kUnitRoundoff * static_cast<double>(largest_count + parts + counts.size()) * total_;
}

void QuantileSelector::needGiven() {
  if (columns_ && given_values_.size() != given_weights_.size()) given_values_ = whole_values_();
}

void QuantileSelector::copyAll() {
  needGiven();
  bucket_error_ = 0;
  start(first_levels_);
}

void QuantileSelector::start(std::span<const double> first_levels) {
  const std::size_t size = givenSize();
  size_ = size;
  if (first_levels_.empty()) first_levels_.assign(first_levels.begin(), first_levels.end());
  if (first_levels.empty() || size < kSplitList) {
    copyWhole();
    return;
  }
  // The sample sorted, and at each level its values a margin of three of
  // the sample's standard errors either side: the level's quantile lies
  // between them but for a list built against the sample.
  std::vector<WeightedValue> sample(kSplitSample);
  for (std::size_t j = 0; j < kSplitSample; ++j) sample[j] = given(j * size / kSplitSample);
  for (const WeightedValue& v : sample) {
    if (std::isnan(v.value)) {
      copyWhole();
      return;
    }
  }
  std::sort(sample.begin(), sample.end(),
            [](const WeightedValue& a, const WeightedValue& b) { return a.value < b.value; });
  const auto valueAt = [&sample](double share) { return weightedQuantile(sample, share); };
  const double margin = 3 / std::sqrt(static_cast<double>(kSplitSample));
  std::vector<double> splitters;
  for (const double level : first_levels) {
    splitters.push_back(valueAt(std::max(0.0, level - margin)));
    splitters.push_back(valueAt(std::min(1.0, level + margin)));
  }
  std::sort(splitters.begin(), splitters.end());
  splitters.erase(std::unique(splitters.begin(), splitters.end()), splitters.end());
  if (!copySplit(splitters)) copyWhole();
}

bool QuantileSelector::copySplit(std::span<const double> splitters) {
  // A value's piece is the number of splitters at or below it, so a piece
  // holds every value from its splitter up to the next: equal values are
  // never parted. Unused splitters are NaN, at or below no value, so every
  // loop below has a fixed length and no branch on the values.
  constexpr std::size_t kMostSplitters = 8;
  if (splitters.size() > kMostSplitters) return false;
  std::array<double, kMostSplitters> split;
  split.fill(std::numeric_limits<double>::quiet_NaN());
  std::copy(splitters.begin(), splitters.end(), split.begin());
  const auto pieceOf = [&split](double value) {
    std::size_t piece = 0;
    for (const double s : split) piece += s <= value ? 1 : 0;
    return piece;
  };
  // First the pieces' sizes, from how many values lie at or above each
  // splitter (ascending: piece b starts where those at or above splitter
  // b - 1 begin).
  std::array<std::size_t, kMostSplitters> at_or_above{};
  bool has_nan = false;
  forEachGiven([&](const WeightedValue& v) {
    has_nan = has_nan || std::isnan(v.value);
    for (std::size_t j = 0; j < kMostSplitters; ++j) at_or_above[j] += split[j] <= v.value ? std::size_t{1} : std::size_t{0};
  });
  if (has_nan) return false;
  const std::size_t pieces = splitters.size() + 1;
  std::array<std::size_t, kMostSplitters + 1> starts{};
  for (std::size_t b = 1; b < pieces; ++b) starts[b] = givenSize() - at_or_above[b - 1];
  std::array<std::size_t, kMostSplitters + 1> next = starts;
  values_.resize(givenSize());
  forEachGiven([&](const WeightedValue& v) { values_[next[pieceOf(v.value)]++] = v; });
  // The weight before each piece, summed over the copy in its order.
  cuts_ = {Cut{0, 0, false}};
  CompensatedSum total;
  std::size_t position = 0;
  for (std::size_t b = 0; b < pieces; ++b) {
    if (b > 0 && starts[b] > 0 && starts[b] < values_.size() && starts[b] != cuts_.back().position) {
      cuts_.push_back(Cut{starts[b], total.value(), false});
    }
    const std::size_t end = b + 1 < pieces ? starts[b + 1] : values_.size();
    for (; position < end; ++position) total.add(values_[position].w);
  }
  total_ = total.value();
  cuts_.push_back(Cut{values_.size(), total_, false});
  return true;
}

void QuantileSelector::copyGiven() {
  values_.clear();
  values_.reserve(givenSize());
  forEachGiven([&](const WeightedValue& v) { values_.push_back(v); });
}

void QuantileSelector::copyWhole() {
  copyGiven();
  CompensatedSum total;
  bool has_nan = false;
  for (const WeightedValue& v : values_) {
    total.add(v.w);
    has_nan = has_nan || std::isnan(v.value);
  }
  total_ = total.value();
  cuts_ = {Cut{0, 0, false}, Cut{values_.size(), total_, false}};
  if (has_nan || values_.empty()) sortOnce();
}

void QuantileSelector::sortOnce() {
  if (sorted_) return;
  needGiven();
  copyGiven();
  sortByValueThenWeight(values_);
  sorted_ = true;
}

double QuantileSelector::pivotFor(std::size_t i, double threshold) const {
  const std::size_t lo = cuts_[i].position;
  const std::size_t hi = cuts_[i + 1].position;
  const std::size_t size = hi - lo;
  if (size < kSampledSegment) {
    // The median of the first, middle and last values.
    double a = at(i, lo).value;
    double b = at(i, lo + size / 2).value;
    double c = at(i, hi - 1).value;
    if (a > b) std::swap(a, b);
    if (b > c) std::swap(b, c);
    if (a > b) std::swap(a, b);
    return b;
  }
  // A large segment: a pivot from an evenly spread sample, a little past
  // the threshold's place in it on the side that leaves less to search
  // (Floyd and Rivest's idea), so that the part kept is a small share of
  // the segment rather than about half.
  std::vector<WeightedValue> sample(kSample);
  for (std::size_t j = 0; j < kSample; ++j) sample[j] = at(i, lo + j * size / kSample);
  std::sort(sample.begin(), sample.end(),
            [](const WeightedValue& a, const WeightedValue& b) { return a.value < b.value; });
  double sample_total = 0;
  for (const WeightedValue& v : sample) sample_total += v.w;
  const double segment_weight = cuts_[i + 1].prefix - cuts_[i].prefix;
  const double share = segment_weight > 0 ? (threshold - cuts_[i].prefix) / segment_weight : 0.5;
  const double margin = 3 / std::sqrt(static_cast<double>(kSample));
  const double target = std::clamp(share < 0.5 ? share + margin : share - margin, 0.0, 1.0) * sample_total;
  double cumulative = 0;
  for (const WeightedValue& v : sample) {
    cumulative += v.w;
    if (cumulative >= target) return v.value;
  }
  return sample.back().value;
}

void QuantileSelector::partition(std::size_t i, double pivot) {
  const std::size_t lo = cuts_[i].position;
  const std::size_t hi = cuts_[i + 1].position;
  // Dijkstra's three-way partition; each entry is compared once, and its
  // weight added to its part's sum then.
  const std::size_t offset = cuts_[i].offset;
  WeightedValue* const v = values_.data();
  std::size_t lt = lo - offset;
  std::size_t here = lo - offset;
  std::size_t gt = hi - offset;
  CompensatedSum below;
  CompensatedSum equal;
  while (here < gt) {
    const WeightedValue x = v[here];
    if (x.value < pivot) {
      below.add(x.w);
      std::swap(v[lt++], v[here++]);
    } else if (x.value > pivot) {
      std::swap(v[here], v[--gt]);
    } else {
      equal.add(x.w);
      ++here;
    }
  }
  lt += offset;
  gt += offset;
  const double prefix = cuts_[i].prefix;
  std::vector<Cut> added;
  if (lt > lo) added.push_back(Cut{lt, prefix + below.value(), true, true, offset});
  else cuts_[i].one_value = true;
  if (gt < hi) added.push_back(Cut{gt, prefix + below.value() + equal.value(), false, true, offset});
  if (lt > lo) cuts_[i].one_value = false;
  cuts_.insert(cuts_.begin() + static_cast<std::ptrdiff_t>(i) + 1, added.begin(), added.end());
}

bool QuantileSelector::certain(std::size_t i, double q) const {
  // The sorted order's sums: the total T' and the threshold fl(q T') are
  // within u n T (1 + q) + u q T of q T, a sum over the first k entries
  // within u k of itself, and the selector's own sums within a few
  // hundred roundings of the total (kept generous).
  const double n = static_cast<double>(size_);
  const double slack = 1.01;
  const double own = 256 * kUnitRoundoff * total_ + bucket_error_;
  const double threshold = q * total_;
  const double threshold_error = slack * (kUnitRoundoff * n * total_ * q + kUnitRoundoff * q * total_) + own;
  const std::size_t first = cuts_[i].position;
  const std::size_t end = cuts_[i + 1].position;
  const double before = cuts_[i].prefix;
  const double through = cuts_[i + 1].prefix;
  const double before_error = slack * kUnitRoundoff * static_cast<double>(first) * before + own;
  const double through_error = slack * kUnitRoundoff * static_cast<double>(end) * through + own;
  // No entry before the segment may reach the threshold, and the last of
  // the segment must.
  // The sorted order's last sum is its total, at or above fl(q T') for any
  // q up to 1: the last entry always reaches the threshold.
  const bool none_before = first == 0 || before + before_error < threshold - threshold_error;
  const bool reached = end == size_ || through - through_error > threshold + threshold_error;
  if (!none_before || !reached) return false;
  // A zero's sign is its own: the group must hold one kind.
  if (cuts_[i].copied && at(i, first).value == 0) {
    const bool negative = std::signbit(at(i, first).value);
    for (std::size_t j = first; j < end; ++j) {
      if (std::signbit(at(i, j).value) != negative) return false;
    }
  }
  return true;
}

double QuantileSelector::quantile(double q) {
  if (!sorted_) {
    // Enough partitions for any list that is not built against the pivot
    // rule; beyond, sorting is the quicker way.
    const double limit = 4 * std::log2(static_cast<double>(size_) + 1) + 16;
    for (int partitions = 0; partitions <= limit;) {
      // The segment holding the threshold: the first whose end's prefix
      // reaches it.
      const double threshold = q * total_;
      std::size_t i = 0;
      while (i + 2 < cuts_.size() && cuts_[i + 1].prefix < threshold) ++i;
      if (!cuts_[i].copied) {
        if (cuts_[i].one_value) {
          if (certain(i, q)) return cuts_[i].value;
          break;
        }
        copyAll();
        continue;
      }
      if (cuts_[i].one_value) {
        if (certain(i, q)) return at(i, cuts_[i].position).value;
        break;
      }
      partition(i, pivotFor(i, threshold));
      ++partitions;
    }
    sortOnce();
  }
  return weightedQuantile(values_, q);
}

}  // namespace netsize
