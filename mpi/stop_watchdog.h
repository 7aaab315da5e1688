// Ending a rank that a signal asked to stop but that cannot get there: one
// that waits in a collective call for a rank that died (kill -9) never looks
// at its flag again, and the launcher kills it outright soon after the
// signal it sent, leaving its temporary files behind.
//
//   std::atomic<bool> returned{false};
//   netsize::startStopWatchdog(returned, rank);
//   int status = netsize::runProgram(...);
//   returned = true;
//
// Once a signal has been caught, the watchdog gives the run half a second
// to stop; if the program has not returned by then, it removes the reserved
// temporary files, says so, and ends the process with the signal's status.
#pragma once

#include <atomic>

namespace netsize {

void startStopWatchdog(const std::atomic<bool>& program_returned, int rank);

}  // namespace netsize
