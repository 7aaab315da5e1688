// The fast exact engine: weighs a candidate with the same result as the
// straightforward model and leaves the random source in the same place.
//
//   netsize::RandomSource r = ...;            // just after the prior draw
//   std::int64_t w = netsize::weighBySimulationFast(d, survey, 10'000, r);
//
// Its speed comes from three facts about the model. A survey's persons only
// ever need the bins' match thresholds, which are fixed per bin. A survey
// that can no longer be accepted needs no more draws: the stream's position
// after it is known, because every survey takes exactly 2 * persons draws.
// And with every survey's start known, independent surveys run side by side
// in SIMD lanes.
#pragma once

#include <cstdint>
#include <string_view>

#include "netsize/int_prob.h"
#include "netsize/random.h"
#include "netsize/survey.h"

namespace netsize {

// The instruction sets the engine can use; `automatic` takes the widest one
// this processor runs. avx512vbmi adds the byte permutes of AVX-512 VBMI.
enum class SimdPath { automatic, scalar, avx2, avx512, avx512vbmi };

// The widest path this processor can run.
SimdPath bestSimdPath();
// Whether this processor can run the path (automatic and scalar always can).
bool simdPathAvailable(SimdPath path);
std::string_view simdPathName(SimdPath path);

// The number of accepted surveys out of n_surveys, as the straightforward
// model counts them from r; r ends where the model leaves it. A path the
// processor cannot run falls back to the best one it can.
std::int64_t weighBySimulationFast(const Distribution& d, const Survey& survey, std::int64_t n_surveys,
                                   RandomSource& r, SimdPath path = SimdPath::automatic);

}  // namespace netsize
