#include "scaleup_candidates.h"

#include <mpi.h>

#include <algorithm>
#include <cmath>

#include "distributed_run.h"
#include "system/panic.h"

namespace netsize {
namespace {

// Log-likelihoods a rank sends per round of the gather: the buffers stay a
// few megabytes whatever the number of candidates, and every count fits an
// int.
constexpr std::size_t kValuesPerRound = std::size_t{1} << 18;

}  // namespace

bool scaleUpCandidatesAcrossRanks(std::size_t candidates, const ScaleUpRangeWeigher& weigh_range,
                                  std::vector<double>& log_l) {
  const int rank = mpiRank();
  const int ranks = mpiSize();
  const auto n = static_cast<std::int64_t>(candidates);
  const EntryRange share = rankShare(n, rank, ranks);
  log_l.assign(candidates, 0);
  const bool complete =
      weigh_range(static_cast<std::size_t>(share.begin), static_cast<std::size_t>(share.end), log_l);
  // Every rank learns whether all completed, so none waits on a gather that
  // a cancelled rank will never join.
  int all_complete = complete ? 1 : 0;
  MPI_Allreduce(MPI_IN_PLACE, &all_complete, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  if (all_complete == 0) return false;

  // Round k carries the k-th stretch of kValuesPerRound of every rank's
  // share; the largest share sets the number of rounds.
  std::int64_t largest_share = 0;
  for (int r = 0; r < ranks; ++r) {
    const EntryRange sender = rankShare(n, r, ranks);
    largest_share = std::max(largest_share, sender.end - sender.begin);
  }
  const auto per_round = static_cast<std::int64_t>(kValuesPerRound);
  const std::int64_t rounds = (largest_share + per_round - 1) / per_round;
  std::vector<int> counts(static_cast<std::size_t>(ranks));
  std::vector<int> offsets(counts.size());
  std::vector<double> all;
  for (std::int64_t round = 0; round < rounds; ++round) {
    std::size_t total = 0;
    for (int r = 0; r < ranks; ++r) {
      const EntryRange sender = rankShare(n, r, ranks);
      const std::int64_t first = std::min(sender.end, sender.begin + round * per_round);
      const std::int64_t last = std::min(sender.end, first + per_round);
      counts[static_cast<std::size_t>(r)] = static_cast<int>(last - first);
      offsets[static_cast<std::size_t>(r)] = static_cast<int>(total);
      total += static_cast<std::size_t>(last - first);
    }
    all.resize(total);
    const std::int64_t my_first = std::min(share.end, share.begin + round * per_round);
    MPI_Allgatherv(log_l.data() + my_first, counts[static_cast<std::size_t>(rank)], MPI_DOUBLE, all.data(),
                   counts.data(), offsets.data(), MPI_DOUBLE, MPI_COMM_WORLD);
    for (int r = 0; r < ranks; ++r) {
      const EntryRange sender = rankShare(n, r, ranks);
      const std::int64_t first = std::min(sender.end, sender.begin + round * per_round);
      const auto from = all.begin() + offsets[static_cast<std::size_t>(r)];
      const auto to = from + counts[static_cast<std::size_t>(r)];
      // A log-likelihood is a log of a chance: never NaN, never +inf.
      if (std::any_of(from, to, [](double v) { return std::isnan(v) || v == HUGE_VAL; })) {
        panic("A rank sent a log-likelihood that no candidate can have");
      }
      std::copy(from, to, log_l.begin() + first);
    }
  }
  return true;
}

}  // namespace netsize
