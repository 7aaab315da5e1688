/*
 * Keeps a table's weights representable when the likelihoods behind them are too small for a
 * double. Both public functions work in logs: they find the largest log weight, let scaleFor
 * choose a log scale from it, store exp(log weight - scale) and return the scale, so a true log
 * weight is the stored weight's log plus the returned value. A return of 0 means the weights are
 * unscaled, and minus infinity means no log weight is finite.
 */
#include "netsize/weight_scale.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "netsize/exact_weight.h"
#include "netsize/joining_threads.h"
#include "netsize/prior.h"
#include "netsize/run_plan.h"

namespace netsize {
namespace {

constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

// The scale that lifts the largest of log weights to log n_surveys when it
// lies below the doubles' comfortable range, else 0.
double scaleFor(double largest_log_weight, std::int64_t n_surveys) {
  if (largest_log_weight == kMinusInfinity) return kMinusInfinity;
  if (largest_log_weight >= kLogSmallestUnscaledWeight) return 0;
  // Dividing by exp(scale) makes the largest weight n_surveys: with -900 and 1000 surveys the
  // scale is about -906.9, and exp(-900 + 906.9) is about 1000.
  return largest_log_weight - std::log(static_cast<double>(n_surveys));
}

}  // namespace

double rescaleUnderflowedExactWeights(const EstimationConfig& config, ResultTable& table, unsigned threads) {
  double largest = 0;
  for (const IntProbsWeights& e : table) largest = std::max(largest, e.w);
  if (largest > 0 && std::log(largest) >= kLogSmallestUnscaledWeight) return 0;

  // Entries of weight 0 kept no masses: their prior draws are repeated.
  std::vector<double> log_weight(table.size());
  std::vector<BinMasses> masses(table.size());
  constexpr std::size_t kEntriesPerTask = 1024;
  forEachTaskOnThreads((table.size() + kEntriesPerTask - 1) / kEntriesPerTask, threads, [&](std::size_t task) {
    const std::size_t end = std::min(table.size(), (task + 1) * kEntriesPerTask);
    for (std::size_t j = task * kEntriesPerTask; j < end; ++j) {
      // The generator depends on the configuration and the index j, not on the thread or task, and
      // each task writes only its own indices, so no lock is needed.
      RandomSource r = entryRandomSource(config, static_cast<std::int64_t>(j));
      const Distribution d = drawPrior(config.prior, config.bins, r);
      masses[j] = binMassesOf(d);
      log_weight[j] = logExactWeight(d, config.survey, config.n_surveys);
    }
  });
  const double largest_log = *std::max_element(log_weight.begin(), log_weight.end());
  const double scale = scaleFor(largest_log, config.n_surveys);
  if (scale == kMinusInfinity) return scale;
  for (std::size_t j = 0; j < table.size(); ++j) {
    const double w = std::exp(log_weight[j] - scale);
    // A weight that underflows even after scaling clears its masses too, which keeps weight 0
    // paired with empty masses.
    table[j] = w > 0 ? IntProbsWeights{masses[j], w} : IntProbsWeights{};
  }
  return scale;
}

double placeIslandWeights(std::span<const SmcIsland> islands, std::int64_t particles, std::int64_t n_surveys,
                          ResultTable& table) {
  double largest = kMinusInfinity;
  for (const SmcIsland& island : islands) largest = std::max(largest, island.log_evidence);
  const double log_surveys = std::log(static_cast<double>(n_surveys));
  const double scale = scaleFor(largest + log_surveys, n_surveys);
  const auto per_island = static_cast<std::size_t>(particles);
  for (std::size_t m = 0; m < islands.size(); ++m) {
    // Unscaled, the product the table has always had: the surveys times
    // the island's evidence.
    const double w = scale == 0 ? static_cast<double>(n_surveys) * std::exp(islands[m].log_evidence)
                                : std::exp(islands[m].log_evidence + log_surveys - scale);
    for (std::size_t i = m * per_island; i < (m + 1) * per_island && i < table.size(); ++i) {
      // With a scale of minus infinity w is NaN (minus infinity less itself), so the test on scale
      // must keep it out of the table.
      table[i].w = table[i].IntProbs == BinMasses{} || scale == kMinusInfinity ? 0 : w;
    }
  }
  return scale;
}

}  // namespace netsize
