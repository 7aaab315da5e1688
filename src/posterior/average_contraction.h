// How much the survey narrows the average number of people known, Σ N p,
// the one figure it pins down: 1 - its posterior variance / its prior
// variance, as a bin's contraction is for the bin's share.
//
//   run.people_known_contraction =
//       netsize::averageContraction(table, netsize::priorSummaryDraws(prior, bins, kPriorSummaryDraws), bins);
#pragma once

#include <span>

#include "model/int_prob.h"
#include "engine/result_table.h"

namespace netsize {

// The posterior variance is the table's weighted spread of each entry's
// average about their weighted mean; the prior's, the equal-weight spread
// of the prior draws' averages. NaN without a positive weight, or when the
// prior's variance is 0.
double averageContraction(std::span<const IntProbsWeights> table, std::span<const BinMasses> prior_draws,
                          const Bins& bins);

// The same from the posterior variance already summed (summarizePosterior's
// average_variance).
double averageContractionOf(double posterior_variance, std::span<const BinMasses> prior_draws, const Bins& bins);

}  // namespace netsize
