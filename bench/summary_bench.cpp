// The prior's figures for the summary, per prior and thread count:
//
//   build/release/bench/netsize_bench --benchmark_filter=SummarizePrior
//
// They are drawn afresh for every summary, so they must stay a small part
// of it (well under a third of a second on the threads a run uses).
#include <benchmark/benchmark.h>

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

}  // namespace
