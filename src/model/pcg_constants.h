// The constants of the random source (PCG, 128-bit LCG state, DXSM output),
// as plain values: shared by the generator and by the survey kernels, which
// include no code from the rest of the program.
#pragma once

#include <cstdint>

namespace netsize {

// The generator's state and every product of it: __extension__ keeps
// -Wpedantic quiet about the compiler's 128-bit integers.
__extension__ typedef unsigned __int128 u128;

inline constexpr u128 kPcgMultiplier = (static_cast<u128>(0x2360ED051FC65DA4ULL) << 64) | 0x4385DF649FCCF645ULL;
inline constexpr u128 kPcgIncrement = (static_cast<u128>(0x5851F42D4C957F2DULL) << 64) | 0x14057B7EF767814FULL;
inline constexpr std::uint64_t kDxsmMultiplier = 0xDA942042E4DD58B5ULL;
// A uniform number is the low 53 bits of a draw times 2^-53.
inline constexpr std::uint64_t kUniformMask = (std::uint64_t{1} << 53) - 1;

// An affine map of the state, s -> s * mul + add (mod 2^128): k steps of the
// LCG compose into one such map, forward or back.
struct LcgStride {
  u128 mul;
  u128 add;
};

}  // namespace netsize
