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

std::int64_t countAcceptedSurveys(const EstimationConfig& config, const Distribution& d, std::int64_t n_surveys,
                                  RandomSource& r) {
  switch (config.engine) {
    case Engine::reference: return weighBySimulation(d, config.survey, n_surveys, r);
    case Engine::fast: return weighBySimulationFast(d, config.survey, n_surveys, r, config.simd);
  }
  return 0;
}

IntProbsWeights weighEntry(const EstimationConfig& config, RandomSource& r) {
  Distribution people_known_distribution = generatePeopleKnownDistribution(r);
  const auto result = static_cast<double>(countAcceptedSurveys(config, people_known_distribution, config.n_surveys, r));
  if (result > 0) return IntProbsWeights{std::move(people_known_distribution), result};
  return IntProbsWeights{};
}

namespace {

// How many pieces each candidate's surveys are cut into. With few candidates
// a whole candidate is too coarse a task to keep every thread busy until
// the end; every survey's start in the stream is known, so a candidate's
// surveys can be weighed in pieces and their counts added.
std::int64_t piecesPerCandidate(const EstimationConfig& config, std::int64_t candidates, unsigned threads) {
  constexpr std::int64_t kTasksPerThread = 64;
  constexpr std::int64_t kMinSurveysPerPiece = 64;
  const std::int64_t wanted = (kTasksPerThread * threads + candidates - 1) / std::max<std::int64_t>(candidates, 1);
  const std::int64_t most = std::max<std::int64_t>(1, config.n_surveys / kMinSurveysPerPiece);
  return std::clamp<std::int64_t>(wanted, 1, most);
}

}  // namespace

bool weighEntries(const EstimationConfig& config, std::int64_t begin, std::int64_t end,
                  std::span<IntProbsWeights> table, const RunControl& control) {
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const unsigned wanted_threads = config.threads == 0 ? hardware : config.threads;
  const std::int64_t candidates = std::max<std::int64_t>(end - begin, 0);
  const std::int64_t pieces = piecesPerCandidate(config, candidates, wanted_threads);
  const std::int64_t n_tasks = candidates * pieces;
  const auto num_threads = static_cast<unsigned>(std::clamp<std::int64_t>(n_tasks, 1, wanted_threads));
  const u128 draws_per_survey = 2 * static_cast<u128>(personsPerSurvey(config.survey));

  // Counts of accepted surveys per piece, when candidates are cut up.
  std::vector<std::int64_t> piece_accepted(pieces > 1 ? static_cast<std::size_t>(n_tasks) : 0);
  std::atomic<std::int64_t> next_task{0};
  std::atomic<std::int64_t> surveys_done{0};
  std::atomic<bool> cancelled{false};
  auto work = [&] {
    for (std::int64_t t = next_task++; t < n_tasks; t = next_task++) {
      if (control.cancel != nullptr && control.cancel->load(std::memory_order_relaxed)) {
        cancelled = true;
        return;
      }
      const std::int64_t j = begin + t / pieces;
      const std::int64_t piece = t % pieces;
      const std::int64_t first_survey = config.n_surveys * piece / pieces;
      const std::int64_t n_surveys = config.n_surveys * (piece + 1) / pieces - first_survey;
      IntProbsWeights& entry = table[static_cast<std::size_t>(j)];
      if (pieces == 1) {
        RandomSource r = entryRandomSource(config, j);
        entry = weighEntry(config, r);
      } else {
        RandomSource r = entryRandomSource(config, j);
        Distribution d = generatePeopleKnownDistribution(r);
        jumpAhead(r, draws_per_survey * static_cast<u128>(first_survey));
        piece_accepted[static_cast<std::size_t>(t)] = countAcceptedSurveys(config, d, n_surveys, r);
        if (piece == 0) entry.IntProbs = std::move(d);
      }
      surveys_done.fetch_add(n_surveys, std::memory_order_relaxed);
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

  if (pieces > 1) {
    for (std::int64_t c = 0; c < candidates; ++c) {
      std::int64_t accepted = 0;
      for (std::int64_t piece = 0; piece < pieces; ++piece) {
        accepted += piece_accepted[static_cast<std::size_t>(c * pieces + piece)];
      }
      IntProbsWeights& entry = table[static_cast<std::size_t>(begin + c)];
      entry.w = static_cast<double>(accepted);
      if (accepted == 0) entry.IntProbs = Distribution{};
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
