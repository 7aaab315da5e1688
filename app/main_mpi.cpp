// The entry point of the MPI build: every rank runs the same program; rank 0
// reports. With one rank the run is the single-process run, checkpoints
// included.
#include "distributed_run.h"
#include "netsize/program.h"

int main(int argc, char** argv) {
  const netsize::MpiSession session(argc, argv);
  netsize::RunTopology topology;
  topology.rank = netsize::mpiRank();
  topology.agree = netsize::agreeAcrossRanks;
  if (netsize::mpiSize() > 1) topology.weigher = netsize::mpiWeigher();
  return netsize::runProgram({argv + 1, argv + argc}, topology);
}
