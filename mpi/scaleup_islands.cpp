/*
 * Runs each rank's share of the SMC islands and rebuilds the whole result on every rank. One plan
 * is made from the full settings before the islands are divided, then rounds of MPI_Allgatherv
 * exchange them and the joint evidence is computed from the full set. No rank is special, and
 * rankShare lets each work out the others' counts without asking.
 */
#include "scaleup_islands.h"

#include <mpi.h>

#include <cmath>
#include <memory>
#include <vector>

#include "distributed_run.h"
#include "system/panic.h"

namespace netsize {

// On false, result is left untouched.
bool scaleUpIslandsAcrossRanks(const SmcTarget& target, std::uint64_t seed, const SmcSettings& settings,
                               unsigned threads, const std::atomic<bool>* cancel, SmcResult& result) {
  const int rank = mpiRank();
  const int ranks = mpiSize();
  // Every rank makes the same plan: it depends on the target, the seed and
  // the whole run's settings alone.
  SmcSettings share_settings = settings;
  // The points are part of what is exchanged, so they are kept whatever the caller asked for.
  share_settings.keep_points = true;
  // Made from settings before the island count is lowered below, so that the shares run on the
  // whole run's plan.
  share_settings.plan = std::make_shared<const SmcPlan>(planSmcIslands(target, seed, settings, cancel, threads));
  const EntryRange share = rankShare(settings.islands, rank, ranks);
  const auto share_size = static_cast<int>(share.end - share.begin);
  // Read after planning, so a cancel that came in meanwhile keeps the sampler from starting.
  bool complete = !(cancel != nullptr && cancel->load());
  SmcResult mine;
  // A rank with an empty share skips the sampler but still counts as complete and joins the
  // exchanges.
  if (complete && share_size > 0) {
    share_settings.islands = share_size;
    // share.begin gives the sampler the first island's number in the whole run.
    mine = runSmcSampler(target, seed, share_settings, static_cast<int>(share.begin), threads, cancel);
    complete = mine.complete;
  }
  int all_complete = complete ? 1 : 0;
  MPI_Allreduce(MPI_IN_PLACE, &all_complete, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  if (all_complete == 0) return false;

  // Island k of every rank's share goes to every rank in round k: its
  // evidence, steps, acceptance and evaluations, then each particle's
  // weight and point.
  const auto particles = static_cast<std::size_t>(settings.particles);
  const auto d = static_cast<std::size_t>(target.dimensions);
  // With 100 particles in 3 dimensions this is 4 + 100 * 4 = 404 doubles.
  const std::size_t values_per_island = 4 + particles * (1 + d);
  const auto rounds = static_cast<int>((settings.islands + ranks - 1) / ranks);
  std::vector<std::vector<double>> received(static_cast<std::size_t>(settings.islands));
  std::vector<int> counts(static_cast<std::size_t>(ranks));
  std::vector<int> offsets(counts.size());
  std::vector<double> sent;
  std::vector<double> all;
  for (int round = 0; round < rounds; ++round) {
    std::size_t total = 0;
    for (int r = 0; r < ranks; ++r) {
      const EntryRange sender = rankShare(settings.islands, r, ranks);
      // Islands have equal sizes, so no gather of counts is needed. A rank whose share is used up
      // contributes 0.
      counts[static_cast<std::size_t>(r)] = round < sender.end - sender.begin ? static_cast<int>(values_per_island) : 0;
      offsets[static_cast<std::size_t>(r)] = static_cast<int>(total);
      total += static_cast<std::size_t>(counts[static_cast<std::size_t>(r)]);
    }
    sent.clear();
    if (round < share_size) {
      const auto k = static_cast<std::size_t>(round);
      const SmcIsland& island = mine.islands[k];
      sent = {island.log_evidence, static_cast<double>(island.steps), island.mean_acceptance,
              static_cast<double>(island.likelihood_evaluations)};
      for (std::size_t i = 0; i < particles; ++i) {
        sent.push_back(mine.table[k * particles + i].w);
        // Points are stored flat, d values per particle: island 1, particle 5, with 100 particles
        // and d = 3, starts at 315.
        const auto first = mine.points.begin() + static_cast<std::ptrdiff_t>((k * particles + i) * d);
        sent.insert(sent.end(), first, first + static_cast<std::ptrdiff_t>(d));
      }
    }
    all.resize(total);
    MPI_Allgatherv(sent.data(), static_cast<int>(sent.size()), MPI_DOUBLE, all.data(), counts.data(), offsets.data(),
                   MPI_DOUBLE, MPI_COMM_WORLD);
    for (int r = 0; r < ranks; ++r) {
      const std::size_t count = static_cast<std::size_t>(counts[static_cast<std::size_t>(r)]);
      if (count == 0) continue;
      const EntryRange sender = rankShare(settings.islands, r, ranks);
      const auto begin = all.begin() + offsets[static_cast<std::size_t>(r)];
      // Slots are indexed by island, since each round brings one island from several shares.
      received[static_cast<std::size_t>(sender.begin + round)].assign(begin, begin + static_cast<std::ptrdiff_t>(count));
    }
  }
  result = SmcResult{};
  for (const std::vector<double>& values : received) {
    result.islands.push_back(
        SmcIsland{values[0], static_cast<int>(values[1]), values[2], static_cast<std::int64_t>(values[3])});
    for (std::size_t i = 0; i < particles; ++i) {
      const double* v = &values[4 + i * (1 + d)];
      // Zero is allowed; NaN, negative and infinite weights are refused.
      if (!(v[0] >= 0) || !std::isfinite(v[0])) panic("A rank sent an SMC island other than its share of the run");
      IntProbsWeights entry;
      entry.w = v[0];
      result.table.push_back(entry);
      result.points.insert(result.points.end(), v + 1, v + 1 + d);
    }
  }
  // Computed again from all the islands, because the evidence in mine covers this rank's share
  // alone.
  const IslandsEvidence evidence = islandsLogEvidence(result.islands);
  result.log_evidence = evidence.log_evidence;
  result.log_evidence_se = evidence.log_evidence_se;
  return true;
}

}  // namespace netsize
