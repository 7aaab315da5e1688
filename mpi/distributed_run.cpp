#include "distributed_run.h"

#include <mpi.h>

#include <vector>

namespace netsize {
namespace {

// An entry on the wire: index, weight and the eight masses, as doubles
// (every index below 2^53 is exact).
constexpr int kValuesPerEntry = 2 + kNumBins;

}  // namespace

MpiSession::MpiSession(int& argc, char**& argv) { MPI_Init(&argc, &argv); }

MpiSession::~MpiSession() { MPI_Finalize(); }

int mpiRank() {
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  return rank;
}

int mpiSize() {
  int size = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  return size;
}

int agreeOnStatus(int status) {
  MPI_Bcast(&status, 1, MPI_INT, 0, MPI_COMM_WORLD);
  return status;
}

EntryRange rankShare(std::int64_t n_dists, int rank, int ranks) {
  return EntryRange{n_dists * rank / ranks, n_dists * (rank + 1) / ranks};
}

bool weighTableAcrossRanks(const EstimationConfig& config, ResultTable& table, const RunControl& control) {
  const int rank = mpiRank();
  const int ranks = mpiSize();
  const EntryRange share = rankShare(config.n_dists, rank, ranks);
  // Progress is this rank's, scaled to the whole table: the ranks move at
  // about the same pace.
  RunControl scaled = control;
  if (control.on_tick && share.end > share.begin) {
    scaled.on_tick = [&](std::int64_t done) {
      control.on_tick(static_cast<std::int64_t>(static_cast<double>(done) * static_cast<double>(config.n_dists) /
                                                static_cast<double>(share.end - share.begin)));
    };
  }
  const bool complete = weighEntries(config, share.begin, share.end, table, scaled);

  // Every rank learns whether all completed, so none waits on a gather
  // that a cancelled rank will never join.
  int all_complete = complete ? 1 : 0;
  MPI_Allreduce(MPI_IN_PLACE, &all_complete, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  if (all_complete == 0) return false;

  std::vector<double> mine;
  for (std::int64_t j = share.begin; j < share.end; ++j) {
    const IntProbsWeights& e = table[static_cast<std::size_t>(j)];
    if (e.w == 0) continue;
    mine.push_back(static_cast<double>(j));
    mine.push_back(e.w);
    for (const IntProb& ip : e.IntProbs) mine.push_back(ip.p);
  }
  const int my_count = static_cast<int>(mine.size());
  std::vector<int> counts(rank == 0 ? static_cast<std::size_t>(ranks) : 0);
  MPI_Gather(&my_count, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
  std::vector<int> offsets(counts.size());
  std::vector<double> all;
  if (rank == 0) {
    int total = 0;
    for (std::size_t r = 0; r < counts.size(); ++r) {
      offsets[r] = total;
      total += counts[r];
    }
    all.resize(static_cast<std::size_t>(total));
  }
  MPI_Gatherv(mine.data(), my_count, MPI_DOUBLE, all.data(), counts.data(), offsets.data(), MPI_DOUBLE, 0,
              MPI_COMM_WORLD);
  if (rank != 0) return true;

  for (std::size_t at = 0; at + kValuesPerEntry <= all.size(); at += kValuesPerEntry) {
    const auto j = static_cast<std::size_t>(all[at]);
    IntProbsWeights& e = table[j];
    e.w = all[at + 1];
    e.IntProbs.clear();
    for (int bin = 0; bin < kNumBins; ++bin) {
      e.IntProbs.push_back(IntProb{binValue(bin), all[at + 2 + static_cast<std::size_t>(bin)]});
    }
  }
  return true;
}

}  // namespace netsize
