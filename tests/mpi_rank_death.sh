#!/usr/bin/env bash
# A rank killed part-way through a shared run makes the whole run fail with
# a non-zero status, and no rank is left waiting.
#   mpi_rank_death.sh MPIEXEC NETSIZE
set -u
mpiexec=$1
netsize=$2
"$mpiexec" -np 3 --oversubscribe --bind-to none "$netsize" --candidates 3200 --surveys 1000000 --threads 1 >/dev/null 2>&1 &
launcher=$!
# Wait for the ranks to be running, then kill one of them.
victim=""
for _ in $(seq 1 200); do
  victim=$(pgrep -f -n -- "$netsize --candidates 3200 --surveys 1000000" || true)
  [ -n "$victim" ] && [ "$victim" != "$launcher" ] && break
  sleep 0.05
done
[ -n "$victim" ] || { echo "no rank started"; kill -9 "$launcher"; exit 1; }
sleep 1
kill -9 "$victim"
for _ in $(seq 1 600); do
  if ! kill -0 "$launcher" 2>/dev/null; then
    wait "$launcher"
    status=$?
    if [ "$status" -eq 0 ]; then echo "the run ended with status 0 after a rank died"; exit 1; fi
    if pgrep -f -- "$netsize --candidates 3200 --surveys 1000000" >/dev/null; then
      echo "ranks are still running"; pkill -9 -f -- "$netsize --candidates 3200"; exit 1
    fi
    echo "the run failed with status $status, as it should"
    exit 0
  fi
  sleep 0.05
done
echo "the run did not end within 30 s of a rank's death"
kill -9 "$launcher"; pkill -9 -f -- "$netsize --candidates 3200"
exit 1
