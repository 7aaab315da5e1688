// The prior's figures for the summary, per prior and thread count:
//
//   build/release/bench/netsize_bench --benchmark_filter=SummarizePrior
//
// They are drawn afresh for every summary, so they must stay a small part
// of it (well under a third of a second on the threads a run uses).
//
// And the posterior summary of a table of a million weighted entries on one
// thread, whose sums over the bins run in lanes of the kernel path's width:
// time each path pinned to one core, side by side, with
//
//   bench/summary_lanes.sh build/release 13 3
#include <benchmark/benchmark.h>

#include <cmath>

#include "model/random.h"
#include "posterior/posterior_summary.h"
#include "posterior/prior_summary.h"

namespace {

void BM_SummarizePrior(benchmark::State& state, netsize::Prior prior) {
  const auto threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(netsize::summarizePrior(prior, netsize::kBuiltInBins, threads));
  }
}
BENCHMARK_CAPTURE(BM_SummarizePrior, uniform, netsize::Prior{netsize::PriorKind::uniform, 1})
    ->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SummarizePrior, dirichlet_0_5, netsize::Prior{netsize::PriorKind::dirichlet, 0.5})
    ->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SummarizePrior, dirichlet_10000, netsize::Prior{netsize::PriorKind::dirichlet, 10000})
    ->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SummarizePrior, lognormal, netsize::Prior{netsize::PriorKind::lognormal, 1})
    ->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();

// Masses drawn as a Dirichlet(1) would be, weights spread over four orders
// of magnitude: a table whose quantiles are not found in a few buckets.
netsize::ResultTable weightedTable(std::size_t n) {
  netsize::RandomSource r = netsize::seededRandomSource(11, 12);
  netsize::ResultTable table(n);
  for (netsize::IntProbsWeights& e : table) {
    double sum = 0;
    for (double& m : e.IntProbs) sum += m = -std::log(1 - netsize::nextUniform(r));
    for (double& m : e.IntProbs) m /= sum;
    e.w = std::pow(10.0, -4 * netsize::nextUniform(r));
  }
  return table;
}

void BM_SummarizePosterior(benchmark::State& state) {
  static const netsize::ResultTable table = weightedTable(1'000'000);
  for (auto _ : state) benchmark::DoNotOptimize(netsize::summarizePosterior(table, 1000, 1));
}
BENCHMARK(BM_SummarizePosterior)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
