// Buckets of a list's values by their bits: a double's bits, read as an
// unsigned number with the sign folded (negative values reversed below the
// positive ones, both zeros as +0), ascend with the value, so the top bits
// above a shift number buckets in the values' order, each value's bucket
// found without comparisons. Values at or below the lowest bucket's start
// fall in bucket 0 and those past the last bucket in the last one, so the
// buckets stay in order whatever the range.
//
//   netsize::BucketKey key = netsize::bucketKeyFor(smallest, largest, 1 << 13);
//   std::size_t b = key(value);   // 0 .. key.buckets - 1
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace netsize {

// Written as selects rather than branches, so that a loop of them over
// many values runs side by side in vector registers.
inline std::uint64_t orderedBits(double x) {
  const std::uint64_t bits = x == 0 ? 0 : std::bit_cast<std::uint64_t>(x);
  const std::uint64_t negative = 0 - (bits >> 63);
  return (bits ^ negative) | (~negative & (std::uint64_t{1} << 63));
}

// The value of orderedBits' bits (a zero as +0).
inline double valueOfOrderedBits(std::uint64_t bits) {
  return std::bit_cast<double>(bits >> 63 != 0 ? bits & ~(std::uint64_t{1} << 63) : ~bits);
}

struct BucketKey {
  std::uint64_t lowest = 0;  // orderedBits of the first bucket's start
  int shift = 63;
  std::size_t buckets = 1;
  std::size_t operator()(double x) const { return ofBits(orderedBits(x)); }
  std::size_t ofBits(std::uint64_t bits) const {
    const std::uint64_t bucket = ((bits > lowest ? bits : lowest) - lowest) >> shift;
    const std::uint64_t last = buckets - 1;
    return static_cast<std::size_t>(bucket < last ? bucket : last);
  }
};

// A key of at most `buckets` buckets over the values from smallest to
// largest (neither NaN). Positive values more than 2^40 below the largest
// share bucket 0: they hold few quantiles, and the binades between them
// would take the buckets from those that do.
inline BucketKey bucketKeyFor(double smallest, double largest, std::size_t buckets) {
  if (smallest > 0) smallest = std::max(smallest, std::ldexp(largest, -40));
  BucketKey key;
  key.lowest = orderedBits(smallest);
  const std::uint64_t span = orderedBits(largest) - key.lowest;
  key.shift = 0;
  while (key.shift < 63 && (span >> key.shift) >= buckets) ++key.shift;
  key.buckets = static_cast<std::size_t>(std::min<std::uint64_t>(span >> key.shift, buckets - 1)) + 1;
  return key;
}

}  // namespace netsize
