// A non-negative number of a far wider range than a double's: a mantissa
// and a power of 2^512, for products of probabilities that fall below the
// smallest double (a survey of thousands of persons is accepted with a
// chance far under 1e-308) while the sums keep a double's relative
// precision.
//
//   netsize::ExtendedDouble p = netsize::extendedFromLog(-2000.0);   // e^-2000
//   p = netsize::scaled(p, 0.5);                                     // e^-2000 / 2
//   netsize::logOf(p);                                               // -2000 - log 2
//
// While a value stays within a double's normal range, every operation
// rounds exactly as the same operation on doubles: the mantissa is only ever
// moved by exact powers of two.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace netsize {

// ExtendedDouble{} is 0. Without member initialisers, an array of them
// for scratch space costs nothing to declare.
struct ExtendedDouble {
  // 0, or within [2^-256, 2^256): a sum or product of two such values stays
  // far inside a double's normal range before it is normalised again.
  double mantissa;
  std::int64_t exponent;  // the value is mantissa * 2^(512 exponent)
};

inline constexpr double kExtendedStep = 0x1p512;
inline constexpr double kExtendedStepDown = 0x1p-512;
inline constexpr double kExtendedHigh = 0x1p256;
inline constexpr double kExtendedLow = 0x1p-256;
// log(2^512).
inline constexpr double kLogExtendedStep = 512 * 0.69314718055994530942;

// The loops of normalized, out of line: the sums that call it are hot, and
// a mantissa seldom leaves its range.
[[gnu::noinline]] inline ExtendedDouble renormalized(double mantissa, std::int64_t exponent) {
  if (!(mantissa > 0) || !std::isfinite(mantissa)) return {mantissa, 0};
  while (mantissa >= kExtendedHigh) {
    mantissa *= kExtendedStepDown;
    ++exponent;
  }
  while (mantissa < kExtendedLow) {
    mantissa *= kExtendedStep;
    --exponent;
  }
  return {mantissa, exponent};
}

inline ExtendedDouble normalized(double mantissa, std::int64_t exponent) {
  if (mantissa >= kExtendedLow && mantissa < kExtendedHigh) [[likely]] return {mantissa, exponent};
  return renormalized(mantissa, exponent);
}

inline ExtendedDouble extendedOf(double value) { return normalized(value, 0); }

// a + b. A term below 2^-512 of the other is below the rounding of the sum.
inline ExtendedDouble plus(ExtendedDouble a, ExtendedDouble b) {
  if (a.mantissa == 0) return b;
  if (b.mantissa == 0) return a;
  if (a.exponent < b.exponent) std::swap(a, b);
  if (a.exponent == b.exponent) return normalized(a.mantissa + b.mantissa, a.exponent);
  if (a.exponent == b.exponent + 1) return normalized(a.mantissa + b.mantissa * kExtendedStepDown, a.exponent);
  return a;
}

inline ExtendedDouble times(ExtendedDouble a, ExtendedDouble b) {
  return normalized(a.mantissa * b.mantissa, a.exponent + b.exponent);
}

// a * factor, for any finite factor >= 0: where the product of the
// mantissa and the factor would leave the doubles' normal range, the
// factor is normalised first (an exact scaling, so the rounding is the
// same).
[[gnu::noinline]] inline ExtendedDouble scaledWidely(ExtendedDouble a, double factor) {
  if (a.mantissa == 0 || factor == 0) return {};
  return times(a, normalized(factor, 0));
}

inline ExtendedDouble scaled(ExtendedDouble a, double factor) {
  const double product = a.mantissa * factor;
  if (product >= kExtendedLow && product < kExtendedHigh) [[likely]] return {product, a.exponent};
  return scaledWidely(a, factor);
}

// a / divisor, for a finite divisor > 0 (rounded as the doubles' division,
// not as a product with the reciprocal).
inline ExtendedDouble divided(ExtendedDouble a, double divisor) {
  return normalized(a.mantissa / divisor, a.exponent);
}

// The double nearest a: 0 below the doubles' range, +infinity above it.
inline double toDouble(ExtendedDouble a) {
  if (a.mantissa == 0 || a.exponent == 0) return a.mantissa;
  if (a.exponent < -3) return 0;
  if (a.exponent > 3) return std::numeric_limits<double>::infinity();
  return std::ldexp(a.mantissa, static_cast<int>(512 * a.exponent));
}

// log a, -infinity for 0.
inline double logOf(ExtendedDouble a) {
  if (a.mantissa == 0) return -std::numeric_limits<double>::infinity();
  return std::log(a.mantissa) + static_cast<double>(a.exponent) * kLogExtendedStep;
}

// e^x, for x from -infinity up to a few hundred thousand.
inline ExtendedDouble extendedFromLog(double x) {
  if (x == -std::numeric_limits<double>::infinity()) return {};
  // Within the doubles' normal range, the exponential itself: a shifted
  // argument would add the rounding of the shift.
  if (x > -708 && x < 708) return normalized(std::exp(x), 0);
  const double steps = std::floor(x / kLogExtendedStep);
  return normalized(std::exp(x - steps * kLogExtendedStep), static_cast<std::int64_t>(steps));
}

}  // namespace netsize
