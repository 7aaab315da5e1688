// Whether a run's table fits in memory, decided before it is allocated.
//
//   std::string error = netsize::checkRunFitsInMemory(options, netsize::usableMemoryBytes(threads));
//   if (!error.empty()) { ... refuse the run ... }
//
// Memory grows linearly with the candidates: every table entry takes
// sizeof(IntProbsWeights), its masses included, and a summary adds working
// copies for every entry with a positive weight. The check assumes the
// worst case, every candidate accepted, since the share that is accepted is
// only known after the run.
#pragma once

#include <cstdint>
#include <string>

#include "engine/run_settings.h"

namespace netsize {

// The most one candidate can cost: its table entry, its record in the
// run's progress, with a summary or plot its share of the
// summary's working copies, and with a checkpoint its share of the
// checkpoint's bytes.
std::uint64_t worstCaseBytesPerCandidate(bool with_quantiles, bool with_checkpoint = false);

// The least of the machine's physical memory, the control group's limit
// (cgroup v2 memory.max or v1 memory.limit_in_bytes) and, under an
// address-space limit (ulimit -v), what is left of it once the process's
// present mappings and the stacks of `threads` threads are set aside.
std::uint64_t usableMemoryBytes(unsigned threads);

// Under an address-space limit, has the allocator share one arena between
// all threads: glibc reserves 64 MiB of addresses for each arena it adds,
// which a limit of a few hundred megabytes cannot hold beside the threads'
// stacks. Call before the first thread starts.
void keepAllocatorWithinAddressLimit();

// Empty when the run fits in memory_bytes; otherwise the one-line message
// (with "netsize: " and a newline) that refuses it.
std::string checkRunFitsInMemory(const ProgramOptions& options, std::uint64_t memory_bytes);

// The most candidates a run with these options can hold in memory_bytes.
std::int64_t mostCandidatesInMemory(const ProgramOptions& options, std::uint64_t memory_bytes);

}  // namespace netsize
