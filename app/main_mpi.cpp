// The entry point of the MPI build: every rank runs the same program; rank 0
// reports. With one rank the run is the single-process run, checkpoints
// included.
#include <atomic>

#include "distributed_run.h"
#include "scaleup_candidates.h"
#include "scaleup_islands.h"
#include "stop_watchdog.h"
#include "sampling/memory_budget.h"
#include "cli/program.h"

int main(int argc, char** argv) {
  const netsize::MpiSession session(argc, argv);
  netsize::RunTopology topology;
  topology.rank = netsize::mpiRank();
  topology.agree = netsize::agreeAcrossRanks;
  if (netsize::mpiSize() > 1) {
    topology.weigher = netsize::mpiWeigher();
    topology.share_from_rank_zero = netsize::bytesFromRankZero;
    topology.scaleup_islands = netsize::scaleUpIslandsAcrossRanks;
    topology.scaleup_candidates = netsize::scaleUpCandidatesAcrossRanks;
  }
  // Static: the watchdog's thread may outlive main's frame.
  static std::atomic<bool> returned{false};
  netsize::keepAllocatorWithinAddressLimit();
  netsize::startStopWatchdog(returned, topology.rank);
  const int status = netsize::runProgram({argv + 1, argv + argc}, topology);
  returned.store(true);
  return status;
}
