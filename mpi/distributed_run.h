// Runs across MPI ranks: each rank weighs a contiguous share of the table
// with all of its threads, and rank 0 gathers what the report needs.
//
//   netsize::MpiSession session(argc, argv);
//   netsize::ResultTable table(n);
//   netsize::weighTableAcrossRanks(config, table, control);
//   if (netsize::mpiRank() == 0) { /* report from table */ }
//
// The engine knows nothing of MPI: a rank weighs its entries as a
// single-process run would (each entry's random stream is placed by its
// index), so the gathered table, and every byte printed from it, is the
// same for any number of ranks.
#pragma once

#include <cstdint>
#include <string>

#include "sampling/estimation.h"
#include "cli/program.h"

namespace netsize {

// MPI_Init on construction, MPI_Finalize on destruction.
struct MpiSession {
  MpiSession(int& argc, char**& argv);
  ~MpiSession();
  MpiSession(const MpiSession&) = delete;
  MpiSession& operator=(const MpiSession&) = delete;
};

int mpiRank();
int mpiSize();

// Every rank's status and run digest, gathered on every rank: the largest
// status and the first rank that brought it, and the first rank whose
// digest differs from rank 0's.
Agreement agreeAcrossRanks(int status, std::uint64_t run_digest);

// The share of entries [begin, end) of rank r among `ranks`.
struct EntryRange {
  std::int64_t begin;
  std::int64_t end;
};
EntryRange rankShare(std::int64_t candidates, int rank, int ranks);

// Weighs this rank's share into table (sized config.candidates); on rank 0 the
// whole table is filled in afterwards. Returns false on every rank when
// any rank was cancelled.
bool weighTableAcrossRanks(const EstimationConfig& config, ResultTable& table, const RunControl& control);

// SMC islands first to first + count - 1 shared between the ranks (rank r
// runs the r-th of `ranks` contiguous shares), gathered on rank 0 in island
// order; false on every rank when any rank was cancelled.
bool runSmcIslandsAcrossRanks(const EstimationConfig& config, const SmcSettings& settings, int first, int count,
                              std::vector<SmcIsland>& islands, ResultTable& table,
                              const std::function<void(std::int64_t)>& on_progress);

// Rank 0's value, broadcast to every rank.
std::int64_t fromRankZero(std::int64_t value);

// Rank 0's bytes (at most 2 GiB), broadcast to every rank; the others'
// bytes are not used.
std::string bytesFromRankZero(const std::string& bytes);

// weighTableAcrossRanks as the program's weigher; its tasks are spread over
// the ranks, so it keeps no checkpoint.
TableWeigher mpiWeigher();

}  // namespace netsize
