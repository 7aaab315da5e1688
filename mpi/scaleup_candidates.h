// A scale-up run's prior-sampler candidates shared between MPI ranks: rank
// r weighs the r-th of the ranks' contiguous shares of the candidates, and
// every rank gathers every log-likelihood in candidate order, so that every
// rank holds the table one process would have weighed and takes the same way
// through the rest of the run (rank 0 alone writes).
//
//   netsize::ScaleUpSampling sampling;
//   sampling.candidate_weigher = netsize::scaleUpCandidatesAcrossRanks;
#pragma once

#include <cstddef>
#include <vector>

#include "scaleup/scaleup_estimate.h"

namespace netsize {

// A ScaleUpCandidateWeigher (scaleup_estimate.h); false on every rank when
// any rank was cancelled.
bool scaleUpCandidatesAcrossRanks(std::size_t candidates, const ScaleUpRangeWeigher& weigh_range,
                                  std::vector<double>& log_l);

}  // namespace netsize
