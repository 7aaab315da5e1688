#!/usr/bin/env bash
# Ranks that are not given the same run, or of which one refuses it, end
# every rank with a message and a non-zero status: no rank crashes, waits
# forever, or prints a table mixed from different runs.
#   mpi_disagreement.sh MPIEXEC NETSIZE
set -u
mpiexec=$1
netsize=$2
run=(--candidates 320 --surveys 1000 --threads 2)
# A rank whose address space holds much less than the others'.
small=(bash -c 'ulimit -v 400000; exec "$0" "$@"' "$netsize")

failures=0
# check WHAT EXPECTED SECOND-RANK-COMMAND...: the first rank runs "${first[@]}";
# EXPECTED is a line the run must print on standard error.
first=("$netsize" "${run[@]}")
check() {
  local what=$1 expected=$2
  shift 2
  local out err status
  out=$(mktemp) err=$(mktemp)
  timeout 60 "$mpiexec" --oversubscribe --bind-to none -np 1 "${first[@]}" : -np 1 "$@" >"$out" 2>"$err"
  status=$?
  if [ "$status" -eq 0 ] || [ "$status" -eq 124 ] || [ -s "$out" ] || ! grep -qF -- "$expected" "$err"; then
    echo "FAILED: $what (status $status)"; echo "--- stdout"; cat "$out"; echo "--- stderr"; cat "$err"
    failures=$((failures + 1))
  else
    echo "ok: $what (status $status)"
  fi
  rm -f "$out" "$err"
}

other="netsize: rank 1 was given other options than rank 0; every rank of a shared run needs the same options"
check "another table size" "$other" "$netsize" --candidates 32000 --surveys 100 --threads 2
check "another seed" "$other" "$netsize" "${run[@]}" --seed 1
check "other weights" "$other" "$netsize" "${run[@]}" --weights exact
check "an option refused on one rank" \
  "netsize: rank 1: The following argument was not expected: --bogus" "$netsize" "${run[@]}" --bogus
check "--help on one rank" "$other" "$netsize" --help
large=(--candidates 4000000 --surveys 1 --threads 2)
first=("$netsize" "${large[@]}")
check "a memory refusal on one rank" "netsize: rank 1 cannot hold the run in its memory" "${small[@]}" "${large[@]}"

# A scale-up run's ranks meet before they read anything, and a rank given a
# one-question run beside them meets them as its own kind does.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'name,size\na,20000\nb,50000\n' > "$work/groups.csv"
printf 'a,b\n2,6\n6,14\n1,3\n4,12\n' > "$work/answers.csv"
scaleup=(--responses "$work/answers.csv" --known-populations "$work/groups.csv" --population 1000000
         --candidates 200 --threads 1)
first=("$netsize" "${scaleup[@]}")
check "a scale-up run with another seed" "$other" "$netsize" "${scaleup[@]}" --seed 1
check "a scale-up run beside a one-question run" "$other" "$netsize" "${run[@]}"
first=("$netsize" "${run[@]}")
check "a one-question run beside a scale-up run" "$other" "$netsize" "${scaleup[@]}"
exit $((failures > 0))
