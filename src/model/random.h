// The random source: PCG with a 128-bit LCG state and DXSM output.
//
//   netsize::RandomSource r = netsize::seededRandomSource(0, 1);
//   std::uint64_t word = netsize::nextUint64(r);  // 0x1d4f13a4c76e2658
//   double u = netsize::nextUniform(r);           // in [0, 1)
//   netsize::jumpAhead(r, 1'000'000);             // as if 10^6 draws were taken
//
// Every draw advances the state first and then outputs from the new state.
// Seeding places the two seed words into the state as they are.
#pragma once

#include <bit>
#include <cstdint>

#include "model/pcg_constants.h"

namespace netsize {

// __extension__ keeps -Wpedantic quiet about the compiler's 128-bit integers.
__extension__ typedef __int128 i128;

inline constexpr u128 makeU128(std::uint64_t hi, std::uint64_t lo) {
  return (static_cast<u128>(hi) << 64) | lo;
}

struct RandomSource {
  u128 state;
};

inline constexpr RandomSource seededRandomSource(std::uint64_t hi, std::uint64_t lo) {
  return RandomSource{makeU128(hi, lo)};
}

// The DXSM output function applied to one state.
inline constexpr std::uint64_t dxsmOutput(u128 state) {
  std::uint64_t x = static_cast<std::uint64_t>(state >> 64);
  const std::uint64_t lo = static_cast<std::uint64_t>(state);
  x ^= x >> 32;
  x *= kDxsmMultiplier;
  x ^= x >> 48;
  x *= lo | 1;
  return x;
}

inline constexpr std::uint64_t nextUint64(RandomSource& r) {
  r.state = r.state * kPcgMultiplier + kPcgIncrement;
  return dxsmOutput(r.state);
}

inline constexpr double kTwoToMinus53 = 0x1p-53;

// The 53-bit integer behind a uniform number: u = k * 2^-53 exactly.
inline constexpr std::uint64_t uniformBits(std::uint64_t draw) { return draw & kUniformMask; }

inline constexpr double nextUniform(RandomSource& r) {
  return static_cast<double>(uniformBits(nextUint64(r))) * kTwoToMinus53;
}

// The map that advances the state by k draws, in O(log k) (Brown, "Random
// Number Generation with Arbitrary Stride", 1994).
LcgStride lcgStride(u128 k);

inline constexpr u128 applyStride(const LcgStride& stride, u128 state) {
  return state * stride.mul + stride.add;
}

// Moves r forward by k draws, as if k numbers had been taken.
void jumpAhead(RandomSource& r, u128 k);

}  // namespace netsize
