// Whole runs of the straightforward model and the fast engine on the same
// reduced configuration, in one invocation, and the ratio of their times.
//
//   build/release/bench/netsize_engine_ratio [candidates] [surveys] [threads]
//
// Both use the same threads (0, the default: every processor this process
// may use); the tables they print must be equal. NETSIZE_SIMD=<path> runs
// the fast engine on that kernel path. The fast engine's run is
// short enough to be disturbed by anything else on the machine, so it is
// repeated and its median taken.
//
// On a virtual machine the host may run other guests on the same cores and
// take processor time from this one ("steal"). Each engine's line gives the
// share of this machine's busy processor time the host took while it ran,
// where Linux reports it: figures measured under a large share are not
// comparable with quiet ones.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "sampling/estimation.h"
#include "report/output_formats.h"

namespace {

// The machine's processor time so far, in clock ticks: busy (user, nice,
// system, interrupts, steal) and taken by the host (steal).
struct ProcessorTicks {
  unsigned long long busy = 0, steal = 0;
};

std::optional<ProcessorTicks> processorTicks() {
  std::ifstream stat("/proc/stat");
  std::string label;
  unsigned long long user, nice, system, idle, iowait, irq, softirq, steal;
  if (!(stat >> label >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal) || label != "cpu") {
    return std::nullopt;
  }
  return ProcessorTicks{user + nice + system + irq + softirq + steal, steal};
}

// "" when the ticks cannot be read or nothing ran.
std::string stealShare(const std::optional<ProcessorTicks>& before, const std::optional<ProcessorTicks>& after) {
  if (!before || !after || after->busy <= before->busy) return "";
  const auto stolen = static_cast<double>(after->steal - before->steal);
  const double share = stolen / static_cast<double>(after->busy - before->busy);
  char text[64];
  std::snprintf(text, sizeof text, ", host steal %.0f%%", 100 * share);
  return text;
}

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
  const netsize::SimdChoice choice = netsize::simdPathFromEnvironment(std::getenv("NETSIZE_SIMD"));
  if (!choice.error.empty()) {
    std::fprintf(stderr, "%s\n", choice.error.c_str());
    return 64;
  }
  config.simd = choice.path;
  config.candidates = argc > 1 ? std::atoll(argv[1]) : 320;
  config.n_surveys = argc > 2 ? std::atoll(argv[2]) : 1000;
  config.threads = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 0;
  const unsigned threads = config.threads == 0 ? netsize::usableProcessors() : config.threads;
  std::printf("reduced run: %lld candidates x %lld surveys, %u threads of %u hardware threads\n",
              static_cast<long long>(config.candidates), static_cast<long long>(config.n_surveys), threads,
              std::thread::hardware_concurrency());

  std::string reference_report;
  std::string fast_report;
  config.engine = netsize::Engine::reference;
  const auto before_reference = processorTicks();
  const double reference = secondsFor(config, reference_report);
  const auto after_reference = processorTicks();
  config.engine = netsize::Engine::fast;
  std::array<double, 5> fast_runs{};
  for (double& run : fast_runs) run = secondsFor(config, fast_report);
  const auto after_fast = processorTicks();
  std::sort(fast_runs.begin(), fast_runs.end());
  const double fast = fast_runs[fast_runs.size() / 2];
  std::printf("straightforward model: %.3f s%s\n", reference, stealShare(before_reference, after_reference).c_str());
  std::printf("fast engine (%s): %.4f s (median of %zu; %.4f to %.4f s%s)\nratio: %.1f\n",
              std::string(netsize::simdPathName(config.simd == netsize::SimdPath::automatic ? netsize::bestSimdPath()
                                                                                        : config.simd))
                  .c_str(), fast, fast_runs.size(),
              fast_runs.front(), fast_runs.back(), stealShare(after_reference, after_fast).c_str(), reference / fast);
  if (reference_report != fast_report) {
    std::printf("the two tables differ\n");
    return 1;
  }
  return 0;
}
