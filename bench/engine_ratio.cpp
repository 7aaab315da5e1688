// Whole runs of the straightforward model and the fast engine on the same
// reduced configuration, in one invocation, and the ratio of their times.
//
//   build/release/bench/netsize_engine_ratio [candidates] [surveys]
//
// Both use every hardware thread; the tables they print must be equal.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "netsize/estimation.h"

namespace {

double secondsFor(const netsize::EstimationConfig& config, std::string& report) {
  const auto start = std::chrono::steady_clock::now();
  const netsize::ResultTable table = netsize::runEstimation(config);
  const auto stop = std::chrono::steady_clock::now();
  report = netsize::formatReport(netsize::posteriorShares(table));
  return std::chrono::duration<double>(stop - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  netsize::EstimationConfig config;
  config.n_dists = argc > 1 ? std::atoll(argv[1]) : 320;
  config.n_surveys = argc > 2 ? std::atoll(argv[2]) : 1000;
  std::printf("reduced run: %lld candidates x %lld surveys, %u hardware threads\n",
              static_cast<long long>(config.n_dists), static_cast<long long>(config.n_surveys),
              std::thread::hardware_concurrency());

  std::string reference_report;
  std::string fast_report;
  config.engine = netsize::Engine::reference;
  const double reference = secondsFor(config, reference_report);
  config.engine = netsize::Engine::fast;
  const double fast = secondsFor(config, fast_report);
  std::printf("straightforward model: %.3f s\nfast engine (%s): %.4f s\nratio: %.1f\n", reference,
              std::string(netsize::simdPathName(netsize::bestSimdPath())).c_str(), fast, reference / fast);
  if (reference_report != fast_report) {
    std::printf("the two tables differ\n");
    return 1;
  }
  return 0;
}
