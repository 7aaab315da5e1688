// The posterior predictive check of a whole run's table, timed: the
// candidates of the default run with exact weights (computed first, not
// timed), then posteriorPredictiveCheck on them, told the weights are exact
// as the summary tells it (so the acceptance probabilities are read off the
// weights and the time is the p-value's).
//
//   build/release/bench/netsize_predictive_check_bench [candidates] [threads] [max_candidates]
//
// candidates 100,000, threads 0 (every processor this process may use) and
// max_candidates 1000 unless given. The check is repeated three times and
// each time printed, with the figures it found (the same every time).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sampling/estimation.h"
#include "posterior/predictive_check.h"

int main(int argc, char** argv) {
  netsize::EstimationConfig config;
  config.weights = netsize::WeightKind::exact;
  if (argc > 1) config.candidates = std::stoll(argv[1]);
  if (argc > 2) config.threads = static_cast<unsigned>(std::stoul(argv[2]));
  netsize::PredictiveCheckLimits limits;
  if (argc > 3) limits.max_candidates = std::stoll(argv[3]);
  const unsigned threads = netsize::threadsOf(config);

  const auto run_start = std::chrono::steady_clock::now();
  const netsize::ResultTable table = netsize::runEstimation(config);
  const std::chrono::duration<double> run_time = std::chrono::steady_clock::now() - run_start;
  std::printf("run: %lld candidates, exact weights, %u threads, %.3f s\n", static_cast<long long>(config.candidates),
              threads, run_time.count());

  for (int repeat = 0; repeat < 3; ++repeat) {
    const auto start = std::chrono::steady_clock::now();
    const netsize::PredictiveCheck c =
        netsize::posteriorPredictiveCheck(table, config.survey, config.bins, threads, limits, config.n_surveys);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::printf(
        "check: %.3f s  acceptance %.17g  p-value %.17g +- %.17g (%lld batches)  candidates used %lld (%lld distinct)  "
        "count vectors %lld%s\n",
        elapsed.count(), c.acceptance_probability, c.p_value, c.p_value_se, static_cast<long long>(c.batches),
        static_cast<long long>(c.candidates_used),
        static_cast<long long>(c.distinct_candidates), static_cast<long long>(c.count_vectors),
        c.simulated ? "  (simulated)" : "");
  }
  return EXIT_SUCCESS;
}
