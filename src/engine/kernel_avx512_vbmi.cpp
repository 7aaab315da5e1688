// The AVX-512 survey kernel where the processor also has VBMI, whose byte
// permutes look up a bin draw's bin from its top bits; called only where
// the processor has them.
//
// Built with other instruction-set flags than the rest of the program (see
// src/CMakeLists.txt): it includes only the intrinsics, headers of types and
// constants, kernel_input.h and the engine's .inc files (checked by
// tests/kernel_includes.cmake), and everything it defines but the kernel's
// entry point stays in the unnamed namespace, so none of its code can stand
// in for code the rest of the program runs.
#include <immintrin.h>

#include <cstdint>

#include "kernel_input.h"

#include "lane_kernel.inc"

#include "avx512_lanes.inc"

namespace {

// A bin draw's 53 bits fall into one of 128 cells by their top 7 bits. For
// each cell, a byte table holds the number of running totals below the
// cell; when at most one total lies inside it, one comparison with the
// total above finishes the count. That replaces three comparisons and two
// 64-bit lookups with one of each.
constexpr int kCellShift = 53 - 7;
constexpr int kNumCells = 128;
constexpr std::uint64_t kCellSize = std::uint64_t{1} << kCellShift;

// Whether no cell holds two running totals that draws in it can fall on
// either side of: a draw in cell c can exceed a total t or not only when
// c * size <= t < (c + 1) * size - 1. About nine in ten candidates
// from the prior pass.
bool eachCellSplitsAtMostOnce(const std::uint64_t* at_most) {
  int splits[kNumCells] = {};
  for (int j = 0; j < 7; ++j) {
    const std::uint64_t cell = at_most[j] >> kCellShift;
    if (cell < kNumCells && at_most[j] != (cell + 1) * kCellSize - 1 && ++splits[cell] > 1) return false;
  }
  return true;
}

struct CellBins {
  __m512i below_low, below_high;  // the 128-byte table, in two halves
  __m512i at_most;                // the seven totals, and one no draw exceeds

  static CellBins of(const std::uint64_t* t) {
    alignas(64) std::uint8_t below[kNumCells];
    for (int cell = 0; cell < kNumCells; ++cell) {
      const std::uint64_t start = static_cast<std::uint64_t>(cell) * kCellSize;
      int n = 0;
      for (int j = 0; j < 7; ++j) n += t[j] < start ? 1 : 0;
      below[cell] = static_cast<std::uint8_t>(n);
    }
    alignas(64) std::uint64_t at_most[8];
    for (int j = 0; j < 7; ++j) at_most[j] = t[j];
    at_most[7] = std::uint64_t{1} << 62;  // above every draw, for the signed compare
    return {_mm512_load_si512(below), _mm512_load_si512(below + 64), _mm512_load_si512(at_most)};
  }
  // A lane's cell is below 128, so only its low byte is not 0; the other
  // bytes look up cell 0, below which lies no total, and the lane's result
  // is the count itself.
  __m512i binIndex(__m512i k) const {
    const __m512i below_cell = _mm512_permutex2var_epi8(below_low, _mm512_srli_epi64(k, kCellShift), below_high);
    const __mmask8 above = _mm512_cmpgt_epi64_mask(k, _mm512_permutexvar_epi64(below_cell, at_most));
    return _mm512_mask_add_epi64(below_cell, above, below_cell, _mm512_set1_epi64(1));
  }
};

}  // namespace

namespace netsize::engine {

std::int64_t countAcceptedSurveysAvx512Vbmi(const KernelInput& in) {
  if (eachCellSplitsAtMostOnce(in.bin_at_most)) return countAcceptedSurveys<PairedLanes<Avx512Lanes<CellBins>>>(in);
  return countAcceptedSurveys<PairedLanes<Avx512Lanes<SearchedBins>>>(in);
}

}  // namespace netsize::engine
