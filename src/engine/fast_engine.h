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
#include <span>
#include <string>
#include <string_view>

#include "model/int_prob.h"
#include "model/random.h"
#include "model/survey.h"

namespace netsize {

namespace engine {
struct KernelInput;
}

// The survey kernels the engine can use; `automatic` takes the first one in
// kernelPaths() this processor runs. `portable` is plain C++ and runs
// anywhere; the others exist on x86-64 builds only.
enum class SimdPath { automatic, portable, avx2, avx512, avx512vbmi };

// One survey kernel: what it is called, what the processor must have for
// it, whether this one has it, and the kernel itself.
struct KernelPath {
  SimdPath path;
  std::string_view name;
  std::string_view needs;
  bool (*available)();
  std::int64_t (*count_accepted)(const engine::KernelInput&);
};

// Every kernel this build has, fastest first; the last is `portable`.
std::span<const KernelPath> kernelPaths();

// The first path this processor can run.
SimdPath bestSimdPath();
// Whether this processor can run the path (automatic and portable always can).
bool simdPathAvailable(SimdPath path);
std::string_view simdPathName(SimdPath path);

// The path named by the environment variable NETSIZE_SIMD. A null or empty
// value, or "automatic", is automatic; a name this build does not have, or
// a path this processor cannot run, gives a one-line error (and automatic).
struct SimdChoice {
  SimdPath path = SimdPath::automatic;
  std::string error;  // empty when the value is accepted
};
SimdChoice simdPathFromEnvironment(const char* value);

// The number of accepted surveys out of n_surveys, as the straightforward
// model counts them from r; r ends where the model leaves it. A path the
// processor cannot run falls back to the best one it can.
std::int64_t weighBySimulationFast(const Distribution& d, const Survey& survey, std::int64_t n_surveys,
                                   RandomSource& r, SimdPath path = SimdPath::automatic);

// What a survey kernel runs on for n_surveys surveys of the candidate from
// r, where the kernels weigh it (weighBySimulationFast decides): for timing
// the kernels themselves.
engine::KernelInput kernelInputOf(const Distribution& d, const Survey& survey, std::int64_t n_surveys,
                                  const RandomSource& r);

}  // namespace netsize
