/*
 * Splits table entries or SMC islands into contiguous shares, has each rank weigh its own with the
 * local engine, and moves the results to rank 0 in bounded rounds. Both gathers take the same
 * path: rankShare fixes who owns what, a StopRelay runs during the weighing, a minimum over the
 * ranks decides whether to go on, then counts and values travel separately. Rank 0 derives each
 * sender's share again and panics on values that do not fit it. The communicating functions are
 * collective, so every rank must reach them in the same order while an MpiSession is alive.
 */
#include "distributed_run.h"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "system/panic.h"
#include "stop_relay.h"

namespace netsize {
namespace {

// An entry on the wire: index, weight and the eight masses, as doubles
// (every index below 2^53 is exact).
constexpr std::size_t kValuesPerEntry = 2 + kNumBins;
// Entries a rank sends per round of the gather: the buffers stay a few
// megabytes whatever the table's size, and every count fits an int.
constexpr std::size_t kEntriesPerRound = std::size_t{1} << 16;

// Rank 0 checks what it receives before it indexes the table with it: an
// entry must lie in its sender's share and carry a weight and masses a
// run can produce.
void storeReceivedEntry(const double* values, EntryRange share, ResultTable& table) {
  const double index = values[0];
  const double weight = values[1];
  // Compared as doubles before the cast below, because casting NaN or an out-of-range double to an
  // integer is undefined. For a share of 250 to 500, 250 passes, while 500 and 250.5 do not.
  const bool in_share = index >= static_cast<double>(share.begin) && index < static_cast<double>(share.end) &&
                        index == std::floor(index);
  // The negated form also refuses NaN. Zero is refused because senders leave out entries of weight
  // zero.
  if (!in_share || !(weight > 0) || !std::isfinite(weight)) panic("A rank sent an entry outside its share of the run");
  IntProbsWeights& e = table[static_cast<std::size_t>(index)];
  e.w = weight;
  for (std::size_t bin = 0; bin < kNumBins; ++bin) {
    const double p = values[2 + bin];
    if (!(p >= 0 && p <= 1)) panic("A rank sent an entry outside its share of the run");
    e.IntProbs[bin] = p;
  }
}

}  // namespace

// MPI_Init may change argc and argv, hence the references. Construct the session before calling
// the other functions here.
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

// Two all-gathers give every rank the same arrays, so each rank reaches the same Agreement without
// a further broadcast.
Agreement agreeAcrossRanks(int status, std::uint64_t run_digest) {
  const auto ranks = static_cast<std::size_t>(mpiSize());
  std::vector<int> statuses(ranks);
  std::vector<unsigned long long> digests(ranks);
  const unsigned long long mine = run_digest;
  MPI_Allgather(&status, 1, MPI_INT, statuses.data(), 1, MPI_INT, MPI_COMM_WORLD);
  MPI_Allgather(&mine, 1, MPI_UNSIGNED_LONG_LONG, digests.data(), 1, MPI_UNSIGNED_LONG_LONG, MPI_COMM_WORLD);
  Agreement agreement;
  for (std::size_t r = 0; r < ranks; ++r) {
    // The strict comparison keeps the lowest rank on a tie: statuses 0, 2, 2 name rank 1.
    if (statuses[r] > agreement.status) {
      agreement.status = statuses[r];
      agreement.status_rank = static_cast<int>(r);
    }
    if (agreement.first_other_rank < 0 && digests[r] != digests[0]) agreement.first_other_rank = static_cast<int>(r);
  }
  return agreement;
}

// A share ends with the same expression that begins the next, so the shares leave no gap or
// overlap whatever the rounding. Ten entries over four ranks split at 0, 2, 5, 7 and 10. With
// fewer entries than ranks some shares are empty, rank 0's among them: two entries over three
// ranks give 0, 1 and 1. The product candidates * ranks must fit an int64.
EntryRange rankShare(std::int64_t candidates, int rank, int ranks) {
  return EntryRange{candidates * rank / ranks, candidates * (rank + 1) / ranks};
}

bool weighTableAcrossRanks(const EstimationConfig& config, ResultTable& table, const RunControl& control) {
  const int rank = mpiRank();
  const int ranks = mpiSize();
  const EntryRange share = rankShare(config.candidates, rank, ranks);
  // Progress is this rank's, scaled to the whole table: the ranks move at
  // about the same pace.
  // Each tick also passes a signal caught by any rank to all the others.
  StopRelay relay = startStopRelay();
  // A copy of the caller's control with only the progress callback replaced, so its other settings
  // still apply.
  RunControl scaled = control;
  scaled.on_progress = [&](std::int64_t done) {
    relayStops(relay);
    // The relay has already run by this point, so stops are passed on even when the caller wants
    // no progress. The empty-share test keeps the division below from dividing by zero.
    if (!control.on_progress || share.end == share.begin) return;
    // With 1000 candidates and a share of 250, 25 entries done are reported as 100.
    control.on_progress(static_cast<std::int64_t>(static_cast<double>(done) * static_cast<double>(config.candidates) /
                                              static_cast<double>(share.end - share.begin)));
  };
  RunProgress progress = startRunProgress(config, share.begin, share.end);
  const bool complete = weighEntries(config, progress, table, scaled);
  // Called whether or not the weighing completed: it is collective, and a cancelled rank that
  // skipped it would leave the others waiting.
  finishStopRelay(relay);

  // Every rank learns whether all completed, so none waits on a gather
  // that a cancelled rank will never join.
  int all_complete = complete ? 1 : 0;
  // The minimum of zeros and ones is 1 only when every rank completed.
  MPI_Allreduce(MPI_IN_PLACE, &all_complete, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  if (all_complete == 0) return false;

  // The positive entries go to rank 0 in rounds of a bounded size.
  std::vector<std::int64_t> positive;
  // Entries of weight zero are not sent, so on rank 0 the other ranks' rows of that kind keep what
  // the table held before the call.
  for (std::int64_t j = share.begin; j < share.end; ++j) {
    if (table[static_cast<std::size_t>(j)].w != 0) positive.push_back(j);
  }
  // Rounded up: 65536 positive entries need one round, 65537 need two, none need zero.
  long long rounds = static_cast<long long>((positive.size() + kEntriesPerRound - 1) / kEntriesPerRound);
  // Every rank must join every gather, so all take the largest number of rounds; a rank that has
  // run out sends zero values.
  MPI_Allreduce(MPI_IN_PLACE, &rounds, 1, MPI_LONG_LONG, MPI_MAX, MPI_COMM_WORLD);

  std::vector<double> mine;
  std::vector<double> all;
  std::vector<int> counts(rank == 0 ? static_cast<std::size_t>(ranks) : 0);
  std::vector<int> offsets(counts.size());
  for (long long round = 0; round < rounds; ++round) {
    mine.clear();
    const std::size_t first = static_cast<std::size_t>(round) * kEntriesPerRound;
    // Once first is past the end of positive, the loop does not run and mine stays empty.
    for (std::size_t i = first; i < std::min(positive.size(), first + kEntriesPerRound); ++i) {
      const IntProbsWeights& e = table[static_cast<std::size_t>(positive[i])];
      mine.push_back(static_cast<double>(positive[i]));
      mine.push_back(e.w);
      mine.insert(mine.end(), e.IntProbs.begin(), e.IntProbs.end());
    }
    const int my_count = static_cast<int>(mine.size());
    // How many entries are positive is known only to their sender, so the counts must arrive
    // before rank 0 can size its buffer and set the offsets. The receive arguments matter on rank
    // 0 alone, which is why the vectors are empty elsewhere.
    MPI_Gather(&my_count, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (rank == 0) {
      std::size_t total = 0;
      for (std::size_t r = 0; r < counts.size(); ++r) {
        const std::size_t most = kEntriesPerRound * kValuesPerEntry;
        // Checked before the counts size anything. A whole number of entries also keeps the
        // unpacking loop, which steps by kValuesPerEntry, inside the sender's block.
        if (counts[r] < 0 || static_cast<std::size_t>(counts[r]) > most ||
            static_cast<std::size_t>(counts[r]) % kValuesPerEntry != 0) {
          panic("A rank sent an entry outside its share of the run");
        }
        offsets[r] = static_cast<int>(total);
        total += static_cast<std::size_t>(counts[r]);
      }
      all.resize(total);
    }
    // Rank 0 sends to itself too, so its own positive entries pass the same checks and are written
    // back unchanged.
    MPI_Gatherv(mine.data(), my_count, MPI_DOUBLE, all.data(), counts.data(), offsets.data(), MPI_DOUBLE, 0,
                MPI_COMM_WORLD);
    if (rank != 0) continue;
    for (std::size_t r = 0; r < counts.size(); ++r) {
      const EntryRange sender = rankShare(config.candidates, static_cast<int>(r), ranks);
      const auto begin = static_cast<std::size_t>(offsets[r]);
      for (std::size_t at = begin; at < begin + static_cast<std::size_t>(counts[r]); at += kValuesPerEntry) {
        storeReceivedEntry(&all[at], sender, table);
      }
    }
  }
  return true;
}

bool runSmcIslandsAcrossRanks(const EstimationConfig& config, const SmcSettings& settings, int first, int count,
                              std::vector<SmcIsland>& islands, ResultTable& table,
                              const std::function<void(std::int64_t)>& on_progress) {
  const int rank = mpiRank();
  const int ranks = mpiSize();
  // The share counts from zero within this call's islands; first is added only when they are run.
  const EntryRange share = rankShare(count, rank, ranks);
  const auto share_size = static_cast<int>(share.end - share.begin);
  std::vector<SmcIsland> mine;
  ResultTable my_table;
  // Progress is this rank's, scaled to all the islands.
  StopRelay relay = startStopRelay();
  const auto scaled = [&](std::int64_t done) {
    relayStops(relay);
    // If 500 particles are done in a share of 2 islands out of 8, 2000 are reported.
    if (on_progress && share_size > 0) on_progress(done * count / share_size);
  };
  const bool complete = runSmcIslandsLocally(config, settings, first + static_cast<int>(share.begin), share_size,
                                             mine, my_table, scaled);
  finishStopRelay(relay);
  int all_complete = complete ? 1 : 0;
  MPI_Allreduce(MPI_IN_PLACE, &all_complete, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  if (all_complete == 0) return false;

  // Island k of every rank's share goes to rank 0 in round k: its evidence,
  // steps, acceptance and evaluations, then its particles' weights and
  // masses. Rank 0 places them in island order.
  const std::size_t particles = static_cast<std::size_t>(settings.particles);
  // With 1000 particles and 8 bins this is 4 + 1000 * 9 = 9004 doubles.
  const std::size_t values_per_island = 4 + particles * (1 + kNumBins);
  // Rounded up, this equals the largest share: 5 islands over 3 ranks give shares of 1, 2 and 2,
  // and 2 rounds.
  const int rounds = static_cast<int>((count + ranks - 1) / ranks);
  // One slot per island, because rounds arrive out of island order: in that example round 0 brings
  // islands 0, 1 and 3, and round 1 brings 2 and 4.
  std::vector<std::vector<double>> received(rank == 0 ? static_cast<std::size_t>(count) : 0);
  std::vector<double> sent;
  std::vector<double> all;
  std::vector<int> counts(rank == 0 ? static_cast<std::size_t>(ranks) : 0);
  std::vector<int> offsets(counts.size());
  for (int round = 0; round < rounds; ++round) {
    sent.clear();
    if (round < share_size) {
      const SmcIsland& island = mine[static_cast<std::size_t>(round)];
      sent = {island.log_evidence, static_cast<double>(island.steps), island.mean_acceptance,
              static_cast<double>(island.likelihood_evaluations)};
      for (std::size_t i = 0; i < particles; ++i) {
        // The rows of my_table lie island after island, settings.particles to each.
        const IntProbsWeights& e = my_table[static_cast<std::size_t>(round) * particles + i];
        sent.push_back(e.w);
        sent.insert(sent.end(), e.IntProbs.begin(), e.IntProbs.end());
      }
    }
    const int my_count = static_cast<int>(sent.size());
    MPI_Gather(&my_count, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (rank == 0) {
      std::size_t total = 0;
      for (std::size_t r = 0; r < counts.size(); ++r) {
        const EntryRange sender = rankShare(count, static_cast<int>(r), ranks);
        const bool has_island = round < sender.end - sender.begin;
        // An island has a fixed size, so rank 0 knows the exact count to expect, including 0 from
        // a rank whose share is used up.
        if (counts[r] != (has_island ? static_cast<int>(values_per_island) : 0)) {
          panic("A rank sent an SMC island other than its share of the run");
        }
        offsets[r] = static_cast<int>(total);
        total += static_cast<std::size_t>(counts[r]);
      }
      all.resize(total);
    }
    MPI_Gatherv(sent.data(), my_count, MPI_DOUBLE, all.data(), counts.data(), offsets.data(), MPI_DOUBLE, 0,
                MPI_COMM_WORLD);
    if (rank != 0) continue;
    for (std::size_t r = 0; r < counts.size(); ++r) {
      if (counts[r] == 0) continue;
      const EntryRange sender = rankShare(count, static_cast<int>(r), ranks);
      const auto begin = all.begin() + offsets[r];
      received[static_cast<std::size_t>(sender.begin + round)].assign(begin, begin + counts[r]);
    }
  }
  // On the other ranks islands and table are left as they were, although the call succeeds.
  if (rank != 0) return true;
  // Results are appended, so islands from earlier calls keep their places.
  for (const std::vector<double>& values : received) {
    islands.push_back(SmcIsland{values[0], static_cast<int>(values[1]), values[2],
                                static_cast<std::int64_t>(values[3])});
    for (std::size_t i = 0; i < particles; ++i) {
      const double* v = &values[4 + i * (1 + kNumBins)];
      IntProbsWeights e;
      e.w = v[0];
      // Unlike in the table gather, zero is accepted here, because every particle is sent whatever
      // its weight.
      if (!(e.w >= 0) || !std::isfinite(e.w)) panic("A rank sent an SMC island other than its share of the run");
      for (std::size_t bin = 0; bin < kNumBins; ++bin) {
        if (!(v[1 + bin] >= 0 && v[1 + bin] <= 1)) panic("A rank sent an SMC island other than its share of the run");
        e.IntProbs[bin] = v[1 + bin];
      }
      table.push_back(e);
    }
  }
  return true;
}

// Collective; the value passed on other ranks is ignored.
std::int64_t fromRankZero(std::int64_t value) {
  long long shared = value;
  MPI_Bcast(&shared, 1, MPI_LONG_LONG, 0, MPI_COMM_WORLD);
  return shared;
}

std::string bytesFromRankZero(const std::string& bytes) {
  long long size = static_cast<long long>(bytes.size());
  // The size goes first so that the other ranks can allocate before the bytes arrive. It is cast
  // to int for the second broadcast, which bounds the length.
  MPI_Bcast(&size, 1, MPI_LONG_LONG, 0, MPI_COMM_WORLD);
  std::string shared = mpiRank() == 0 ? bytes : std::string(static_cast<std::size_t>(size), '\0');
  MPI_Bcast(shared.data(), static_cast<int>(size), MPI_CHAR, 0, MPI_COMM_WORLD);
  return shared;
}

TableWeigher mpiWeigher() {
  return TableWeigher{"MPI ranks", false,
                      [](const EstimationConfig& config, ResultTable& table, RunProgress& /*progress*/,
                         const RunControl& control) { return weighTableAcrossRanks(config, table, control); },
                      runSmcIslandsAcrossRanks, fromRankZero};
}

}  // namespace netsize
