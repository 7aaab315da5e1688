// The plan of a run, fixed before any work: which worker owns which table
// entries, where each entry's draws start in its worker's random stream,
// and how the work is cut into tasks. Nothing here depends on the threads.
//
//   netsize::EstimationConfig config;
//   netsize::RandomSource r = netsize::entryRandomSource(config, 11);   // entry 11's draws
//
// Worker i owns table entries floor(i*N/32) up to floor((i+1)*N/32) and
// draws them in order from its own random source. Every entry's start in
// that stream is known in closed form (a candidate takes 8 + 2 * persons *
// surveys draws), so the entries can be weighed in any order on any number
// of threads without changing a byte of the result.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "model/random.h"
#include "engine/result_table.h"
#include "engine/run_settings.h"

namespace netsize {

inline constexpr int kNumWorkers = 32;

std::int64_t workerFirstEntry(int worker, std::int64_t candidates);

// The worker that owns table entry j.
int workerOfEntry(std::int64_t j, std::int64_t candidates);

// Seed words (32K + i, 32K + i + 1) for worker i under seed K: seed 0 gives
// (i, i + 1), and no two (seed, worker) pairs share their words.
RandomSource workerRandomSource(int worker, std::uint64_t seed);

// The draws one candidate takes: its prior draw and all its surveys.
u128 drawsPerCandidate(const EstimationConfig& config);

// The worker's random source positioned at the start of table entry j.
RandomSource entryRandomSource(const EstimationConfig& config, std::int64_t j);

// The weight of candidate d from n_surveys of its surveys, the first at r;
// r ends after them. An exact weight covers all of a candidate's surveys,
// whose draws the stream passes over with one stride (all_surveys).
double weighSurveys(const EstimationConfig& config, const Distribution& d, std::int64_t n_surveys, RandomSource& r,
                    const LcgStride& all_surveys);

// The stride over all of a candidate's surveys.
LcgStride allSurveysStride(const EstimationConfig& config);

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

// The surveys of piece `piece` of a candidate weighed in `pieces` pieces:
// surveys floor(S p / pieces) up to floor(S (p + 1) / pieces).
std::int64_t surveysInPiece(const EstimationConfig& config, std::int64_t pieces, std::int64_t piece);

RunProgress startRunProgress(const EstimationConfig& config, std::int64_t begin, std::int64_t end);

struct CompletedTask {
  std::int64_t task;
  double weight;
};

// Marks a task done once its weight is stored: a reader on another thread
// that sees it done sees the weight.
void markTaskDone(RunProgress& progress, std::size_t task, double weight);

// Calls visit for every task finished so far, in task order, without a
// copy of the list; safe to call while a run is under way.
void forEachCompletedTask(const RunProgress& progress, const std::function<void(const CompletedTask&)>& visit);

}  // namespace netsize
