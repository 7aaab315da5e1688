#include "posterior/weighted_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "model/random.h"
#include "posterior/bucket_key.h"

namespace netsize {
namespace {

// The straightforward form: the whole list sorted by value, then weight,
// and weightedQuantile.
double quantileOfSorted(std::vector<WeightedValue> values, double q) {
  std::sort(values.begin(), values.end(), [](const WeightedValue& a, const WeightedValue& b) {
    return a.value < b.value || (a.value == b.value && a.w < b.w);
  });
  return weightedQuantile(values, q);
}

struct ListCase {
  const char* what;
  std::vector<WeightedValue> (*make)(RandomSource& r);
};

std::vector<WeightedValue> continuous(RandomSource& r) {
  std::vector<WeightedValue> v(20000);
  for (WeightedValue& x : v) x = WeightedValue{nextUniform(r), std::exp(20 * nextUniform(r) - 10)};
  return v;
}
// Eight values only (as the median people known), weights of every size.
std::vector<WeightedValue> fewValues(RandomSource& r) {
  std::vector<WeightedValue> v(20000);
  for (WeightedValue& x : v) {
    x = WeightedValue{static_cast<double>(16 << static_cast<int>(8 * nextUniform(r))), 1 + 1000 * nextUniform(r)};
  }
  return v;
}
// Whole-number weights, whose sums are exact: thresholds land on sums.
std::vector<WeightedValue> wholeWeights(RandomSource& r) {
  std::vector<WeightedValue> v(1000);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = WeightedValue{std::floor(100 * nextUniform(r)) / 100, 1};
  return v;
}
// Ascending already, and descending: a pivot rule's worst orders.
std::vector<WeightedValue> ascending(RandomSource&) {
  std::vector<WeightedValue> v(5000);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = WeightedValue{static_cast<double>(i), 1 + static_cast<double>(i % 7)};
  return v;
}
std::vector<WeightedValue> descending(RandomSource& r) {
  std::vector<WeightedValue> v = ascending(r);
  std::reverse(v.begin(), v.end());
  return v;
}
// Zeros of both signs, equal weights among them, which the sort may order
// either way.
std::vector<WeightedValue> signedZeros(RandomSource& r) {
  std::vector<WeightedValue> v = {{-0.0, 1}, {0.0, 2}, {0.5, 1e-300}, {1, 3}, {-0.0, 3}};
  for (int i = 0; i < 50; ++i) v.push_back(WeightedValue{nextUniform(r) < 0.5 ? 0.0 : -0.0, 1});
  return v;
}
// One weight of 1 first in order and 4096 of 2^-60 after it: added one by
// one, each is lost in the sum, so the sorted order's total is 1 and the
// threshold at q = 1 is reached by the first entry, while the exact total
// is 1 + 2^-48.
std::vector<WeightedValue> absorbedWeights(RandomSource&) {
  std::vector<WeightedValue> v;
  for (int i = 4096; i >= 1; --i) v.push_back(WeightedValue{static_cast<double>(i), 0x1p-60});
  v.push_back(WeightedValue{0, 1});
  return v;
}

TEST(QuantileSelector, TheSameBitsAsSortingTheWholeList) {
  const ListCase cases[] = {{"continuous", continuous}, {"few values", fewValues},
                            {"whole-number weights", wholeWeights}, {"ascending", ascending},
                            {"descending", descending}, {"signed zeros", signedZeros},
                            {"weights lost in the sum", absorbedWeights}};
  std::vector<double> levels = {0, 1, 0.05, 0.5, 0.95, 0.25, 0.1, 0.9, 0.3, 0.7};
  for (int i = 0; i < 40; ++i) levels.push_back((i + 0.5) / 40);
  for (const ListCase& c : cases) {
    RandomSource r = seededRandomSource(7, 8);
    const std::vector<WeightedValue> values = c.make(r);
    QuantileSelector selector(values);
    for (const double q : levels) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(selector.quantile(q)), std::bit_cast<std::uint64_t>(quantileOfSorted(values, q)))
          << c.what << " at " << q;
    }
  }
}

// Lists long enough to be copied in pieces around the first levels asked,
// from an evenly spread sample of them.
constexpr std::size_t kLongList = 300'000;
std::vector<WeightedValue> longContinuous(RandomSource& r) {
  std::vector<WeightedValue> v(kLongList);
  for (WeightedValue& x : v) x = WeightedValue{nextUniform(r), std::exp(20 * nextUniform(r) - 10)};
  return v;
}
std::vector<WeightedValue> longFewValues(RandomSource& r) {
  std::vector<WeightedValue> v(kLongList);
  for (WeightedValue& x : v) x = WeightedValue{static_cast<double>(16 << static_cast<int>(8 * nextUniform(r))), 1};
  return v;
}
std::vector<WeightedValue> longAscending(RandomSource&) {
  std::vector<WeightedValue> v(kLongList);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = WeightedValue{static_cast<double>(i), 1};
  return v;
}
// Every other entry weighs 2^40 times the rest, and the sample (entries
// i * n / 2^14, all even for this n) sees none of them: the quantiles lie
// far from the pieces the sample suggests.
std::vector<WeightedValue> weightHiddenFromTheSample(RandomSource& r) {
  std::vector<WeightedValue> v(1 << 19);
  for (std::size_t i = 0; i < v.size(); ++i) {
    v[i] = WeightedValue{i % 2 == 0 ? nextUniform(r) : 2 + nextUniform(r), i % 2 == 0 ? 1 : 0x1p40};
  }
  return v;
}
std::vector<WeightedValue> longSignedZeros(RandomSource& r) {
  std::vector<WeightedValue> v(kLongList);
  for (WeightedValue& x : v) {
    const double u = nextUniform(r);
    x = WeightedValue{u < 0.3 ? -0.0 : u < 0.6 ? 0.0 : u, 1};
  }
  return v;
}

TEST(QuantileSelector, LongListsInPiecesGiveTheSameBits) {
  const ListCase cases[] = {{"continuous", longContinuous},
                            {"few values", longFewValues},
                            {"ascending", longAscending},
                            {"weight hidden from the sample", weightHiddenFromTheSample},
                            {"signed zeros", longSignedZeros}};
  const double first[] = {0.05, 0.5, 0.95};
  std::vector<double> levels = {0.05, 0.5, 0.95, 0.049, 0.051, 0.4999, 0.5001, 0, 1, 0.3, 0.75};
  for (const ListCase& c : cases) {
    RandomSource r = seededRandomSource(7, 8);
    const std::vector<WeightedValue> values = c.make(r);
    std::vector<WeightedValue> sorted = values;
    std::sort(sorted.begin(), sorted.end(), [](const WeightedValue& a, const WeightedValue& b) {
      return a.value < b.value || (a.value == b.value && a.w < b.w);
    });
    QuantileSelector selector(values, {}, first);
    for (const double q : levels) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(selector.quantile(q)),
                std::bit_cast<std::uint64_t>(weightedQuantile(sorted, q)))
          << c.what << " at " << q;
    }
  }
  // A NaN anywhere: sorted, as without the pieces.
  std::vector<WeightedValue> with_nan(kLongList, WeightedValue{1, 1});
  with_nan[12345].value = std::nan("");
  QuantileSelector selector(with_nan, {}, first);
  EXPECT_TRUE(selector.sorted());
}

// A list sorted into buckets by its caller, only some of them copied: the
// quantiles in copied buckets, in buckets of one value left uncopied, and
// in buckets not copied at all (where the selector copies the list itself)
// are the sorted list's, bit for bit; the levels 0 and 1 and the weights
// lost in the sum too.
TEST(QuantileSelector, BucketsCopiedInPartGiveTheSameBits) {
  const ListCase cases[] = {{"continuous", continuous},
                            {"few values", fewValues},
                            {"signed zeros", signedZeros},
                            {"weight hidden from the sample", weightHiddenFromTheSample},
                            {"weights lost in the sum", absorbedWeights}};
  const double first[] = {0.05, 0.5, 0.95};
  const std::vector<double> levels = {0.05, 0.5, 0.95, 0.049, 0.051, 0.52, 0, 1, 0.3, 0.999};
  for (const ListCase& c : cases) {
    RandomSource r = seededRandomSource(3, 4);
    const std::vector<WeightedValue> list = c.make(r);
    std::vector<double> values;
    std::vector<double> weights;
    double smallest = list[0].value;
    double largest = list[0].value;
    for (const WeightedValue& v : list) {
      values.push_back(v.value);
      weights.push_back(v.w);
      smallest = std::min(smallest, v.value);
      largest = std::max(largest, v.value);
    }
    const BucketKey key = bucketKeyFor(smallest, largest, 512);
    std::vector<std::size_t> counts(key.buckets, 0);
    std::vector<double> bucket_weights(key.buckets, 0.0);
    std::vector<std::uint64_t> lowest(key.buckets, ~std::uint64_t{0});
    std::vector<std::uint64_t> highest(key.buckets, 0);
    for (const WeightedValue& v : list) {
      const std::size_t b = key(v.value);
      ++counts[b];
      bucket_weights[b] += v.w;
      lowest[b] = std::min(lowest[b], orderedBits(v.value));
      highest[b] = std::max(highest[b], orderedBits(v.value));
    }
    // Every third bucket copied, buckets of one nonzero value left as such.
    std::vector<char> wanted(key.buckets, 0);
    std::vector<double> single(key.buckets, std::nan(""));
    for (std::size_t b = 0; b < key.buckets; ++b) {
      if (counts[b] > 0 && lowest[b] == highest[b] && valueOfOrderedBits(lowest[b]) != 0) {
        single[b] = valueOfOrderedBits(lowest[b]);
      } else {
        wanted[b] = b % 3 == 0 ? 1 : 0;
      }
    }
    // The copied buckets' entries, a run of consecutive ones at a time, in
    // reverse order within a run: their order there is the selector's
    // business.
    WeightedValues copied;
    for (std::size_t b = 0; b < key.buckets;) {
      if (wanted[b] == 0 || counts[b] == 0) {
        ++b;
        continue;
      }
      std::size_t end = b;
      while (end < key.buckets && (wanted[end] != 0 || counts[end] == 0)) ++end;
      const std::size_t run_start = copied.size();
      for (const WeightedValue& v : list) {
        const std::size_t in = key(v.value);
        if (in >= b && in < end) copied.push_back(v);
      }
      std::reverse(copied.begin() + static_cast<std::ptrdiff_t>(run_start), copied.end());
      b = end;
    }
    QuantileSelector selector({}, weights, std::move(copied), first, counts, bucket_weights, wanted, single, 1,
                              [&values] { return std::span<const double>(values); });
    for (const double q : levels) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(selector.quantile(q)), std::bit_cast<std::uint64_t>(quantileOfSorted(list, q)))
          << c.what << " at " << q;
    }
  }
}

TEST(QuantileSelector, SelectsWithoutSortingWhereTheSumsAreClear) {
  RandomSource r = seededRandomSource(1, 2);
  QuantileSelector selector(continuous(r));
  for (const double q : {0.05, 0.5, 0.95}) selector.quantile(q);
  EXPECT_FALSE(selector.sorted());
  // A NaN has no place in an order: the selector sorts as the summary did.
  QuantileSelector with_nan(std::vector<WeightedValue>{{1, 1}, {std::nan(""), 1}, {0, 1}});
  EXPECT_TRUE(with_nan.sorted());
  EXPECT_TRUE(std::isnan(QuantileSelector(std::vector<WeightedValue>{}).quantile(0.5)));
}

}  // namespace
}  // namespace netsize
