#include "netsize/estimation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "netsize/fast_engine.h"
#include "netsize/survey_model.h"

namespace netsize {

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

IntProbsWeights weighEntry(const EstimationConfig& config, RandomSource& r) {
  Distribution people_known_distribution = generatePeopleKnownDistribution(r);
  double result = 0;
  switch (config.engine) {
    case Engine::reference:
      result = static_cast<double>(
          weighBySimulation(people_known_distribution, config.survey, config.n_surveys, r));
      break;
    case Engine::fast:
      result = static_cast<double>(
          weighBySimulationFast(people_known_distribution, config.survey, config.n_surveys, r));
      break;
  }
  if (result > 0) return IntProbsWeights{std::move(people_known_distribution), result};
  return IntProbsWeights{};
}

bool weighEntries(const EstimationConfig& config, std::int64_t begin, std::int64_t end,
                  std::span<IntProbsWeights> table, const RunControl& control) {
  // Tasks are short runs of consecutive entries inside one worker's range, so
  // each task needs a single jump to its start.
  constexpr std::int64_t kEntriesPerTask = 4;
  struct Task {
    std::int64_t first;
    std::int64_t last;
  };
  std::vector<Task> tasks;
  for (int worker = 0; worker < kNumWorkers; ++worker) {
    const std::int64_t lo = std::max(begin, workerFirstEntry(worker, config.n_dists));
    const std::int64_t hi = std::min(end, workerFirstEntry(worker + 1, config.n_dists));
    for (std::int64_t j = lo; j < hi; j += kEntriesPerTask) {
      tasks.push_back(Task{j, std::min(hi, j + kEntriesPerTask)});
    }
  }

  std::atomic<std::size_t> next_task{0};
  std::atomic<std::int64_t> done{0};
  std::atomic<bool> cancelled{false};
  auto stop_requested = [&] {
    return control.cancel != nullptr && control.cancel->load(std::memory_order_relaxed);
  };
  auto work = [&] {
    for (std::size_t t = next_task++; t < tasks.size(); t = next_task++) {
      RandomSource r = entryRandomSource(config, tasks[t].first);
      for (std::int64_t j = tasks[t].first; j < tasks[t].last; ++j) {
        if (stop_requested()) {
          cancelled = true;
          return;
        }
        table[static_cast<std::size_t>(j)] = weighEntry(config, r);
        done.fetch_add(1, std::memory_order_relaxed);
      }
    }
  };

  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const unsigned wanted = config.threads == 0 ? hardware : config.threads;
  const auto num_threads = static_cast<unsigned>(std::min<std::size_t>(wanted, std::max<std::size_t>(tasks.size(), 1)));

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
        control.on_tick(done.load(std::memory_order_relaxed));
        lock.lock();
      }
    }
  }
  for (std::thread& t : threads) t.join();
  if (control.on_tick) control.on_tick(done.load());
  return !cancelled.load();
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
  std::vector<double> shares;
  for (int bin = 0; bin < kNumBins; ++bin) {
    const std::int64_t N = binValue(bin);
    double total = 0.0;
    for (const IntProbsWeights& e : table) {
      for (const IntProb& ip : e.IntProbs) {
        if (ip.N == N) total += ip.p * e.w;
      }
    }
    shares.push_back(total / sum_weights);
  }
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
