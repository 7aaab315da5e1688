/*
 * Turns per-island sums into an error for the pooled mean and an effective number of islands.
 * islandsRatioError computes two estimates in two passes over the same islands, keeps the larger
 * and widens it by islandsErrorScale, which rests on studentT975.
 */
#include "posterior/island_errors.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace netsize {

double studentT975(double dof) {
  // The halfway cuts pick the exact values for 1 and 2, where the expansion below is poorest.
  if (dof < 1.5) return 12.706204736174705;
  if (dof < 2.5) return 4.302652729749464;
  constexpr double z = kNormal975;
  const double z3 = z * z * z;
  const double z5 = z3 * z * z;
  const double z7 = z5 * z * z;
  const double z9 = z7 * z * z;
  const double g1 = (z3 + z) / 4;
  const double g2 = (5 * z5 + 16 * z3 + 3 * z) / 96;
  const double g3 = (3 * z7 + 19 * z5 + 17 * z3 - 15 * z) / 384;
  const double g4 = (79 * z9 + 776 * z7 + 1482 * z5 - 1920 * z3 - 945 * z) / 92160;
  return z + g1 / dof + g2 / (dof * dof) + g3 / (dof * dof * dof) + g4 / (dof * dof * dof * dof);
}

double islandsErrorScale(std::size_t islands) {
  if (islands < 2) return std::numeric_limits<double>::quiet_NaN();
  // Two islands leave one degree of freedom, so the factor is 12.706 / 1.960, about 6.48.
  return studentT975(static_cast<double>(islands - 1)) / kNormal975;
}

double islandsRatioError(std::span<const double> weighted_sums, std::span<const double> weight_sums, double mean) {
  double total_weight = 0;
  double squared_residuals = 0;
  double island_mean_sum = 0;
  std::size_t count = 0;
  for (std::size_t m = 0; m < weight_sums.size(); ++m) {
    // Islands without weight would divide by zero below; the second pass must skip the same ones,
    // as count covers only these.
    if (!(weight_sums[m] > 0)) continue;
    total_weight += weight_sums[m];
    const double residual = weighted_sums[m] - mean * weight_sums[m];
    squared_residuals += residual * residual;
    island_mean_sum += weighted_sums[m] / weight_sums[m];
    ++count;
  }
  if (count < 2) return std::numeric_limits<double>::quiet_NaN();
  const auto c = static_cast<double>(count);
  const double delta_method = std::sqrt(c / (c - 1) * squared_residuals) / total_weight;
  const double island_mean = island_mean_sum / c;
  double squared_deviations = 0;
  for (std::size_t m = 0; m < weight_sums.size(); ++m) {
    if (!(weight_sums[m] > 0)) continue;
    const double deviation = weighted_sums[m] / weight_sums[m] - island_mean;
    squared_deviations += deviation * deviation;
  }
  // Dividing by c - 1 gives the variance of the island means, and by c that of their average.
  const double spread = std::sqrt(squared_deviations / (c - 1) / c);
  return islandsErrorScale(count) * std::max(delta_method, spread);
}

double effectiveIslands(std::span<const double> weight_sums) {
  double largest = 0;
  for (double w : weight_sums) largest = std::max(largest, w);
  if (!(largest > 0)) return 0;
  // Relative to the largest, so that tiny weights do not underflow squared.
  double sum = 0;
  double squares = 0;
  for (double w : weight_sums) {
    if (!(w > 0)) continue;
    sum += w / largest;
    squares += (w / largest) * (w / largest);
  }
  // The scaling cancels out: weights 3 and 1 give (4/3)^2 / (10/9) = 1.6.
  return sum * sum / squares;
}

}  // namespace netsize
