// Whether a run's table fits in memory, decided before it is allocated.
//
//   std::string error = netsize::checkRunFitsInMemory(options, netsize::usableMemoryBytes());
//   if (!error.empty()) { ... refuse the run ... }
//
// Memory grows linearly with the candidates: every table entry takes
// sizeof(IntProbsWeights) at once, and an entry with a positive weight also
// keeps its eight bins on the heap. The check assumes the worst case, every
// candidate accepted, since the share that is accepted is only known after
// the run.
#pragma once

#include <cstdint>
#include <string>

#include "netsize/cli_options.h"

namespace netsize {

// The heap block malloc hands out for a request of `bytes`: glibc adds one
// size word and rounds up to 16 bytes.
std::uint64_t heapBlockBytes(std::uint64_t bytes);

// The most one candidate can cost: its table entry, its list of bins, and
// with a summary or plot its share of the summary's working copies.
std::uint64_t worstCaseBytesPerCandidate(bool with_quantiles);

// The smaller of the machine's physical memory and the control group's
// limit (cgroup v2 memory.max), when one is set.
std::uint64_t usableMemoryBytes();

// Empty when the run fits in memory_bytes; otherwise the one-line message
// (with "netsize: " and a newline) that refuses it.
std::string checkRunFitsInMemory(const ProgramOptions& options, std::uint64_t memory_bytes);

}  // namespace netsize
