// Stopping a run on a signal that asks the process to end.
//
//   netsize::catchInterrupts();
//   netsize::RunControl control{&netsize::interruptRequested(), ...};
//   if (!netsize::weighEntries(config, 0, n, table, control)) {
//     return netsize::interruptExitStatus();       // 128 + the signal number
//   }
//
// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2 and SIGALRM all stop a
// run the same way. The handler only records the signal and raises the flag
// that the run polls; everything else (removing temporary files, the exit)
// happens on the main thread, where it is safe. SIGPIPE and SIGXFSZ are
// ignored, so a closed pipe or a file size limit makes the write fail with
// an error the program reports, instead of killing it silently.
#pragma once

#include <atomic>

namespace netsize {

// Installs the handlers, and ignores SIGPIPE and SIGXFSZ.
void catchInterrupts();

// Raised by the first signal caught; the run's cancel flag.
const std::atomic<bool>& interruptRequested();

// The number of the first signal caught, or 0.
int interruptSignal();

// 128 + interruptSignal(), the shell's convention for a death by signal.
int interruptExitStatus();

// Raises the flag as if this process had caught signo: for a signal that
// another process of a shared run caught, so that every process stops and
// names the same signal.
void forwardInterrupt(int signo);

}  // namespace netsize
