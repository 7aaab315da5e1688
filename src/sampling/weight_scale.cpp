/*
 * Decides from the largest weight whether a table has sunk too low for doubles and, if it has,
 * repeats the prior draws, weighs them as logarithms and exponentiates them relative to the
 * largest. The table is rewritten only in that case.
 */
#include "sampling/weight_scale.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "model/exact_weight.h"
#include "system/joining_threads.h"
#include "model/prior.h"
#include "engine/run_plan.h"

namespace netsize {
namespace {

constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

}  // namespace

bool weightsUnderflow(std::span<const double> weights) {
  double largest = 0;
  for (const double w : weights) largest = std::max(largest, w);
  // The test for a positive maximum comes first, so a table of zeros or an empty one counts as
  // underflowed.
  return !(largest > 0 && std::log(largest) >= kLogSmallestUnscaledWeight);
}

double weightsFromLogs(std::span<const double> log_weights, std::int64_t n_surveys, std::span<double> weights) {
  double largest = kMinusInfinity;
  for (const double l : log_weights) largest = std::max(largest, l);
  const double scale =
      largest == kMinusInfinity ? kMinusInfinity : largest - std::log(static_cast<double>(n_surveys));
  for (std::size_t j = 0; j < weights.size(); ++j) {
    // Log weights -1000 and -1001 with 100 surveys give weights 100 and about 36.8, and a scale
    // near -1004.6. The guard keeps -infinity less -infinity, a NaN, out of the weights.
    weights[j] = scale == kMinusInfinity ? 0 : static_cast<double>(n_surveys) * std::exp(log_weights[j] - largest);
  }
  return scale;
}

double rescaleUnderflowedExactWeights(const EstimationConfig& config, ResultTable& table, unsigned threads) {
  std::vector<double> weights(table.size());
  for (std::size_t j = 0; j < table.size(); ++j) weights[j] = table[j].w;
  if (!weightsUnderflow(weights)) return 0;

  // Entries of weight 0 kept no masses: their prior draws are repeated.
  std::vector<double> log_weight(table.size());
  std::vector<BinMasses> masses(table.size());
  constexpr std::size_t kEntriesPerTask = 1024;
  // The task count rounds up: 2500 entries make three tasks, the last covering 2048 to 2499. Each
  // task writes its own slots, so no lock is needed.
  forEachTaskOnThreads((table.size() + kEntriesPerTask - 1) / kEntriesPerTask, threads, [&](std::size_t task) {
    const std::size_t end = std::min(table.size(), (task + 1) * kEntriesPerTask);
    for (std::size_t j = task * kEntriesPerTask; j < end; ++j) {
      RandomSource r = entryRandomSource(config, static_cast<std::int64_t>(j));
      const Distribution d = drawPrior(config.prior, config.bins, r);
      masses[j] = binMassesOf(d);
      log_weight[j] = logExactWeight(d, config.survey, config.n_surveys);
    }
  });
  const double scale = weightsFromLogs(log_weight, config.n_surveys, weights);
  for (std::size_t j = 0; j < table.size(); ++j) {
    // A weight can still be 0 this far below the largest; its masses are then cleared too.
    table[j] = weights[j] > 0 ? IntProbsWeights{masses[j], weights[j]} : IntProbsWeights{};
  }
  return scale;
}

}  // namespace netsize
