// IntProb: one bin of a distribution of the number of people known.
//
// A distribution is an ordered list of them: the bins 16, 32, ..., 2048 and
// their probability masses, which total 1 up to rounding.
//
//   netsize::Distribution d = {{16, 0.5}, {32, 0.5}};
//   netsize::renderDistribution(d);  // "[{16 0.5} {32 0.5}]"
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace netsize {

struct IntProb {
  std::int64_t N;  // a number of people known
  double p;        // the probability mass of that bin
};

using Distribution = std::vector<IntProb>;

inline constexpr int kNumBins = 8;
inline constexpr std::int64_t kFirstBin = 16;
inline constexpr std::int64_t kLastBin = 2048;

// The bin values 16, 32, ..., 2048, each double the one before.
inline constexpr std::int64_t binValue(int bin_index) { return kFirstBin << bin_index; }

// The numbers of people known a candidate puts its masses on: 1 to
// kNumBins of them, ascending, N[0] to N[count - 1].
struct Bins {
  std::array<std::int64_t, kNumBins> N;
  int count;
};

// The built-in eight, 16, 32, ..., 2048.
inline constexpr Bins kBuiltInBins{{16, 32, 64, 128, 256, 512, 1024, 2048}, kNumBins};

// The index i with binValue(i) == n, or -1 when n is not a bin value.
inline constexpr int binIndexOf(std::int64_t n) {
  if (n < kFirstBin || n > kLastBin || !std::has_single_bit(static_cast<std::uint64_t>(n))) return -1;
  return std::countr_zero(static_cast<std::uint64_t>(n / kFirstBin));
}

// The shortest decimal that reads back as the same double: plain decimal, or
// exponent form ("1e-05") when the decimal exponent is below -4; "NaN" for a
// value that is not a number.
std::string formatShortestDouble(double value);
// The same, appended to out.
void appendShortestDouble(std::string& out, double value);

// A double with six decimals ("%f"), and "NaN" for a value that is not a
// number (the C library would write "nan" or "-nan").
std::string formatFixed6(double value);

// "[{16 0.5} {32 0.5}]": the entries separated by one blank.
std::string renderDistribution(const Distribution& d);

}  // namespace netsize
