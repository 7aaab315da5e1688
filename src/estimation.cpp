#include "netsize/estimation.h"

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "netsize/exact_weight.h"
#include "netsize/fast_engine.h"
#include "netsize/survey_model.h"

namespace netsize {

unsigned usableProcessors() {
  // The processors this process may run on: fewer than the machine's under
  // taskset, in a container, or as a bound MPI rank. (Only Linux says; other
  // systems get the machine's count.)
#if defined(__linux__)
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&allowed));
  }
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

std::int64_t workerFirstEntry(int worker, std::int64_t n_dists) {
  return static_cast<std::int64_t>(static_cast<i128>(worker) * n_dists / kNumWorkers);
}

RandomSource workerRandomSource(int worker, std::uint64_t seed) {
  const std::uint64_t hi = seed * kNumWorkers + static_cast<std::uint64_t>(worker);
  return seededRandomSource(hi, hi + 1);
}

u128 drawsPerCandidate(const EstimationConfig& config) {
  const u128 persons = static_cast<u128>(personsPerSurvey(config.survey));
  return kNumBins + 2 * persons * static_cast<u128>(config.n_surveys);
}

namespace {

// A task's flag is set by the worker that weighed it while the checkpoint
// writer reads the flags: a release store after the weight, an acquire load
// before reading it. The flags stay plain bytes (a checkpoint copies and
// compares them), so they are accessed through the compiler's atomic
// builtins; std::atomic_ref is missing from some standard libraries.
bool taskIsDone(const std::uint8_t& flag) { return __atomic_load_n(&flag, __ATOMIC_ACQUIRE) != 0; }
void markTaskDone(std::uint8_t& flag) { __atomic_store_n(&flag, std::uint8_t{1}, __ATOMIC_RELEASE); }

int workerOfEntry(std::int64_t j, std::int64_t n_dists) {
  // The last worker whose first entry is at or before j.
  int worker = static_cast<int>(static_cast<i128>(j) * kNumWorkers / n_dists);
  while (worker + 1 < kNumWorkers && workerFirstEntry(worker + 1, n_dists) <= j) ++worker;
  while (workerFirstEntry(worker, n_dists) > j) --worker;
  return worker;
}

}  // namespace

RandomSource entryRandomSource(const EstimationConfig& config, std::int64_t j) {
  const int worker = workerOfEntry(j, config.n_dists);
  RandomSource r = workerRandomSource(worker, config.seed);
  const u128 offset = static_cast<u128>(j - workerFirstEntry(worker, config.n_dists));
  jumpAhead(r, offset * drawsPerCandidate(config));
  return r;
}

namespace {

// The weight of candidate d from n_surveys of its surveys, the first at r;
// r ends after them. An exact weight covers all of a candidate's surveys,
// whose draws the stream passes over with one stride (all_surveys).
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

LcgStride allSurveysStride(const EstimationConfig& config) { return lcgStride(drawsPerCandidate(config) - kNumBins); }

}  // namespace

IntProbsWeights weighEntry(const EstimationConfig& config, RandomSource& r) {
  Distribution people_known_distribution = generatePeopleKnownDistribution(r);
  const double result = weighSurveys(config, people_known_distribution, config.n_surveys, r, allSurveysStride(config));
  if (result > 0) return IntProbsWeights{std::move(people_known_distribution), result};
  return IntProbsWeights{};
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

std::vector<CompletedTask> completedTasks(const RunProgress& progress) {
  std::vector<CompletedTask> done;
  for (std::size_t t = 0; t < progress.task_done.size(); ++t) {
    // Acquire pairs with the worker's release: the weight is complete.
    if (taskIsDone(progress.task_done[t])) {
      done.push_back(CompletedTask{static_cast<std::int64_t>(t), progress.task_weight[t]});
    }
  }
  return done;
}

bool weighEntries(const EstimationConfig& config, std::int64_t begin, std::int64_t end,
                  std::span<IntProbsWeights> table, const RunControl& control) {
  RunProgress progress = startRunProgress(config, begin, end);
  return weighEntries(config, table, control, progress);
}

bool weighEntries(const EstimationConfig& config, std::span<IntProbsWeights> table, const RunControl& control,
                  RunProgress& progress) {
  const std::int64_t begin = progress.begin;
  const std::int64_t candidates = progress.end - progress.begin;
  const std::int64_t pieces = progress.pieces;
  const auto n_tasks = static_cast<std::int64_t>(progress.task_done.size());
  const unsigned hardware = usableProcessors();
  const unsigned wanted_threads = config.threads == 0 ? hardware : config.threads;
  const auto num_threads = static_cast<unsigned>(std::clamp<std::int64_t>(n_tasks, 1, wanted_threads));
  const u128 draws_per_survey = 2 * static_cast<u128>(personsPerSurvey(config.survey));
  // Piece p holds surveys floor(S p / pieces) up to floor(S (p + 1) / pieces);
  // S times p can pass 2^63, so the products are taken in 128 bits.
  auto piece_surveys = [&](std::int64_t piece) {
    const auto split = [&](std::int64_t p) {
      return static_cast<std::int64_t>(static_cast<i128>(config.n_surveys) * p / pieces);
    };
    return std::pair{split(piece), split(piece + 1)};
  };

  std::atomic<std::int64_t> next_task{0};
  std::atomic<std::int64_t> surveys_done{0};
  for (std::int64_t t = 0; t < n_tasks; ++t) {
    if (progress.task_done[static_cast<std::size_t>(t)] != 0) {
      const auto [first, last] = piece_surveys(t % pieces);
      surveys_done += last - first;
    }
  }
  std::atomic<bool> cancelled{false};
  // Exact weights take microseconds, so their tasks are taken a batch at a
  // time: the shared counters are touched once per batch, and consecutive
  // entries of one worker continue one random stream instead of jumping.
  const std::int64_t batch = config.weights == WeightKind::exact ? 64 : 1;
  const LcgStride all_surveys = allSurveysStride(config);
  auto work = [&] {
    for (std::int64_t first = next_task.fetch_add(batch); first < n_tasks; first = next_task.fetch_add(batch)) {
      const std::int64_t last = std::min(first + batch, n_tasks);
      std::int64_t surveys = 0;
      RandomSource r{};
      std::int64_t stream_entry = -1;  // the entry whose start r is at, if any
      std::int64_t stream_end = 0;     // the first entry of the next worker
      for (std::int64_t t = first; t < last; ++t) {
        const auto task = static_cast<std::size_t>(t);
        const std::int64_t j = begin + t / pieces;
        const auto [first_survey, end_survey] = piece_surveys(t % pieces);
        if (progress.task_done[task] != 0) continue;  // weighed before a resume
        if (control.cancel != nullptr && control.cancel->load(std::memory_order_relaxed)) {
          cancelled = true;
          return;
        }
        if (stream_entry != j || j >= stream_end) {
          r = entryRandomSource(config, j);
          stream_end = workerFirstEntry(workerOfEntry(j, config.n_dists) + 1, config.n_dists);
        }
        Distribution d = generatePeopleKnownDistribution(r);
        if (first_survey > 0) jumpAhead(r, draws_per_survey * static_cast<u128>(first_survey));
        const double weight = weighSurveys(config, d, end_survey - first_survey, r, all_surveys);
        // After a whole candidate, r is at the next entry's start.
        stream_entry = pieces == 1 ? j + 1 : -1;
        // A whole candidate keeps its list right away; pieces are joined below.
        if (pieces == 1 && weight > 0) table[static_cast<std::size_t>(j)].IntProbs = std::move(d);
        progress.task_weight[task] = weight;
        markTaskDone(progress.task_done[task]);
        surveys += end_survey - first_survey;
      }
      surveys_done.fetch_add(surveys, std::memory_order_relaxed);
    }
  };
  auto candidates_done = [&] {
    return config.n_surveys > 0 ? surveys_done.load(std::memory_order_relaxed) / config.n_surveys : candidates;
  };

  std::mutex m;
  std::condition_variable all_done;
  unsigned running = num_threads;
  std::vector<std::thread> threads;
  threads.reserve(num_threads);
  for (unsigned i = 0; i < num_threads; ++i) {
    threads.emplace_back([&] {
      work();
      const std::lock_guard lock(m);
      if (--running == 0) all_done.notify_all();
    });
  }
  {
    std::unique_lock lock(m);
    while (!all_done.wait_for(lock, std::chrono::milliseconds(250), [&] { return running == 0; })) {
      if (control.on_tick) {
        lock.unlock();
        control.on_tick(candidates_done());
        lock.lock();
      }
    }
  }
  for (std::thread& t : threads) t.join();
  if (cancelled.load()) return false;

  for (std::int64_t c = 0; c < candidates; ++c) {
    double weight = 0;
    for (std::int64_t piece = 0; piece < pieces; ++piece) {
      weight += progress.task_weight[static_cast<std::size_t>(c * pieces + piece)];
    }
    IntProbsWeights& entry = table[static_cast<std::size_t>(begin + c)];
    entry.w = weight;
    if (weight == 0) {
      entry.IntProbs = Distribution{};
    } else if (entry.IntProbs.empty()) {
      // Weighed in pieces or before a resume: the prior draw is repeated.
      RandomSource r = entryRandomSource(config, begin + c);
      entry.IntProbs = generatePeopleKnownDistribution(r);
    }
  }
  if (control.on_tick) control.on_tick(candidates);
  return true;
}

ResultTable runEstimation(const EstimationConfig& config) {
  ResultTable dists(static_cast<std::size_t>(config.n_dists));
  weighEntries(config, 0, config.n_dists, dists);
  return dists;
}

double sumWeights(std::span<const IntProbsWeights> table) {
  double sum_weights = 0;
  for (const IntProbsWeights& e : table) sum_weights += e.w;
  return sum_weights;
}

std::vector<double> posteriorShares(std::span<const IntProbsWeights> table) {
  const double sum_weights = sumWeights(table);
  // One pass for all bins: each bin's total still takes its terms in index
  // order, and within an entry in list order, so every bit is as if each
  // bin had its own pass.
  std::vector<double> totals(kNumBins, 0.0);
  for (const IntProbsWeights& e : table) {
    for (const IntProb& ip : e.IntProbs) {
      const int bin = binIndexOf(ip.N);
      if (bin >= 0) totals[static_cast<std::size_t>(bin)] += ip.p * e.w;
    }
  }
  std::vector<double> shares;
  for (double total : totals) shares.push_back(total / sum_weights);
  return shares;
}

std::string formatReport(std::span<const double> shares) {
  std::string out = "\n| Num people known | % |\n| ---- | ----- |\n";
  char row[128];
  for (std::size_t bin = 0; bin < shares.size(); ++bin) {
    const int N = static_cast<int>(binValue(static_cast<int>(bin)));
    const double percent = shares[bin] * 100;
    if (std::isnan(percent)) {
      std::snprintf(row, sizeof row, "| %4d | %4s%% | \n", N, "NaN");
    } else {
      std::snprintf(row, sizeof row, "| %4d | %4.1f%% | \n", N, percent);
    }
    out += row;
  }
  return out;
}

}  // namespace netsize
