// A scale-up run's SMC islands shared between MPI ranks: rank r runs the
// r-th of the ranks' contiguous shares of the islands on the run's plan,
// and every rank gathers all of them in island order, so that every rank
// holds the result one process would have made and takes the same way
// through the rest of the run (rank 0 alone writes).
//
//   netsize::RunTopology topology;
//   topology.scaleup_islands = netsize::scaleUpIslandsAcrossRanks;
#pragma once

#include <atomic>
#include <cstdint>

#include "sampling/smc_sampler.h"

namespace netsize {

// A ScaleUpIslandRunner (scaleup_estimate.h); false on every rank when any
// rank was cancelled.
bool scaleUpIslandsAcrossRanks(const SmcTarget& target, std::uint64_t seed, const SmcSettings& settings,
                               unsigned threads, const std::atomic<bool>* cancel, SmcResult& result);

}  // namespace netsize
