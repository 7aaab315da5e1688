/*
 * Forwards each weighing to the plain simulation with the same survey count and random source. The
 * requested path is ignored and the best path is reported as scalar; the path names serve only as
 * text.
 */
#include "netsize/fast_engine.h"

#include "netsize/survey_model.h"

namespace netsize {

SimdPath bestSimdPath() { return SimdPath::scalar; }

std::string_view simdPathName(SimdPath path) {
  switch (path) {
    case SimdPath::automatic: return "automatic";
    case SimdPath::scalar: return "scalar";
    case SimdPath::avx2: return "avx2";
    case SimdPath::avx512: return "avx512";
  }
  return "unknown";
}

std::int64_t weighBySimulationFast(const Distribution& d, const Survey& survey, std::int64_t n_surveys,
                                   RandomSource& r, SimdPath /*path*/) {
  return weighBySimulation(d, survey, n_surveys, r);
}

}  // namespace netsize
