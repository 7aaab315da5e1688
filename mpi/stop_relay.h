// Passing a signal that one rank caught to every other rank of a shared
// run while the ranks weigh, so that all of them stop at once and name the
// same signal.
//
//   netsize::StopRelay relay = netsize::startStopRelay();
//   control.on_progress = [&](std::int64_t done) { netsize::relayStops(relay); ... };
//   weighEntries(config, progress, table, control);   // stops when any rank is signalled
//   netsize::finishStopRelay(relay);                  // collective: every rank calls it
//
// Each rank keeps one receive posted for a stop from any other rank. At
// every tick (relayStops), a rank whose own signal has come sends its number
// to all the others once, and a rank that received one raises its flag as
// if it had caught that signal. finishStopRelay, collective, receives every
// stop still in flight, so no message outlives the relay.
#pragma once

#include <mpi.h>

#include <vector>

namespace netsize {

struct StopRelay {
  int incoming = 0;
  MPI_Request receive = MPI_REQUEST_NULL;
  bool received = false;
  int outgoing = 0;
  std::vector<MPI_Request> sends;
  std::vector<int> sent_to;  // per rank: 1 once a stop was sent to it
};

StopRelay startStopRelay();

// Not collective; call it from the thread that makes the run's MPI calls.
void relayStops(StopRelay& relay);

// Collective.
void finishStopRelay(StopRelay& relay);

}  // namespace netsize
