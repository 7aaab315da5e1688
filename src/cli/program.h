// The whole program behind main: options, the run, and its outputs.
//
//   int main(int argc, char** argv) {
//     return netsize::runProgram({argv + 1, argv + argc});
//   }
//
// In order: the command line is checked, the run's memory is checked, the
// output files are reserved, the table is weighed, and only then is
// anything written, files first and standard output last, so a run that
// fails or is interrupted leaves nothing behind. Exit statuses: 0 done, 2
// the fatal stop, 64 input not accepted, 71 the system refused memory or a
// thread, 74 an output could not be written, 128 + the signal number when
// interrupted.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sampling/estimation.h"
#include "sampling/sampling_run.h"
#include "sampling/smc_sampler.h"
#include "scaleup/scaleup_estimate.h"
#include "system/exit_status.h"

namespace netsize {

// What the processes that share a run learn from each other at a meeting
// point: the worst status any of them brings, and whether all of them were
// asked for the same run.
struct Agreement {
  int status = 0;                // the largest status brought
  int status_rank = 0;           // the first process that brought it
  int first_other_rank = -1;     // the first process asked for another run, or -1
};

// This process weighs the whole table on its threads, continuing progress,
// stopped by a signal (weigherOnThisProcess with the interrupt flag).
TableWeigher localWeigher();

// This process's part of run_smc_islands: islands first to first + count -
// 1 on its threads, each particle with masses weighing 1 (the run then
// weighs every island by its evidence relative to the largest island's).
bool runSmcIslandsLocally(const EstimationConfig& config, SmcSettings settings, int first, int count,
                          std::vector<SmcIsland>& islands, ResultTable& table,
                          const std::function<void(std::int64_t)>& on_progress);

// Who weighs the table and who reports: one process, or one of many that
// share the run (MPI ranks, say).
struct RunTopology {
  // This process's place among them; the process of rank 0 writes the
  // messages, files and standard output.
  int rank = 0;
  // Every process brings its status and a digest of the run it was asked
  // for, and all leave with the same Agreement, so that all go on or all
  // stop together.
  std::function<Agreement(int status, std::uint64_t run_digest)> agree = [](int status, std::uint64_t) {
    return Agreement{status, 0, -1};
  };
  TableWeigher weigher = localWeigher();
  // Rank 0's bytes on every process, for standard input, which only rank
  // 0 is given under MPI; unset for a single process.
  std::function<std::string(const std::string& bytes)> share_from_rank_zero;
  // Who runs a scale-up run's SMC islands, and who weighs its prior
  // sampler's candidates; unset for a single process.
  ScaleUpIslandRunner scaleup_islands;
  ScaleUpCandidateWeigher scaleup_candidates;
};

int runProgram(const std::vector<std::string>& args, const RunTopology& topology = {});

}  // namespace netsize
