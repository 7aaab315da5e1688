// The sequential Monte Carlo sampler on the built-in survey (within 3,
// exact likelihood): the time of a run, the time per likelihood evaluation,
// and the run's figures, for choosing its sizes.
//
//   build/release/bench/netsize_smc_bench --benchmark_filter='/16/2000/15'
//
// BM_SmcSampler/islands/particles/threads. Besides the time, each run
// reports per_evaluation (the benchmark's time, wall time for the run on
// many threads, per likelihood evaluation), evaluations, log_evidence and its standard error, and per bin
// b the posterior mean mass in percent (share_b) and its between-island
// standard error in percent (se_b).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "posterior/posterior.h"
#include "sampling/smc_sampler.h"

namespace netsize {
namespace {

void BM_SmcSampler(benchmark::State& state) {
  const SmcSettings settings{state.range(1), static_cast<int>(state.range(0)), 0.5, kSmcSweeps, {}};
  const auto threads = static_cast<unsigned>(state.range(2));
  const EstimationConfig config;  // the built-in survey, bins and prior
  SmcResult result;
  std::int64_t evaluations = 0;
  for (auto _ : state) {
    result = runSmcSampler(config, settings, 0, threads, nullptr);
    for (const SmcIsland& island : result.islands) evaluations += island.likelihood_evaluations;
  }
  state.counters["evaluations"] = static_cast<double>(evaluations) / static_cast<double>(state.iterations());
  state.counters["per_evaluation"] =
      benchmark::Counter(static_cast<double>(evaluations), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  double steps = 0;
  for (const SmcIsland& island : result.islands) steps += island.steps;
  state.counters["steps"] = steps / static_cast<double>(result.islands.size());
  state.counters["log_evidence"] = result.log_evidence;
  state.counters["log_evidence_se"] = result.log_evidence_se;
  const std::vector<double> shares = posteriorShares(result.table, config.bins.count);
  const std::vector<double> errors = smcShareErrors(result, config.bins.count);
  for (std::size_t b = 0; b < shares.size(); ++b) {
    state.counters["share_" + std::to_string(b)] = 100 * shares[b];
    state.counters["se_" + std::to_string(b)] = 100 * errors[b];
  }
}
// A modest run, and the default sizes on 15 threads (one run: seconds).
BENCHMARK(BM_SmcSampler)->Args({2, 200, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmcSampler)->Args({16, 2000, 15})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SmcSampler)->Args({64, 500, 15})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SmcSampler)->Args({128, 250, 15})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SmcSampler)->Args({400, 100, 12})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SmcSampler)->Args({60, 4000, 12})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SmcSampler)->Args({2000, 100, 12})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace netsize

BENCHMARK_MAIN();
