// The estimation run: 32 seeded workers draw candidates from the prior and
// weigh them, and the posterior share of each bin is reported.
//
//   netsize::EstimationConfig config;                 // the default run
//   netsize::ResultTable table = netsize::runEstimation(config);
//   std::fputs(netsize::formatReport(table).c_str(), stdout);
//
// Worker i owns table entries floor(i*N/32) up to floor((i+1)*N/32) and
// draws them in order from its own random source. Every entry's start in
// that stream is known in closed form (a candidate takes 8 + 2 * persons *
// surveys draws), so the entries can be weighed in any order on any number
// of threads without changing a byte of the result.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "netsize/fast_engine.h"
#include "netsize/int_prob.h"
#include "netsize/random.h"
#include "netsize/survey.h"

namespace netsize {

inline constexpr int kNumWorkers = 32;
inline constexpr std::int64_t kCandidates = 100'000;

// How a candidate's surveys are simulated. Both give the same weights and
// leave the random source in the same place; the reference is the
// straightforward model, one person after another.
enum class Engine { reference, fast };

// Where a candidate's weight comes from: the number of accepted simulated
// surveys, or the exact probability that one survey is accepted times the
// number of surveys (no simulation noise; the same prior draws).
enum class WeightKind { simulated, exact };

struct EstimationConfig {
  std::int64_t n_dists = kCandidates;
  std::int64_t n_surveys = kSurveysPerCandidate;
  Survey survey = kBuiltInSurvey;
  std::uint64_t seed = 0;   // 0: worker i has seed words (i, i + 1)
  unsigned threads = 0;     // how many run at once; 0: every processor this process may use
  Engine engine = Engine::fast;
  SimdPath simd = SimdPath::automatic;  // the fast engine's instruction set
  WeightKind weights = WeightKind::simulated;
};

// A candidate's masses in bin order (16 first), kept in place rather than
// as a list on the heap: a table entry has a fixed size.
using BinMasses = std::array<double, kNumBins>;

// The masses of a list of the eight bins, in bin order.
BinMasses binMassesOf(const Distribution& d);

// One table entry: a weighed candidate. Its masses are all 0 when w is 0.
// Simulated weights are whole numbers; they are kept as doubles, which hold
// every whole number up to 2^53 exactly, so sums and products are the same
// bits as with integers.
struct IntProbsWeights {
  BinMasses IntProbs{};
  double w = 0;
};
using ResultTable = std::vector<IntProbsWeights>;

std::int64_t workerFirstEntry(int worker, std::int64_t n_dists);

// The processors this process may run on (its affinity), at least 1.
unsigned usableProcessors();

// Seed words (32K + i, 32K + i + 1) for worker i under seed K: seed 0 gives
// (i, i + 1), and no two (seed, worker) pairs share their words.
RandomSource workerRandomSource(int worker, std::uint64_t seed);

// The draws one candidate takes: its prior draw and all its surveys.
u128 drawsPerCandidate(const EstimationConfig& config);

// The worker's random source positioned at the start of table entry j.
RandomSource entryRandomSource(const EstimationConfig& config, std::int64_t j);

// Draws candidate j from r (its prior draw) and weighs it, leaving r at the
// start of entry j + 1.
IntProbsWeights weighEntry(const EstimationConfig& config, RandomSource& r);

// How often a running weighEntries calls RunControl::on_tick.
inline constexpr std::chrono::milliseconds kRunTickPeriod{250};

// What a caller may watch or stop while a run is under way.
struct RunControl {
  // Set by the caller to stop the run early; runEstimation then returns a
  // table that is not complete (see RunOutcome).
  const std::atomic<bool>* cancel = nullptr;
  // Called on the calling thread every kRunTickPeriod with the number of
  // candidates weighed so far, and once more at the end.
  std::function<void(std::int64_t done)> on_tick;
};

// Weighs table entries [begin, end) into table[begin, end) with up to
// config.threads threads.
// Returns false when the run was cancelled before every entry was weighed.
// A failure of a worker (std::bad_alloc, say) or of starting a thread is
// rethrown on the calling thread, after every thread has ended.
bool weighEntries(const EstimationConfig& config, std::int64_t begin, std::int64_t end,
                  std::span<IntProbsWeights> table, const RunControl& control = {});

// The work of a run over entries [begin, end) as tasks: each candidate's
// surveys in `pieces` consecutive pieces (more than one only when there are
// few candidates), task t = (entry begin + t / pieces, piece t % pieces).
// Which tasks are done and what each weighed is all a checkpoint needs.
struct RunProgress {
  std::int64_t begin = 0;
  std::int64_t end = 0;
  std::int64_t pieces = 1;
  std::vector<double> task_weight;
  std::vector<std::uint8_t> task_done;  // 1 once task_weight holds the result
};

// The pieces per candidate: a function of the run's size only, never of the
// number of threads.
std::int64_t piecesPerCandidate(const EstimationConfig& config, std::int64_t candidates);

RunProgress startRunProgress(const EstimationConfig& config, std::int64_t begin, std::int64_t end);

struct CompletedTask {
  std::int64_t task;
  double weight;
};

// The tasks finished so far; safe to call while a run is under way.
std::vector<CompletedTask> completedTasks(const RunProgress& progress);

// Calls visit for every task finished so far, in task order, without a
// copy of the list; safe to call while a run is under way.
void forEachCompletedTask(const RunProgress& progress, const std::function<void(const CompletedTask&)>& visit);

// The surveys of piece `piece` of a candidate weighed in `pieces` pieces:
// surveys floor(S p / pieces) up to floor(S (p + 1) / pieces).
std::int64_t surveysInPiece(const EstimationConfig& config, std::int64_t pieces, std::int64_t piece);

// As above, continuing `progress`: tasks already marked done (restored from
// a checkpoint, say) are not weighed again.
bool weighEntries(const EstimationConfig& config, std::span<IntProbsWeights> table, const RunControl& control,
                  RunProgress& progress);

// The whole table of config.n_dists weighed entries.
ResultTable runEstimation(const EstimationConfig& config);

// The total weight, summed in index order.
double sumWeights(std::span<const IntProbsWeights> table);

// Per bin, the weighted mean of its mass over the table (the posterior mean
// mass), in bin order; every share is NaN when the total weight is 0.
std::vector<double> posteriorShares(std::span<const IntProbsWeights> table);

// The Markdown table of the posterior shares in percent: an empty line, the
// header, the separator and one row per bin.
std::string formatReport(std::span<const double> shares);

}  // namespace netsize
