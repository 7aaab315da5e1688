#include "netsize/memory_budget.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "netsize/posterior_summary.h"

namespace netsize {

std::uint64_t heapBlockBytes(std::uint64_t bytes) { return (bytes + sizeof(std::size_t) + 15) / 16 * 16; }

std::uint64_t worstCaseBytesPerCandidate(bool with_quantiles) {
  // The table entry, its eight bins on the heap, and the run's record of
  // the candidate's task (its weight and whether it is done).
  std::uint64_t bytes = sizeof(IntProbsWeights) + heapBlockBytes(kNumBins * sizeof(IntProb)) + sizeof(double) +
                        sizeof(std::uint8_t);
  if (with_quantiles) bytes += summaryBytesPerPositiveCandidate();
  return bytes;
}

std::uint64_t usableMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  std::uint64_t usable = pages > 0 && page_size > 0
                             ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size)
                             : UINT64_MAX;
  // In a container the machine's memory is not the process's to use.
  std::ifstream cgroup_limit("/sys/fs/cgroup/memory.max");
  std::uint64_t limit = 0;
  if (cgroup_limit >> limit) usable = std::min(usable, limit);  // "max" reads as no number
  return usable;
}

std::string checkRunFitsInMemory(const ProgramOptions& options, std::uint64_t memory_bytes) {
  const std::uint64_t per_candidate = worstCaseBytesPerCandidate(options.summary || !options.plot_path.empty());
  const auto candidates = static_cast<std::uint64_t>(options.config.n_dists);
  if (candidates <= memory_bytes / per_candidate) return {};
  constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
  char line[400];
  std::snprintf(line, sizeof line,
                "netsize: --candidates \"%lld\" is not accepted: the run may need %.1f GiB of memory "
                "(%llu bytes per candidate), more than the %.1f GiB available; expected at most %llu\n",
                static_cast<long long>(options.config.n_dists),
                static_cast<double>(candidates) * static_cast<double>(per_candidate) / kGiB,
                static_cast<unsigned long long>(per_candidate), static_cast<double>(memory_bytes) / kGiB,
                static_cast<unsigned long long>(memory_bytes / per_candidate));
  return line;
}

}  // namespace netsize
