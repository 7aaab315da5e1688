/*
 * Spreads a caught signal between ranks with nonblocking messages polled at each tick, then
 * accounts for every message at the end. The order is startStopRelay, relayStops at ticks,
 * finishStopRelay once.
 */
#include "stop_relay.h"

#include "distributed_run.h"
#include "system/interrupt.h"

namespace netsize {
namespace {

// The tag of stop messages, apart from every collective's traffic.
constexpr int kStopTag = 7101;

void noteReceived(StopRelay& relay) {
  relay.received = true;
  forwardInterrupt(relay.incoming);
}

}  // namespace

StopRelay startStopRelay() {
  StopRelay relay;
  relay.sent_to.assign(static_cast<std::size_t>(mpiSize()), 0);
  MPI_Irecv(&relay.incoming, 1, MPI_INT, MPI_ANY_SOURCE, kStopTag, MPI_COMM_WORLD, &relay.receive);
  return relay;
}

void relayStops(StopRelay& relay) {
  // Empty sends means nothing has gone out yet. A rank that has received a stop does not send it
  // on, since its sender addressed every other rank.
  if (relay.sends.empty() && interruptRequested().load() && !relay.received) {
    relay.outgoing = interruptSignal();
    const int me = mpiRank();
    for (int r = 0; r < static_cast<int>(relay.sent_to.size()); ++r) {
      if (r == me) continue;
      relay.sends.emplace_back();
      MPI_Isend(&relay.outgoing, 1, MPI_INT, r, kStopTag, MPI_COMM_WORLD, &relay.sends.back());
      relay.sent_to[static_cast<std::size_t>(r)] = 1;
    }
  }
  if (!relay.received) {
    int arrived = 0;
    MPI_Test(&relay.receive, &arrived, MPI_STATUS_IGNORE);
    if (arrived != 0) noteReceived(relay);
  }
}

void finishStopRelay(StopRelay& relay) {
  // A last tick for a signal that came after the previous one.
  relayStops(relay);
  MPI_Waitall(static_cast<int>(relay.sends.size()), relay.sends.data(), MPI_STATUSES_IGNORE);
  // How many stops were sent to this rank, from every rank's count.
  int expected = 0;
  // Sums each rank's column: if ranks 0 and 2 of three both sent, rank 1 expects 2 and the others
  // 1.
  MPI_Reduce_scatter_block(relay.sent_to.data(), &expected, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  if (!relay.received) {
    if (expected > 0) {
      MPI_Wait(&relay.receive, MPI_STATUS_IGNORE);
      noteReceived(relay);
    } else {
      // With no stop expected, the posted receive would never complete by itself.
      MPI_Cancel(&relay.receive);
      MPI_Wait(&relay.receive, MPI_STATUS_IGNORE);
    }
  }
  // The posted receive took one of them.
  for (int k = 1; k < expected; ++k) {
    int ignored = 0;
    MPI_Recv(&ignored, 1, MPI_INT, MPI_ANY_SOURCE, kStopTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  }
}

}  // namespace netsize
