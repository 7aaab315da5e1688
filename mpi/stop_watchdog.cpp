/*
 * Runs a detached thread that polls the interrupt flag, gives the run a grace period, and then
 * ends the process itself unless the run has returned.
 */
#include "stop_watchdog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "system/atomic_file.h"
#include "system/interrupt.h"

namespace netsize {
namespace {

constexpr std::chrono::milliseconds kPollPeriod{50};
// Well within the second Open MPI waits between its SIGTERM and SIGKILL.
constexpr std::chrono::milliseconds kGrace{500};

}  // namespace

void startStopWatchdog(const std::atomic<bool>& program_returned, int rank) {
  // Detached, the thread keeps its reference to program_returned, so that flag must outlive it.
  std::thread([&program_returned, rank] {
    while (!interruptRequested().load()) std::this_thread::sleep_for(kPollPeriod);
    std::this_thread::sleep_for(kGrace);
    if (program_returned.load()) return;
    removeReservedTemporaryFiles();
    const int signo = interruptSignal();
    if (rank == 0) {
      std::fprintf(stderr, "netsize: stopped by signal %d (%s) while another rank did not answer; nothing was written\n",
                   signo, strsignal(signo));
    } else {
      std::fprintf(stderr, "netsize: rank %d: stopped by signal %d (%s) while another rank did not answer\n", rank,
                   signo, strsignal(signo));
    }
    std::fflush(stderr);
    // _Exit runs no atexit handlers or static destructors, which could wait on the stuck thread;
    // hence the flush above.
    std::_Exit(interruptExitStatus());
  }).detach();
}

}  // namespace netsize
