// Monte Carlo errors from the spread between independent islands (or any
// independent batches) of a sampler, each island's entries correlated.
//
//   double e = netsize::islandsRatioError(weighted_sums, weight_sums, mean);
//   double n = netsize::effectiveIslands(weight_sums);  // M when even
//
// An island m contributes the sums A_m of w x and W_m of w over its
// entries; the pooled estimate is sum A_m / sum W_m. Its delta-method
// error sqrt(M / (M - 1) sum (A_m - mean W_m)^2) / sum W_m shrinks to 0
// when one island's W_m outweighs the rest, although the islands' own
// estimates A_m / W_m may still be far apart: the error taken is never
// below the islands' unweighted spread sd(A_m / W_m) / sqrt(M). Either is
// estimated from M islands only, so it is scaled by t_{M-1} / z, the 97.5%
// quantiles of Student's t with M - 1 degrees of freedom and of the
// normal, so that +-1.96 errors cover 95% as they would for a known error.
#pragma once

#include <cstddef>
#include <span>

namespace netsize {

// The standard normal's 97.5% quantile, z.
inline constexpr double kNormal975 = 1.959963984540054;

// The 97.5% quantile of Student's t with `dof` degrees of freedom (at
// least 1): exact for 1 and 2, from the Cornish-Fisher expansion in 1/dof
// beyond (within 0.2% at 3 degrees, within 1e-5 from 10).
double studentT975(double dof);

// t_{M-1} / z at 97.5% for M islands with a weight; NaN below 2.
double islandsErrorScale(std::size_t islands);

// The error of sum A_m / sum W_m (mean) as above, over the islands with a
// positive W_m; NaN with fewer than two of them.
double islandsRatioError(std::span<const double> weighted_sums, std::span<const double> weight_sums, double mean);

// (sum W_m)^2 / sum W_m^2: how many islands of equal weight the pooled
// estimate is worth (M when every island weighs the same, near 1 when one
// carries the evidence); 0 without weight.
double effectiveIslands(std::span<const double> weight_sums);

// Below this share of the islands their effective number says that a few
// islands carry the evidence: their spread then says little about the
// error, and no target error counts as reached.
inline constexpr double kLeastEffectiveIslandShare = 0.5;

}  // namespace netsize
