#include "engine/scheduler.h"

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "model/prior.h"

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

bool weighEntries(const EstimationConfig& config, RunProgress& progress, std::span<IntProbsWeights> table,
                  const RunControl& control) {
  const std::int64_t begin = progress.begin;
  const std::int64_t candidates = progress.end - progress.begin;
  const std::int64_t pieces = progress.pieces;
  const auto n_tasks = static_cast<std::int64_t>(progress.task_done.size());
  const auto num_threads = static_cast<unsigned>(std::clamp<std::int64_t>(n_tasks, 1, threadsOf(config)));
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
  std::atomic<bool> abandoned{false};  // a worker failed: the others stop too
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
        if ((control.cancel != nullptr && control.cancel->load(std::memory_order_relaxed)) ||
            abandoned.load(std::memory_order_relaxed)) {
          cancelled = true;
          return;
        }
        if (stream_entry != j || j >= stream_end) {
          r = entryRandomSource(config, j);
          stream_end = workerFirstEntry(workerOfEntry(j, config.candidates) + 1, config.candidates);
        }
        Distribution d = drawPrior(config.prior, config.bins, r);
        if (first_survey > 0) jumpAhead(r, draws_per_survey * static_cast<u128>(first_survey));
        const double weight = weighSurveys(config, d, end_survey - first_survey, r, all_surveys);
        // After a whole candidate, r is at the next entry's start.
        stream_entry = pieces == 1 ? j + 1 : -1;
        // A whole candidate keeps its masses right away; pieces are joined below.
        if (pieces == 1 && weight > 0) table[static_cast<std::size_t>(j)].IntProbs = binMassesOf(d);
        markTaskDone(progress, task, weight);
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
  unsigned running = 0;
  // The first failure of a worker (memory, say), rethrown here once every
  // thread has been joined: no thread may outlive the state it works on.
  std::exception_ptr failure;
  std::vector<std::thread> threads;
  threads.reserve(num_threads);
  const auto join_all = [&] {
    for (std::thread& t : threads) t.join();
  };
  for (unsigned i = 0; i < num_threads; ++i) {
    try {
      const std::lock_guard starting(m);
      threads.emplace_back([&] {
        try {
          work();
        } catch (...) {
          const std::lock_guard failure_lock(m);
          if (!failure) failure = std::current_exception();
          abandoned = true;
        }
        const std::lock_guard ending(m);
        if (--running == 0) all_done.notify_all();
      });
      ++running;
    } catch (...) {
      // A thread that cannot be started ends the run; those that started
      // stop after their current task.
      abandoned = true;
      join_all();
      throw;
    }
  }
  {
    std::unique_lock lock(m);
    auto last_checkpoint = std::chrono::steady_clock::now();
    bool cancel_seen = false;
    while (!all_done.wait_for(lock, kRunTickPeriod, [&] { return running == 0; })) {
      lock.unlock();
      if (control.on_progress) control.on_progress(candidates_done());
      const auto now = std::chrono::steady_clock::now();
      if (control.on_checkpoint_due && control.checkpoint_interval.count() > 0 &&
          now - last_checkpoint >= control.checkpoint_interval) {
        control.on_checkpoint_due();
        last_checkpoint = now;
      }
      if (control.cancel != nullptr && control.cancel->load()) {
        if (cancel_seen && control.on_cancel_overdue) control.on_cancel_overdue();
        cancel_seen = true;
      }
      lock.lock();
    }
  }
  join_all();
  if (failure) std::rethrow_exception(failure);
  if (cancelled.load()) return false;

  for (std::int64_t c = 0; c < candidates; ++c) {
    // Repeating the prior draws of a large resumed run takes seconds.
    constexpr std::int64_t kEntriesPerCancelCheck = 4096;
    if (c % kEntriesPerCancelCheck == 0 && control.cancel != nullptr && control.cancel->load()) return false;
    double weight = 0;
    for (std::int64_t piece = 0; piece < pieces; ++piece) {
      weight += progress.task_weight[static_cast<std::size_t>(c * pieces + piece)];
    }
    IntProbsWeights& entry = table[static_cast<std::size_t>(begin + c)];
    entry.w = weight;
    // No prior draw has all its masses 0, so an entry with a weight and no
    // masses was weighed in pieces or before a resume: its prior draw is
    // repeated.
    const bool has_masses = std::any_of(entry.IntProbs.begin(), entry.IntProbs.end(), [](double p) { return p != 0; });
    if (weight == 0) {
      entry.IntProbs = BinMasses{};
    } else if (!has_masses) {
      RandomSource r = entryRandomSource(config, begin + c);
      entry.IntProbs = binMassesOf(drawPrior(config.prior, config.bins, r));
    }
  }
  if (control.on_progress) control.on_progress(candidates);
  return true;
}

ResultTable runEstimation(const EstimationConfig& config) {
  ResultTable dists(static_cast<std::size_t>(config.candidates));
  RunProgress progress = startRunProgress(config, 0, config.candidates);
  weighEntries(config, progress, dists);
  return dists;
}

}  // namespace netsize
