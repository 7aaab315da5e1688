// The survey kernel on two groups of eight 64-bit AVX-512 lanes, called
// only where the processor has AVX-512.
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

namespace netsize::engine {

// Two groups measured faster than one (their work overlaps better and one
// check serves sixteen lanes); AVX2 and the portable lane gain nothing from it.
// Two more surveys on plain 64-bit words in the same loop, to use the idle
// integer units, took about 5% fewer cycles on an otherwise idle machine
// but about 10% more with every core busy, so the lanes stay vector only.
std::int64_t countAcceptedSurveysAvx512(const KernelInput& in) {
  return countAcceptedSurveys<PairedLanes<Avx512Lanes<SearchedBins>>>(in);
}

}  // namespace netsize::engine
