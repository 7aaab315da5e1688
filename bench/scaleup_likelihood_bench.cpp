// The scale-up likelihood of one candidate near the posterior, on surveys
// simulated from the model (a log-normal degree about 300, sd 0.6 in logs;
// known groups of 1,500 to 20,000 and a hidden group of 3,000 in 10^6),
// all rows distinct: the time per evaluation and per row and degree value,
// on the fastest path this processor has (AVX-512 where it has it) and on
// the portable one that every other processor runs.
//
//   taskset -c 14 build/release/bench/netsize_scaleup_bench --benchmark_repetitions=5
//
// BM_ScaleUpLikelihood/respondents/questions/path, path 0 the fastest and
// 1 the portable one.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "scaleup/scaleup_model.h"

namespace netsize {
namespace {

ScaleUpSurvey simulatedSurvey(std::size_t respondents, std::size_t questions) {
  constexpr std::int64_t sizes[] = {2000, 5000, 10000, 3000, 8000, 1500, 20000, 4000, 6000, 2500, 12000, 7000};
  ScaleUpSurvey s;
  s.population = 1'000'000;
  for (std::size_t k = 0; k < questions; ++k) {
    std::string name = "g";
    name += std::to_string(k);
    s.known.push_back(KnownGroup{name, sizes[k % 12] + 37 * static_cast<std::int64_t>(k)});
  }
  s.hidden = {"hidden"};
  s.missing.assign(questions + 1, 0);
  std::mt19937_64 random(1);
  std::lognormal_distribution<double> degree(std::log(300.0), 0.6);
  for (std::size_t i = 0; i < respondents; ++i) {
    s.ids.push_back(std::to_string(i));
    const auto d = std::max<std::int64_t>(1, std::llround(degree(random)));
    for (std::size_t q = 0; q <= questions; ++q) {
      const double size = q < questions ? static_cast<double>(s.known[q].size) : 3000.0;
      s.answers.push_back(std::binomial_distribution<std::int64_t>(d, size / 1e6)(random));
    }
  }
  return s;
}

void BM_ScaleUpLikelihood(benchmark::State& state) {
  const ScaleUpSurvey survey =
      simulatedSurvey(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  const ScaleUpModel model = buildScaleUpModel(survey, logSpacedGrid(kDefaultGridLow, kDefaultGridHigh, kDefaultGridCount));
  const Prior prior{PriorKind::lognormal, 1};
  // mu = log 300 and sigma = 0.6 on the lognormal prior's uniform scales
  // (mu on 3 to 8, sigma on 0.25 to 2), a hidden group of about 3,000.
  const std::vector<double> u = {(std::log(300.0) - 3) / 5, (0.6 - 0.25) / 1.75, std::log(3000.0) / std::log(1e6)};
  const ScaleUpCandidate candidate = candidateAt(model, prior, u);
  const ScaleUpKernel kernel = state.range(2) == 0 ? ScaleUpKernel::fastest : ScaleUpKernel::portable;
  state.SetLabel(state.range(2) == 0 ? "fastest" : "portable");
  double sum = 0;
  for (auto _ : state) {
    sum += scaleUpLogLikelihood(model, candidate, kernel);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["rows"] = static_cast<double>(model.rows);
  state.counters["per_row_and_value"] = benchmark::Counter(
      static_cast<double>(model.rows * model.grid.d.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                                benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScaleUpLikelihood)
    ->ArgsProduct({{1350}, {12}, {0, 1}})
    ->ArgsProduct({{10000}, {30}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace netsize

BENCHMARK_MAIN();
