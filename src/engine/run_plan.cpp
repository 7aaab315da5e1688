#include "engine/run_plan.h"

#include <algorithm>

#include "model/exact_weight.h"
#include "engine/fast_engine.h"
#include "model/survey_model.h"

namespace netsize {

BinMasses binMassesOf(const Distribution& d) {
  BinMasses masses{};
  for (std::size_t bin = 0; bin < d.size() && bin < masses.size(); ++bin) masses[bin] = d[bin].p;
  return masses;
}

std::int64_t workerFirstEntry(int worker, std::int64_t candidates) {
  return static_cast<std::int64_t>(static_cast<i128>(worker) * candidates / kNumWorkers);
}

RandomSource workerRandomSource(int worker, std::uint64_t seed) {
  const std::uint64_t hi = seed * kNumWorkers + static_cast<std::uint64_t>(worker);
  return seededRandomSource(hi, hi + 1);
}

u128 drawsPerCandidate(const EstimationConfig& config) {
  const u128 persons = static_cast<u128>(personsPerSurvey(config.survey));
  return static_cast<u128>(priorDrawsPerCandidate(config.prior, config.bins)) + 2 * persons * static_cast<u128>(config.n_surveys);
}

int workerOfEntry(std::int64_t j, std::int64_t candidates) {
  // The last worker whose first entry is at or before j.
  int worker = static_cast<int>(static_cast<i128>(j) * kNumWorkers / candidates);
  while (worker + 1 < kNumWorkers && workerFirstEntry(worker + 1, candidates) <= j) ++worker;
  while (workerFirstEntry(worker, candidates) > j) --worker;
  return worker;
}

RandomSource entryRandomSource(const EstimationConfig& config, std::int64_t j) {
  const int worker = workerOfEntry(j, config.candidates);
  RandomSource r = workerRandomSource(worker, config.seed);
  const u128 offset = static_cast<u128>(j - workerFirstEntry(worker, config.candidates));
  jumpAhead(r, offset * drawsPerCandidate(config));
  return r;
}

double weighSurveys(const EstimationConfig& config, const Distribution& d, std::int64_t n_surveys, RandomSource& r,
                    const LcgStride& all_surveys) {
  if (config.weights == WeightKind::exact) {
    r.state = applyStride(all_surveys, r.state);
    return exactWeight(d, config.survey, config.n_surveys);
  }
  switch (config.engine) {
    case Engine::reference: return static_cast<double>(weighBySimulation(d, config.survey, n_surveys, r));
    case Engine::fast: return static_cast<double>(weighBySimulationFast(d, config.survey, n_surveys, r, config.simd));
  }
  return 0;
}

LcgStride allSurveysStride(const EstimationConfig& config) {
  return lcgStride(drawsPerCandidate(config) - static_cast<u128>(priorDrawsPerCandidate(config.prior, config.bins)));
}

std::int64_t piecesPerCandidate(const EstimationConfig& config, std::int64_t candidates) {
  // An exact weight is one number per candidate, not a count to add up.
  if (config.weights == WeightKind::exact) return 1;
  // Enough tasks to keep every thread of a large machine busy to the end,
  // but never pieces of fewer than kMinSurveysPerPiece surveys. The count
  // does not depend on the threads, so a checkpoint made with some threads
  // can be resumed with others.
  constexpr std::int64_t kWantedTasks = 2048;
  constexpr std::int64_t kMinSurveysPerPiece = 64;
  if (candidates <= 0) return 1;
  const std::int64_t wanted = (kWantedTasks + candidates - 1) / candidates;
  const std::int64_t most = std::max<std::int64_t>(1, config.n_surveys / kMinSurveysPerPiece);
  return std::clamp<std::int64_t>(wanted, 1, most);
}

RunProgress startRunProgress(const EstimationConfig& config, std::int64_t begin, std::int64_t end) {
  RunProgress progress;
  progress.begin = begin;
  progress.end = std::max(begin, end);
  progress.pieces = piecesPerCandidate(config, progress.end - begin);
  const auto n_tasks = static_cast<std::size_t>((progress.end - begin) * progress.pieces);
  progress.task_weight.assign(n_tasks, 0.0);
  progress.task_done.assign(n_tasks, 0);
  return progress;
}

// The flags are plain bytes so that a progress is an ordinary vector; the
// compilers' atomic built-ins give them release and acquire order where a
// library lacks std::atomic_ref.
void markTaskDone(RunProgress& progress, std::size_t task, double weight) {
  progress.task_weight[task] = weight;
  __atomic_store_n(&progress.task_done[task], std::uint8_t{1}, __ATOMIC_RELEASE);
}

void forEachCompletedTask(const RunProgress& progress, const std::function<void(const CompletedTask&)>& visit) {
  for (std::size_t t = 0; t < progress.task_done.size(); ++t) {
    // Acquire pairs with the worker's release: the weight is complete.
    if (__atomic_load_n(&progress.task_done[t], __ATOMIC_ACQUIRE) != 0) {
      visit(CompletedTask{static_cast<std::int64_t>(t), progress.task_weight[t]});
    }
  }
}

std::int64_t surveysInPiece(const EstimationConfig& config, std::int64_t pieces, std::int64_t piece) {
  // S times p can pass 2^63, so the products are taken in 128 bits.
  const auto split = [&](std::int64_t p) {
    return static_cast<std::int64_t>(static_cast<i128>(config.n_surveys) * p / pieces);
  };
  return split(piece + 1) - split(piece);
}

}  // namespace netsize
