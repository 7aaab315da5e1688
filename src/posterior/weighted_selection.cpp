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
void sortByValueThenWeight(std::vector<WeightedValue>& values) {
  std::sort(values.begin(), values.end(), [](const WeightedValue& a, const WeightedValue& b) {
    return a.value < b.value || (a.value == b.value && a.w < b.w);
  });
}

}  // namespace

QuantileSelector::QuantileSelector(std::span<const WeightedValue> values, std::vector<WeightedValue> buffer)
    : given_(values), values_(std::move(buffer)) {
  copyWhole();
}

QuantileSelector::QuantileSelector(std::span<const WeightedValue> values, std::vector<WeightedValue> buffer,
                                   std::span<const double> first_levels)
    : given_(values), values_(std::move(buffer)) {
  start(first_levels);
}

QuantileSelector::QuantileSelector(std::span<const double> values, std::span<const double> weights,
                                   std::vector<WeightedValue> buffer, std::span<const double> first_levels)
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

void QuantileSelector::start(std::span<const double> first_levels) {
  const std::size_t size = givenSize();
  if (first_levels.empty() || size < kSplitList) {
    copyWhole();
    return;
  }
  sample_.resize(kSplitSample);
  for (std::size_t j = 0; j < kSplitSample; ++j) sample_[j] = given(j * size / kSplitSample);
  for (const WeightedValue& v : sample_) {
    if (std::isnan(v.value)) {
      copyWhole();
      return;
    }
  }
  std::sort(sample_.begin(), sample_.end(),
            [](const WeightedValue& a, const WeightedValue& b) { return a.value < b.value; });
  // The whole list, one segment of weight not yet known, then the end.
  const double infinity = std::numeric_limits<double>::infinity();
  const double unbounded = std::numeric_limits<double>::quiet_NaN();
  values_.clear();
  cuts_ = {Cut{0, 0, 0, 0, false, false, -infinity, unbounded}, Cut{0, 0, size, 0, false, true, 0, 0}};
  // Its pieces' weights make the total.
  if (!splitSegment(0, first_levels, &total_)) {
    copyWhole();
    return;
  }
  cuts_.back().prefix = total_;
}

bool QuantileSelector::splitSegment(std::size_t i, std::span<const double> shares, double* through) {
  const Cut segment = cuts_[i];
  const auto inside = [&segment](double v) { return segment.low <= v && !(segment.high <= v); };
  // The sample's values in the segment, and at each share their values a
  // margin of three of their standard errors either side: the share's
  // quantile lies between them but for a list built against the sample.
  const auto first = std::lower_bound(sample_.begin(), sample_.end(), segment.low,
                                      [](const WeightedValue& v, double x) { return v.value < x; });
  const auto last = std::isnan(segment.high)
                        ? sample_.end()
                        : std::lower_bound(first, sample_.end(), segment.high,
                                           [](const WeightedValue& v, double x) { return v.value < x; });
  const std::span<const WeightedValue> in_sample(first, last);
  std::vector<double> splitters;
  std::vector<std::pair<double, double>> brackets;
  if (in_sample.size() >= kLeastSplitSample) {
    const double margin = 3 / std::sqrt(static_cast<double>(in_sample.size()));
    for (const double share : shares) {
      brackets.emplace_back(weightedQuantile(in_sample, std::max(0.0, share - margin)),
                            weightedQuantile(in_sample, std::min(1.0, share + margin)));
      splitters.push_back(brackets.back().first);
      splitters.push_back(brackets.back().second);
    }
    std::sort(splitters.begin(), splitters.end());
    splitters.erase(std::unique(splitters.begin(), splitters.end()), splitters.end());
  }
  // A value's piece is the number of splitters at or below it, so a piece
  // holds every value from its splitter up to the next: equal values are
  // never parted. Unused splitters are NaN, at or below no value, so every
  // loop below has a fixed length and no branch on the values.
  constexpr std::size_t kMostSplitters = 8;
  std::array<double, kMostSplitters> split;
  split.fill(std::numeric_limits<double>::quiet_NaN());
  std::copy(splitters.begin(), splitters.end(), split.begin());
  const auto pieceOf = [&split](double value) {
    std::size_t piece = 0;
    for (const double s : split) piece += s <= value ? std::size_t{1} : std::size_t{0};
    return piece;
  };
  // First the pieces' sizes, from how many values lie at or above each
  // splitter.
  std::array<std::size_t, kMostSplitters> at_or_above{};
  std::size_t count = 0;
  bool has_nan = false;
  forEachGiven([&](const WeightedValue& v) {
    has_nan = has_nan || std::isnan(v.value);
    const std::size_t in = inside(v.value) ? 1 : 0;
    count += in;
    for (std::size_t j = 0; j < kMostSplitters; ++j) at_or_above[j] += split[j] <= v.value ? in : 0;
  });
  if (has_nan) return false;
  const std::size_t pieces = splitters.size() + 1;
  std::array<std::size_t, kMostSplitters + 1> sizes{};
  for (std::size_t b = 0; b < pieces; ++b) {
    sizes[b] = (b > 0 ? at_or_above[b - 1] : count) - (b + 1 < pieces ? at_or_above[b] : 0);
  }
  // The pieces within a bracket are copied, those from its lower value up
  // to its upper one (or the one from a bracket's only value), and a piece
  // cut by no splitter; of the others only the weight is kept. Each piece
  // keeps the list's order, appended to the copy, and every value of a
  // piece not copied goes to one spare place past them, so the copying has
  // no branch on the pieces either.
  std::array<bool, kMostSplitters + 1> copied{};
  copied[0] = splitters.empty();
  for (std::size_t b = 1; b < pieces; ++b) {
    for (const auto& [lo, hi] : brackets) copied[b] = copied[b] || (lo <= split[b - 1] && (split[b - 1] < hi || lo == hi));
  }
  const std::size_t copy_start = values_.size();
  std::array<std::size_t, kMostSplitters + 1> next{};
  std::size_t kept = copy_start;
  for (std::size_t b = 0; b < pieces; ++b) {
    next[b] = kept;
    kept += copied[b] ? sizes[b] : 0;
  }
  for (std::size_t b = 0; b < pieces; ++b) {
    if (!copied[b]) next[b] = kept;
  }
  // The copy grows to the list's size at most.
  if (kept + 1 > values_.capacity()) values_.reserve(std::min(givenSize() + 1, std::max(kept + 1, 2 * values_.capacity())));
  values_.resize(kept + 1);
  std::array<CompensatedSum, kMostSplitters + 1> weight{};
  forEachGiven([&](const WeightedValue& v) {
    if (!inside(v.value)) return;
    const std::size_t piece = pieceOf(v.value);
    weight[piece].add(v.w);
    values_[next[piece]] = v;
    next[piece] += copied[piece] ? std::size_t{1} : std::size_t{0};
  });
  values_.resize(kept);
  // The segment's pieces in its place, their weights added in order to the
  // weight before it.
  std::vector<Cut> parts;
  CompensatedSum prefix;
  prefix.add(segment.prefix);
  std::size_t rank = segment.rank;
  std::size_t position = copy_start;
  for (std::size_t b = 0; b < pieces; ++b) {
    if (sizes[b] == 0) continue;
    const std::size_t end = position + (copied[b] ? sizes[b] : 0);
    parts.push_back(Cut{position, end, rank, prefix.value(), false, copied[b], b > 0 ? split[b - 1] : segment.low,
                        b + 1 < pieces ? split[b] : segment.high});
    prefix.add(weight[b].value());
    rank += sizes[b];
    position = end;
  }
  cuts_.erase(cuts_.begin() + static_cast<std::ptrdiff_t>(i));
  cuts_.insert(cuts_.begin() + static_cast<std::ptrdiff_t>(i), parts.begin(), parts.end());
  if (through != nullptr) *through = prefix.value();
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
  const double unbounded = std::numeric_limits<double>::quiet_NaN();
  cuts_ = {Cut{0, values_.size(), 0, 0, false, true, unbounded, unbounded},
           Cut{values_.size(), values_.size(), values_.size(), total_, false, true, unbounded, unbounded}};
  if (has_nan || values_.empty()) sortOnce();
}

void QuantileSelector::sortOnce() {
  if (sorted_) return;
  copyGiven();
  sortByValueThenWeight(values_);
  sorted_ = true;
}

double QuantileSelector::pivotFor(std::size_t i, double threshold) const {
  const std::size_t lo = cuts_[i].position;
  const std::size_t hi = cuts_[i].end;
  const std::size_t size = hi - lo;
  if (size < kSampledSegment) {
    // The median of the first, middle and last values.
    double a = values_[lo].value;
    double b = values_[lo + size / 2].value;
    double c = values_[hi - 1].value;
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
  for (std::size_t j = 0; j < kSample; ++j) sample[j] = values_[lo + j * size / kSample];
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
  const Cut segment = cuts_[i];
  const std::size_t lo = segment.position;
  const std::size_t hi = segment.end;
  // Dijkstra's three-way partition; each entry is compared once, and its
  // weight added to its part's sum then.
  std::size_t lt = lo;
  std::size_t at = lo;
  std::size_t gt = hi;
  CompensatedSum below;
  CompensatedSum equal;
  while (at < gt) {
    const WeightedValue v = values_[at];
    if (v.value < pivot) {
      below.add(v.w);
      std::swap(values_[lt++], values_[at++]);
    } else if (v.value > pivot) {
      std::swap(values_[at], values_[--gt]);
    } else {
      equal.add(v.w);
      ++at;
    }
  }
  const auto part = [&](std::size_t from, std::size_t to, double prefix, bool one_value) {
    return Cut{from, to, segment.rank + (from - lo), prefix, one_value, true, segment.low, segment.high};
  };
  std::vector<Cut> parts;
  if (lt > lo) parts.push_back(part(lo, lt, segment.prefix, false));
  if (gt > lt) parts.push_back(part(lt, gt, segment.prefix + below.value(), true));
  if (gt < hi) parts.push_back(part(gt, hi, segment.prefix + below.value() + equal.value(), false));
  cuts_.erase(cuts_.begin() + static_cast<std::ptrdiff_t>(i));
  cuts_.insert(cuts_.begin() + static_cast<std::ptrdiff_t>(i), parts.begin(), parts.end());
}

bool QuantileSelector::certain(std::size_t i, double q) const {
  // The sorted order's sums: the total T' and the threshold fl(q T') are
  // within u n T (1 + q) + u q T of q T, a sum over the first k entries
  // within u k of itself, and the selector's own sums within a few
  // hundred roundings of the total (kept generous).
  const double n = static_cast<double>(givenSize());
  const double slack = 1.01;
  const double own = 256 * kUnitRoundoff * total_;
  const double threshold = q * total_;
  const double threshold_error = slack * (kUnitRoundoff * n * total_ * q + kUnitRoundoff * q * total_) + own;
  const std::size_t first = cuts_[i].position;
  const std::size_t end = cuts_[i].end;
  const double before = cuts_[i].prefix;
  const double through = cuts_[i + 1].prefix;
  const double before_error = slack * kUnitRoundoff * static_cast<double>(cuts_[i].rank) * before + own;
  const double through_error = slack * kUnitRoundoff * static_cast<double>(cuts_[i + 1].rank) * through + own;
  // No entry before the segment may reach the threshold, and the last of
  // the segment must.
  const bool none_before = cuts_[i].rank == 0 || before + before_error < threshold - threshold_error;
  const bool reached = through - through_error > threshold + threshold_error;
  if (!none_before || !reached) return false;
  // A zero's sign is its own: the group must hold one kind.
  if (values_[first].value == 0) {
    const bool negative = std::signbit(values_[first].value);
    for (std::size_t j = first; j < end; ++j) {
      if (std::signbit(values_[j].value) != negative) return false;
    }
  }
  return true;
}

double QuantileSelector::quantile(double q) {
  if (!sorted_) {
    const double threshold = q * total_;
    // Enough partitions for any list that is not built against the pivot
    // rule; beyond, sorting is the quicker way.
    const double limit = 4 * std::log2(static_cast<double>(values_.size()) + 1) + 16;
    for (int partitions = 0; partitions <= limit;) {
      // The segment holding the threshold: the first whose end's prefix
      // reaches it.
      std::size_t i = 0;
      while (i + 2 < cuts_.size() && cuts_[i + 1].prefix < threshold) ++i;
      if (!cuts_[i].copied) {
        const double weight = cuts_[i + 1].prefix - cuts_[i].prefix;
        const double share = weight > 0 ? std::clamp((threshold - cuts_[i].prefix) / weight, 0.0, 1.0) : 0.5;
        splitSegment(i, std::span<const double>(&share, 1), nullptr);
        ++partitions;
        continue;
      }
      if (cuts_[i].one_value) {
        if (certain(i, q)) return values_[cuts_[i].position].value;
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
