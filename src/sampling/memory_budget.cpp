#include "sampling/memory_budget.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "posterior/posterior_summary.h"
#include "system/refusal.h"

namespace netsize {
namespace {

// One task's bytes in a checkpoint: its number and its weight.
constexpr std::uint64_t kCheckpointBytesPerTask = 16;

// A number read from a file of the kernel's, or nothing ("max", missing).
std::optional<std::uint64_t> numberInFile(const std::string& path) {
  std::ifstream in(path);
  std::uint64_t value = 0;
  if (in >> value) return value;
  return std::nullopt;
}

// The memory limits of the control groups this process belongs to: in
// each hierarchy its own group's file, and the mount's top one (a
// container sees its own group there).
std::uint64_t controlGroupLimit() {
  std::uint64_t limit = UINT64_MAX;
  const auto consider = [&](const std::string& path) {
    if (const std::optional<std::uint64_t> v = numberInFile(path)) limit = std::min(limit, *v);
  };
  consider("/sys/fs/cgroup/memory.max");
  consider("/sys/fs/cgroup/memory/memory.limit_in_bytes");
  std::ifstream groups("/proc/self/cgroup");
  for (std::string line; std::getline(groups, line);) {
    // "0::/path" for cgroup v2, "4:memory:/path" for the v1 memory controller.
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (path.find("..") != std::string::npos) continue;
    if (controllers.empty()) consider("/sys/fs/cgroup" + path + "/memory.max");
    if (controllers == "memory") consider("/sys/fs/cgroup/memory" + path + "/memory.limit_in_bytes");
  }
  return limit;
}

// The address space a thread's stack takes.
std::uint64_t stackBytesPerThread() {
  constexpr std::uint64_t kDefaultStackBytes = std::uint64_t{8} << 20;
  rlimit stack{};
  const bool finite = getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY;
  return finite ? static_cast<std::uint64_t>(stack.rlim_cur) : kDefaultStackBytes;
}

// What ulimit -v leaves for the run's heap, or nothing when it is unlimited.
// The run's threads are the workers while it weighs, then the summary's
// bin threads beside the renderer and the samples writer; the allocator
// keeps to one arena then (keepAllocatorWithinAddressLimit).
std::optional<std::uint64_t> addressSpaceLeft(unsigned threads) {
  rlimit space{};
  if (getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY) return std::nullopt;
  const long page_size = sysconf(_SC_PAGE_SIZE);
  const std::uint64_t mapped = numberInFile("/proc/self/statm").value_or(0) * static_cast<std::uint64_t>(page_size);
  const std::uint64_t most_threads = std::max<std::uint64_t>(threads, kNumBins + 2);
  const std::uint64_t reserved = most_threads * stackBytesPerThread();
  const auto limit = static_cast<std::uint64_t>(space.rlim_cur);
  return limit > mapped + reserved ? limit - mapped - reserved : 0;
}

}  // namespace

std::uint64_t worstCaseBytesPerCandidate(bool with_quantiles, bool with_checkpoint) {
  // The table entry, with its masses in place, and the run's record of
  // the candidate's task (its weight and whether it is done).
  std::uint64_t bytes = sizeof(IntProbsWeights) + sizeof(double) + sizeof(std::uint8_t);
  if (with_quantiles) bytes += summaryBytesPerPositiveCandidate();
  if (with_checkpoint) bytes += kCheckpointBytesPerTask;
  return bytes;
}

void keepAllocatorWithinAddressLimit() {
#ifdef M_ARENA_MAX
  rlimit space{};
  if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) mallopt(M_ARENA_MAX, 1);
#endif
}

std::uint64_t usableMemoryBytes(unsigned threads) {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  std::uint64_t usable = pages > 0 && page_size > 0
                             ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size)
                             : UINT64_MAX;
  // In a container the machine's memory is not the process's to use.
  usable = std::min(usable, controlGroupLimit());
  if (const std::optional<std::uint64_t> left = addressSpaceLeft(threads)) usable = std::min(usable, *left);
  return usable;
}

std::int64_t mostCandidatesInMemory(const ProgramOptions& options, std::uint64_t memory_bytes) {
  const std::uint64_t per_candidate = worstCaseBytesPerCandidate(options.summary || !options.plot_path.empty(),
                                                                 !options.checkpoint_path.empty());
  return static_cast<std::int64_t>(std::min<std::uint64_t>(memory_bytes / per_candidate, INT64_MAX));
}

std::string checkRunFitsInMemory(const ProgramOptions& options, std::uint64_t memory_bytes) {
  const std::uint64_t per_candidate = worstCaseBytesPerCandidate(options.summary || !options.plot_path.empty(),
                                                                 !options.checkpoint_path.empty());
  const auto candidates = static_cast<std::uint64_t>(options.config.candidates);
  if (candidates <= memory_bytes / per_candidate) return {};
  // Each size in the largest unit it has one of, so that a small limit
  // does not read as 0.0 GiB.
  const auto size_text = [](double bytes) {
    constexpr const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB"};
    std::size_t unit = 0;
    while (unit + 1 < std::size(kUnits) && bytes >= 1024) {
      bytes /= 1024;
      ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
    return std::string(text);
  };
  char reason[400];
  std::snprintf(reason, sizeof reason,
                "the run may need %s of memory (%llu bytes per candidate), more than the %s available; "
                "expected at most %llu",
                size_text(static_cast<double>(candidates) * static_cast<double>(per_candidate)).c_str(),
                static_cast<unsigned long long>(per_candidate), size_text(static_cast<double>(memory_bytes)).c_str(),
                static_cast<unsigned long long>(memory_bytes / per_candidate));
  return refusalLine("--candidates", std::to_string(options.config.candidates), reason);
}

}  // namespace netsize
