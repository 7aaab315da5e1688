#include "sampling/sampling_rounds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "posterior/island_errors.h"
#include "sampling/memory_budget.h"
#include "posterior/posterior.h"
#include "posterior/posterior_summary.h"
#include "sampling/run_figures.h"

namespace netsize {

bool runSmcIslands(const EstimationConfig& config, SmcSettings settings, int first, int count,
                   std::vector<SmcIsland>& islands, ResultTable& table,
                   const std::function<void(std::int64_t)>& on_progress, const std::atomic<bool>* cancel) {
  const unsigned threads = threadsOf(config);
  // Islands go in calls of about eight per thread or more, the fewest that
  // still report progress: a call waits for its slowest island, and fewer
  // calls leave fewer threads idle at their ends.
  const int calls = std::max(1, static_cast<int>(count / (8 * static_cast<std::int64_t>(std::max(1u, threads)))));
  const int per_call = std::max(1, (count + calls - 1) / calls);
  std::int64_t done_particles = 0;
  for (int done = 0; done < count; done += per_call) {
    settings.islands = std::min(per_call, count - done);
    SmcResult part = runSmcSampler(config, settings, first + done, threads, cancel);
    if (!part.complete || (cancel != nullptr && cancel->load())) return false;
    // Each particle weighs 1 here; weighIslandsByEvidence gives the whole
    // table its islands' relative evidence once every island is in.
    for (std::size_t m = 0; m < part.islands.size(); ++m) {
      const double w = 1;
      for (std::int64_t i = 0; i < settings.particles; ++i) {
        IntProbsWeights entry = part.table[m * static_cast<std::size_t>(settings.particles) + static_cast<std::size_t>(i)];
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

void weighIslandsByEvidence(ResultTable& table, std::span<const SmcIsland> islands, std::int64_t particles) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  double largest = -kInfinity;
  for (const SmcIsland& island : islands) largest = std::max(largest, island.log_evidence);
  const auto n = static_cast<std::size_t>(particles);
  for (std::size_t m = 0; m < islands.size(); ++m) {
    const double w = largest > -kInfinity ? std::exp(islands[m].log_evidence - largest) : 0;
    for (std::size_t i = m * n; i < (m + 1) * n; ++i) table[i].w = table[i].IntProbs == BinMasses{} ? 0 : w;
  }
}

std::string unevenIslandsMessage(std::span<const SmcIsland> islands, std::int64_t particles) {
  const IslandsEvidence evidence = islandsLogEvidence(islands);
  const auto count = static_cast<double>(islands.size());
  if (islands.size() < 2 || evidence.effective_islands >= kLeastEffectiveIslandShare * count) return {};
  // Islands grow past kSmcParticlesPerIsland only once there are the most
  // islands: four times the particles per island, in that many islands.
  const std::int64_t larger = 4 * std::max(particles, kSmcParticlesPerIsland) * kSmcMostIslands;
  char text[500];
  std::snprintf(text, sizeof text,
                "the islands' evidence is uneven: %zu islands are worth %.1f of equal evidence (fewer than %.0f%%), "
                "so their spread understates the Monte Carlo error; larger islands would help (--candidates %lld "
                "makes %lld islands of %lld particles)",
                islands.size(), evidence.effective_islands, 100 * kLeastEffectiveIslandShare,
                static_cast<long long>(larger), static_cast<long long>(kSmcMostIslands),
                static_cast<long long>(larger / kSmcMostIslands));
  return text;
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

std::string targetMissedNote(int exit_status) {
  return "netsize: the results are the best so far, not what --target-error asked for (status " +
         std::to_string(exit_status) + ")\n";
}

NextRound nextRoundCandidates(const ProgramOptions& round, const ResultTable& table) {
  const EstimationConfig& config = round.config;
  // No positive weight: no error to reach; the caller says why.
  if (!hasPositiveWeight(table)) return {};
  const double target = *round.target_error;
  const std::vector<double> shares = posteriorShares(table, config.bins.count);
  const double error = largestMeanError(meanShareErrors(table, shares, config.bins.count));
  if (error <= target) return {0, reachedLine(target, config.candidates, "candidates", error)};
  // The next round as large as the target asks, or as memory holds.
  const std::int64_t wanted = candidatesForTarget(config.candidates, error, target, round.max_candidates);
  const std::int64_t next = std::min(wanted, mostCandidatesInMemory(round, usableMemoryBytes(threadsOf(config))));
  const bool at_limit = config.candidates >= round.max_candidates;
  if (at_limit || next <= config.candidates) {
    return {0,
            notReachedLine(target, error, config.candidates, "candidates",
                           at_limit ? "the --max-candidates limit" : "the most this machine's memory holds"),
            true};
  }
  return {next, {}};
}

NextRound nextSmcIslands(const ProgramOptions& options, const ResultTable& table, std::span<const SmcIsland> islands,
                         const SmcSettings& settings, int planned) {
  const EstimationConfig& config = options.config;
  // No positive weight: no error to reach; the caller says why.
  if (!hasPositiveWeight(table)) return {};
  const std::vector<double> shares = posteriorShares(table, config.bins.count);
  std::vector<std::int64_t> starts;
  for (std::size_t m = 0; m < islands.size(); ++m) starts.push_back(static_cast<std::int64_t>(m) * settings.particles);
  const double error = largestMeanError(meanShareErrors(table, shares, config.bins.count, starts));
  const double target = *options.target_error;
  const std::int64_t limit_islands = std::max<std::int64_t>(planned, options.max_candidates / settings.particles);
  const auto particles = static_cast<std::int64_t>(table.size());
  if (const std::string uneven = unevenIslandsMessage(islands, settings.particles); !uneven.empty()) {
    return {0, "netsize: --target-error " + formatShortestDouble(target) + " not reached: " + uneven + "\n", true};
  }
  if (error <= target) return {0, reachedLine(target, particles, "particles", error)};
  if (planned >= limit_islands) {
    return {0, notReachedLine(target, error, particles, "particles", "the --max-candidates limit"), true};
  }
  // Islands add to those run, so a round need not double the last: the
  // islands the errors call for, with a tenth more, at least a quarter more
  // than now and at most twice as many, since an error from few islands is
  // itself rough and the largest of the bins' errors overstates it.
  const double ratio = error / target;
  const double wanted = std::clamp(static_cast<double>(planned) * ratio * ratio * 1.1, 1.25 * planned + 1,
                                   2.0 * planned + 1);
  const std::int64_t next = wanted >= static_cast<double>(limit_islands) ? limit_islands : static_cast<std::int64_t>(wanted);
  return {std::min<std::int64_t>(next, std::numeric_limits<int>::max() / 2), {}};
}

}  // namespace netsize
