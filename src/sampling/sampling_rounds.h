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
#include <span>
#include <string>
#include <vector>

#include "engine/result_table.h"
#include "engine/run_settings.h"
#include "sampling/smc_sampler.h"

namespace netsize {

// Runs SMC islands first to first + count - 1 on this process's threads, a
// few per call of the sampler, and appends their particles to the table
// and their figures to the islands, with the particles done so far
// reported after every call. Each particle with masses weighs 1 here
// (weighIslandsByEvidence weighs the table once its islands are in). False
// when cancel is set.
bool runSmcIslands(const EstimationConfig& config, SmcSettings settings, int first, int count,
                   std::vector<SmcIsland>& islands, ResultTable& table,
                   const std::function<void(std::int64_t)>& on_progress, const std::atomic<bool>* cancel);

// Gives each particle its island's evidence relative to the largest
// island's, exp(log Z_m - max log Z), so that the table pools the islands
// by their evidence however small it is (an evidence of 1e-400 is 0 as a
// double, its ratio to another's is not); the largest is carried in the
// islands' log evidence. Particles without masses keep weight 0.
void weighIslandsByEvidence(ResultTable& table, std::span<const SmcIsland> islands, std::int64_t particles);

// When a few islands carry the evidence (their effective number below
// kLeastEffectiveIslandShare of them), a message that says so and names
// the --candidates that would make the islands four times larger; their
// spread then says little about the error. Empty otherwise.
std::string unevenIslandsMessage(std::span<const SmcIsland> islands, std::int64_t particles);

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
  bool target_missed = false;  // the run stops short of its target error
};

// After a round of round.config.candidates candidates from the prior: the
// candidates of the next, or 0 when the target is met, or the limit or
// memory stops the run, or (with no message) no candidate has a positive
// weight, which is no result at all.
NextRound nextRoundCandidates(const ProgramOptions& round, const ResultTable& table);

// The line that closes a run whose target error was missed, once its
// results are written: they are the best so far, and the status is
// exit_status.
std::string targetMissedNote(int exit_status);

// After `planned` SMC islands of settings.particles each in the table
// (weighed by weighIslandsByEvidence): the islands the run should have in
// all, or 0 when the target is met, the limit stops the run, the
// islands are uneven (then no target counts as reached), or (with no
// message) no island has evidence.
NextRound nextSmcIslands(const ProgramOptions& options, const ResultTable& table, std::span<const SmcIsland> islands,
                         const SmcSettings& settings, int planned);

}  // namespace netsize
