// Stopping a run on SIGINT or SIGTERM.
//
//   netsize::catchInterrupts();
//   netsize::RunControl control{&netsize::interruptRequested(), ...};
//   if (!netsize::weighEntries(config, 0, n, table, control)) {
//     return netsize::interruptExitStatus();       // 128 + the signal number
//   }
//
// The handler only records the signal and raises the flag that the run's
// workers poll; everything else (removing temporary files, the exit) happens
// on the main thread, where it is safe.
#pragma once

#include <atomic>

namespace netsize {

// Installs the handlers for SIGINT and SIGTERM.
void catchInterrupts();

// Raised by the first SIGINT or SIGTERM; the run's cancel flag.
const std::atomic<bool>& interruptRequested();

// The number of the first signal caught, or 0.
int interruptSignal();

// 128 + interruptSignal(), the shell's convention for a death by signal.
int interruptExitStatus();

}  // namespace netsize
