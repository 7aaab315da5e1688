// How a run samples in rounds: SMC islands run a few calls at a time, and
// rounds of candidates or islands drawn until the Monte Carlo error
// reaches --target-error. The command line and the library both decide
// here, so that the same settings take the same rounds.
//
//   netsize::NextRound r = netsize::nextRoundCandidates(options, table);
//   if (!r.message.empty()) ... tell the user ...;
//   if (r.next == 0) ... done ...; else options.config.candidates = r.next;
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "netsize/result_table.h"
#include "netsize/run_settings.h"
#include "netsize/smc_sampler.h"

namespace netsize {

// Runs SMC islands first to first + count - 1 on this process's threads, a
// few per call of the sampler, and appends their particles to the table
// and their figures to the islands, with the particles done so far
// reported after every call. Each particle is weighed n_surveys times its
// island's evidence (so the table's mean weight over the surveys is the
// evidence, as with exact weights). False when cancel is set.
bool runSmcIslands(const EstimationConfig& config, SmcSettings settings, int first, int count,
                   std::vector<SmcIsland>& islands, ResultTable& table,
                   const std::function<void(std::int64_t)>& on_progress, const std::atomic<bool>* cancel);

// The largest Monte Carlo standard error of a bin's mean share, in
// percentage points.
double largestMeanError(const std::vector<double>& errors);

// The candidates the next round towards a target error draws: the errors
// shrink as one over the root of the candidates, so the last round's error
// says how many reach the target, with a tenth more for the estimate's own
// noise, and at least twice as many as before; at most limit.
std::int64_t candidatesForTarget(std::int64_t candidates, double error, double target, std::int64_t limit);

// What follows a round towards a target error: the size of the next round,
// or 0 when the run is done, and the line standard error is told (the
// target reached, or what stopped short of it), empty when there is none.
struct NextRound {
  std::int64_t next = 0;
  std::string message;
};

// After a round of round.config.candidates candidates from the prior: the
// candidates of the next, or 0 when the target is met, or the limit or
// memory stops the run.
NextRound nextRoundCandidates(const ProgramOptions& round, const ResultTable& table);

// After `planned` SMC islands of settings.particles each in the table: the
// islands the run should have in all, or 0 when the target is met or the
// limit stops the run.
NextRound nextSmcIslands(const ProgramOptions& options, const ResultTable& table, std::size_t islands,
                         const SmcSettings& settings, int planned);

}  // namespace netsize
