#!/usr/bin/env bash
# A shared run meets signals and standard input as one process does: a
# signal to any rank stops every rank within a second with that signal's
# status and name, a rank killed outright leaves no temporary file behind,
# and --responses - is read once, by rank 0, for every rank, which a signal
# to rank 0 stops while it waits for it.
#   mpi_signals_and_input.sh MPIEXEC NETSIZE REDUCED_REPORT
set -u
mpiexec=$1
netsize=$2
reduced_report=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
long_run=(--candidates 4000000 --surveys 10000 --threads 2 --samples s.csv)

# signal_case SIGNAL STATUS MESSAGE: the signal goes to rank 1 of two.
signal_case() {
  local signal=$1 status=$2 message=$3
  rm -f ./* ./.s.csv* 2>/dev/null
  "$mpiexec" -np 2 --oversubscribe --bind-to none "$netsize" "${long_run[@]}" >out.txt 2>err.txt &
  local launcher=$! ranks="" victim=""
  for _ in $(seq 1 200); do
    ranks=$(pgrep -f -- "^$netsize ${long_run[*]}" | tr '\n' ' ')
    [ "$(echo "$ranks" | wc -w)" -eq 2 ] && ls .s.csv.tmp-* >/dev/null 2>&1 && break
    sleep 0.05
  done
  victim=$(echo "$ranks" | awk '{print $2}')
  if [ -z "$victim" ]; then fail "$signal: the ranks did not start"; kill -9 "$launcher"; return; fi
  sleep 1
  local start
  start=$(date +%s%N)
  kill -"$signal" "$victim"
  while pgrep -f -- "^$netsize ${long_run[*]}" >/dev/null; do
    if [ $(( ($(date +%s%N) - start) / 1000000 )) -gt 10000 ]; then break; fi
    sleep 0.02
  done
  local stopped_ms=$(( ($(date +%s%N) - start) / 1000000 ))
  wait "$launcher"
  local got=$?
  # A stop takes a tick or two (a quarter of a second each); three seconds
  # leave room for a loaded machine and still catch ranks that run on to the
  # end of their share. A killed rank is noticed by the launcher, which
  # takes its own time.
  if [ "$signal" != KILL ] && [ "$stopped_ms" -gt 3000 ]; then fail "$signal: the ranks took ${stopped_ms} ms to stop"; fi
  [ "$got" -eq "$status" ] || fail "$signal: status $got, expected $status"
  grep -qF -- "$message" err.txt || { fail "$signal: no line \"$message\""; cat err.txt; }
  [ -s out.txt ] && fail "$signal: something was printed on standard output"
  if ls -A | grep -q '^\.s\.csv'; then fail "$signal: a temporary file was left: $(ls -A)"; fi
  echo "done: $signal to rank 1 (status $got, ranks stopped after ${stopped_ms} ms)"
}
signal_case TERM 143 "netsize: stopped by signal 15 (Terminated); nothing was written"
signal_case INT 130 "netsize: stopped by signal 2 (Interrupt); nothing was written"
signal_case KILL 137 "netsize: stopped by signal 15 (Terminated) while another rank did not answer"

# Standard input reaches rank 0 only; every rank must weigh its survey.
{
  echo matches
  for n in $(seq 69); do echo 0; done
  for n in $(seq 46); do echo 1; done
  for n in $(seq 19); do echo 2; done
  for n in $(seq 14); do echo 3; done
} >r.csv
"$mpiexec" -np 3 --oversubscribe --bind-to none "$netsize" --candidates 320 --surveys 1000 --responses - <r.csv >out.txt 2>err.txt
status=$?
if [ "$status" -ne 0 ] || ! cmp -s out.txt "$reduced_report"; then
  fail "--responses - under 3 ranks (status $status)"; cat err.txt
else
  echo "ok: --responses - is read by rank 0 for all 3 ranks"
fi

# A signal to rank 0 while it waits for standard input stops the others too,
# which wait for what it reads: in a run of one question and in a scale-up
# survey's.
printf 'name,size\na,20000\nb,50000\n' > groups.csv
mkfifo endless
# stdin_signal_case WHAT MESSAGE ARGS...
stdin_signal_case() {
  local what=$1 message=$2
  shift 2
  "$mpiexec" -np 2 --oversubscribe --bind-to none "$netsize" "$@" <>endless >out.txt 2>err.txt &
  local launcher=$! reader="" status
  sleep 1.5
  for pid in $(pgrep -f -- "^$netsize $*"); do
    grep -qz '^OMPI_COMM_WORLD_RANK=0$' "/proc/$pid/environ" && reader=$pid
  done
  kill -TERM "$reader"
  wait "$launcher"
  status=$?
  if [ "$status" -ne 143 ] || ! grep -qF "$message" err.txt; then
    fail "SIGTERM while rank 0 reads standard input for $what (status $status)"; cat err.txt
  else
    echo "ok: SIGTERM while rank 0 reads standard input for $what stops every rank"
  fi
}
stdin_signal_case "one question" "netsize: stopped by signal 15 (Terminated) while reading --responses" \
  --responses - --candidates 320
stdin_signal_case "a scale-up survey" "netsize: stopped by signal 15 (Terminated); nothing was written" \
  --responses - --known-populations groups.csv --population 1000000

exit $((failures > 0))
