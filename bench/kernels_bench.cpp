// Kernel benchmarks: the generator, the straightforward model and the fast
// engine on each instruction-set path, per draw and per simulated person.
//
//   build/release/bench/netsize_bench --benchmark_filter=Weigh
//
// BM_WeighFast runs once per kernel path, labelled with its name; with
// NETSIZE_SIMD=<name> set, only on that path.
//
// "Simulated persons" counts the persons a survey draws until it is
// finished or can no longer be accepted: the work left once lost surveys
// are skipped. The fast engine's counter is per such person, per core.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sampling/estimation.h"
#include "model/exact_weight.h"
#include "engine/fast_engine.h"
#include "model/survey_model.h"

namespace netsize {
namespace {

constexpr std::int64_t kBenchSurveys = 2000;
constexpr int kBenchCandidates = 8;

struct BenchCandidate {
  Distribution d;
  RandomSource start;  // just after the prior draw
};

const std::vector<BenchCandidate>& benchCandidates() {
  static const std::vector<BenchCandidate> candidates = [] {
    std::vector<BenchCandidate> out;
    RandomSource r = workerRandomSource(3, 0);
    for (int i = 0; i < kBenchCandidates; ++i) {
      BenchCandidate c{generatePeopleKnownDistribution(r), r};
      jumpAhead(r, 2 * static_cast<u128>(personsPerSurvey(kBuiltInSurvey)) * kBenchSurveys);
      out.push_back(c);
    }
    return out;
  }();
  return candidates;
}

// Persons drawn until each survey is finished or lost, over all candidates.
double simulatedPersons() {
  static const double persons = [] {
    const SurveyBounds b = surveyBounds(kBuiltInSurvey);
    const std::int64_t n = personsPerSurvey(kBuiltInSurvey);
    double total = 0;
    for (const BenchCandidate& c : benchCandidates()) {
      RandomSource r = c.start;
      for (std::int64_t s = 0; s < kBenchSurveys; ++s) {
        RandomSource survey = r;
        std::array<std::int64_t, kNumCategories> count{};
        for (std::int64_t i = 0; i < n; ++i) {
          const std::int64_t bin = drawFromDistributionWithReplacement(c.d, survey);
          ++count[static_cast<std::size_t>(getMatchesDrawGivenNPeopleKnown(bin, survey))];
          total += 1;
          std::int64_t reachable = 0;
          bool lost = false;
          for (std::size_t k = 0; k < kNumCategories; ++k) {
            lost = lost || count[k] > b.upper[k];
            reachable += std::max(count[k], b.lower[k]);
          }
          if (lost || reachable > n) break;
        }
        jumpAhead(r, 2 * static_cast<u128>(n));
      }
    }
    return total;
  }();
  return persons;
}

void BM_NextUint64(benchmark::State& state) {
  RandomSource r = seededRandomSource(0, 1);
  for (auto _ : state) benchmark::DoNotOptimize(nextUint64(r));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NextUint64);

void BM_JumpAhead(benchmark::State& state) {
  RandomSource r = seededRandomSource(0, 1);
  u128 k = 3125u * 2'960'008u;
  for (auto _ : state) {
    jumpAhead(r, k++);
    benchmark::DoNotOptimize(r.state);
  }
}
BENCHMARK(BM_JumpAhead);

void BM_WeighReference(benchmark::State& state) {
  const std::vector<BenchCandidate>& candidates = benchCandidates();
  for (auto _ : state) {
    for (const BenchCandidate& c : candidates) {
      RandomSource r = c.start;
      benchmark::DoNotOptimize(weighBySimulation(c.d, kBuiltInSurvey, kBenchSurveys, r));
    }
  }
  state.counters["ns_per_person"] = benchmark::Counter(
      simulatedPersons(), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WeighReference)->Unit(benchmark::kMillisecond);

void BM_WeighFast(benchmark::State& state, SimdPath path) {
  const std::vector<BenchCandidate>& candidates = benchCandidates();
  for (auto _ : state) {
    for (const BenchCandidate& c : candidates) {
      RandomSource r = c.start;
      benchmark::DoNotOptimize(weighBySimulationFast(c.d, kBuiltInSurvey, kBenchSurveys, r, path));
    }
  }
  state.SetLabel(std::string(simdPathName(path)));
  state.counters["ns_per_person"] = benchmark::Counter(
      simulatedPersons(), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The exact weight of one prior candidate against a 148-person survey of K
// categories within the tolerance: BM_ExactWeight/K/tolerance, over the
// benchmark's prior candidates; per_candidate is the time of one.
void BM_ExactWeight(benchmark::State& state) {
  const int categories = static_cast<int>(state.range(0));
  CategoryCounts observed{};
  switch (categories) {
    case 2: observed = {69, 79}; break;
    case 4: observed = kBuiltInSurvey.observed; break;
    case 6: observed = {69, 46, 19, 8, 4, 2}; break;
    case 8: observed = {69, 46, 19, 7, 3, 2, 1, 1}; break;
    default: state.SkipWithError("no survey of that many categories"); return;
  }
  const Survey survey{observed, state.range(1), kBirthdayMatchChance, categories};
  const std::vector<BenchCandidate>& candidates = benchCandidates();
  for (auto _ : state) {
    for (const BenchCandidate& c : candidates) {
      benchmark::DoNotOptimize(exactWeight(c.d, survey, kSurveysPerCandidate));
    }
  }
  state.counters["per_candidate"] =
      benchmark::Counter(static_cast<double>(candidates.size()),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ExactWeight)->ArgsProduct({{2, 4, 6, 8}, {0, 3, 10}})->Unit(benchmark::kMicrosecond);

void BM_PathUnavailable(benchmark::State& state, std::string_view name) {
  state.SkipWithError(("this processor cannot run " + std::string(name)).c_str());
}

}  // namespace
}  // namespace netsize

int main(int argc, char** argv) {
  const netsize::SimdChoice choice = netsize::simdPathFromEnvironment(std::getenv("NETSIZE_SIMD"));
  if (!choice.error.empty()) {
    std::fprintf(stderr, "%s\n", choice.error.c_str());
    return 64;
  }
  for (const netsize::KernelPath& entry : netsize::kernelPaths()) {
    if (choice.path != netsize::SimdPath::automatic && entry.path != choice.path) continue;
    const std::string name = "BM_WeighFast/" + std::string(entry.name);
    if (entry.available()) {
      benchmark::RegisterBenchmark(name.c_str(), netsize::BM_WeighFast, entry.path)->Unit(benchmark::kMillisecond);
    } else {
      benchmark::RegisterBenchmark(name.c_str(), netsize::BM_PathUnavailable, entry.name);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
