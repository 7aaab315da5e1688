/*
 * Grows a sampling run in rounds until its largest Monte Carlo error meets a target. One part runs
 * SMC islands in batches and appends them to a table; the others measure that table's error and
 * choose the next round's size, either in candidates or in islands. A next size of 0 ends the
 * rounds and comes with the line that tells the user why. Errors are compared with the target in
 * percentage points, while the shares themselves are fractions.
 */
#include "netsize/sampling_rounds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "netsize/memory_budget.h"
#include "netsize/posterior.h"
#include "netsize/posterior_summary.h"

namespace netsize {

// Appends islands first to first + count - 1 to both outputs, a batch at a time. On cancellation
// it returns false: the interrupted batch adds nothing, but batches finished earlier stay in the
// table and the island list, which remain in step with each other.
bool runSmcIslands(const EstimationConfig& config, SmcSettings settings, int first, int count,
                   std::vector<SmcIsland>& islands, ResultTable& table,
                   const std::function<void(std::int64_t)>& on_progress, const std::atomic<bool>* cancel) {
  const unsigned threads = threadsOf(config);
  // Two islands per thread in a batch: with 4 threads, 20 islands run as 8, 8 and 4. Progress is
  // reported between batches.
  const int per_call = static_cast<int>(std::max(1u, 2 * threads));
  std::int64_t done_particles = 0;
  for (int done = 0; done < count; done += per_call) {
    settings.islands = std::min(per_call, count - done);
    SmcResult part = runSmcSampler(config, settings, first + done, threads, cancel);
    if (!part.complete || (cancel != nullptr && cancel->load())) return false;
    // Each particle carries its island's evidence times the surveys, so
    // that the table's weights pool the islands by their evidence and its
    // mean weight over the surveys is the evidence, as a table of exact
    // weights has it.
    for (std::size_t m = 0; m < part.islands.size(); ++m) {
      // One weight serves the whole island, since its particles count equally; islands differ by
      // their evidence alone.
      const double w = static_cast<double>(config.n_surveys) * std::exp(part.islands[m].log_evidence);
      for (std::int64_t i = 0; i < settings.particles; ++i) {
        IntProbsWeights entry = part.table[m * static_cast<std::size_t>(settings.particles) + static_cast<std::size_t>(i)];
        // A particle without masses gets weight 0 but keeps its row, so that island m still starts
        // at m * particles, as nextSmcIslands assumes.
        entry.w = entry.IntProbs == BinMasses{} ? 0 : w;
        table.push_back(entry);
      }
    }
    islands.insert(islands.end(), part.islands.begin(), part.islands.end());
    done_particles += settings.islands * settings.particles;
    if (on_progress) on_progress(done_particles);
  }
  return true;
}

double largestMeanError(const std::vector<double>& errors) {
  double largest = 0;
  for (const double e : errors) largest = std::max(largest, e * 100);
  return largest;
}

std::int64_t candidatesForTarget(std::int64_t candidates, double error, double target, std::int64_t limit) {
  const double ratio = error / target;
  const double wanted = static_cast<double>(candidates) * ratio * ratio * 1.1;
  const double at_least = 2 * static_cast<double>(candidates);
  const double next = std::max(wanted, at_least);
  // Compared as doubles before the cast, so a huge wish becomes the limit instead of overflowing
  // the integer.
  return next >= static_cast<double>(limit) ? limit : static_cast<std::int64_t>(next);
}

namespace {

// As printf's "%.3g" writes it.
std::string threeDigits(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", value);
  return text;
}

std::string reachedLine(double target, std::int64_t drawn, const char* unit, double error) {
  return "netsize: --target-error " + formatShortestDouble(target) + " reached with " + std::to_string(drawn) + " " +
         unit + " (largest Monte Carlo error " + threeDigits(error) + " points)\n";
}

std::string notReachedLine(double target, double error, std::int64_t drawn, const char* unit, const char* why) {
  return "netsize: --target-error " + formatShortestDouble(target) + " not reached: the largest bin's Monte Carlo " +
         "error is " + threeDigits(error) + " points with " + std::to_string(drawn) + " " + unit + ", " + why +
         "\n";
}

}  // namespace

NextRound nextRoundCandidates(const ProgramOptions& round, const ResultTable& table) {
  const EstimationConfig& config = round.config;
  const double target = *round.target_error;
  const std::vector<double> shares = posteriorShares(table, config.bins.count);
  const double error = largestMeanError(meanShareErrors(table, shares, config.bins.count));
  // Tested before the limits, so a run that meets its target on its last permitted round still
  // reports success.
  if (error <= target) return {0, reachedLine(target, config.candidates, "candidates", error)};
  ProgramOptions bigger = round;
  // The whole set of options is copied with the larger count, so the memory check judges the next
  // round and not the one just done.
  bigger.config.candidates = candidatesForTarget(config.candidates, error, target, round.max_candidates);
  const bool fits = checkRunFitsInMemory(bigger, usableMemoryBytes(threadsOf(config))).empty();
  if (config.candidates >= round.max_candidates || !fits) {
    return {0, notReachedLine(target, error, config.candidates, "candidates",
                              fits ? "the --max-candidates limit" : "the most this machine's memory holds")};
  }
  return {bigger.config.candidates, {}};
}

NextRound nextSmcIslands(const ProgramOptions& options, const ResultTable& table, std::size_t islands,
                         const SmcSettings& settings, int planned) {
  const EstimationConfig& config = options.config;
  const std::vector<double> shares = posteriorShares(table, config.bins.count);
  std::vector<std::int64_t> starts;
  // Particles of one island are not independent, so the error is taken with the islands as blocks,
  // each starting at a multiple of the particle count.
  for (std::size_t m = 0; m < islands; ++m) starts.push_back(static_cast<std::int64_t>(m) * settings.particles);
  const double error = largestMeanError(meanShareErrors(table, shares, config.bins.count, starts));
  const double target = *options.target_error;
  // The candidate limit is turned into whole islands: 100000 candidates at 500 particles allow
  // 200. It is never below the islands already planned, so a smaller limit stops the run.
  const std::int64_t limit_islands = std::max<std::int64_t>(planned, options.max_candidates / settings.particles);
  const auto particles = static_cast<std::int64_t>(table.size());
  if (error <= target) return {0, reachedLine(target, particles, "particles", error)};
  if (planned >= limit_islands) {
    return {0, notReachedLine(target, error, particles, "particles", "the --max-candidates limit")};
  }
  // The result is the new total of islands, not the number to add, and is capped so that it fits
  // an int.
  return {std::min<std::int64_t>(candidatesForTarget(planned, error, target, limit_islands),
                                 std::numeric_limits<int>::max() / 2),
          {}};
}

}  // namespace netsize
