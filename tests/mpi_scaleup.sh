#!/usr/bin/env bash
# A scale-up run shared between MPI ranks prints the bytes of one process,
# on any number of ranks and threads, with either sampler: its report (with
# the hold-out runs, the predictive checks and a question answered in
# ranges), its samples and respondents files, and its rounds towards a
# target error, its answers or groups read from standard input or a file;
# a refusal is one line from rank 0 alone.
#   mpi_scaleup.sh MPIEXEC NETSIZE
set -u
mpiexec=$1
netsize=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'name,size\na,20000\nb,50000\nc,10000\nd,5000\n' > "$work/groups.csv"
cat > "$work/answers.csv" <<'CSV'
id,a,b,c,d,h
r00,2,6,0,0,0
r01,6,14,1,0,0
r02,7,24,5,3-5,1
r03,2,5,1,0,0
r04,4,12,2,0,1
r05,5,16,3,1,2
r06,2,6,1,0,0
r07,5,NA,1,1,1
r08,4,16,4,0,1
r09,1,7,1,0,0
r10,17,55,15,3-5,7
r11,12,37,10,2,4
r12,6,6,1,1-2,0
r13,9,15,4,2,3
r14,4,8,3,0,1
r15,4,6,2,2,1
r16,5,9,3,0,1
r17,5,18,1,1,1
r18,14,61,14,3-5,1
r19,12,21,3,0,1
r20,3,7,3,0,0
r21,17,37,8,3,3
r22,4,19,9,0,0
r23,6,12,2,0,2
r24,2,23,4,3-5,3
r25,13,15,5,1,0
r26,1,16,3,1-2,1
r27,2,3,0,1,0
r28,14,19,4,3-5,1
r29,1,3,1,0,0
r30,5,18,2,3-5,1
r31,7,24,4,2,0
r32,1,18,6,1-2,0
r33,15,23,6,3,2
r34,2,7,2,1-2,1
r35,3,7,2,1,0
r36,2,13,4,1-2,0
r37,3,10,0,0,0
r38,2,12,1,0,2
r39,1,5,2,0,2
CSV
groups=(--known-populations "$work/groups.csv")
answers=(--responses "$work/answers.csv")
model=(--population 1000000 --hidden h --answer-ranges d=0,1-2,3-5,6+)
survey=("${answers[@]}" "${groups[@]}" "${model[@]}" --candidates 1200)
# The prior sampler weighs a handful of respondents: on forty its weight
# rests on a few candidates.
head -13 "$work/answers.csv" > "$work/few.csv"
few=(--responses "$work/few.csv" "${groups[@]}" "${model[@]}" --sampler prior)
failures=0
# same WHAT INPUT ARGS...: one process, then 1, 2 and 3 ranks on 1 and 3
# threads, each given INPUT on standard input and writing its samples and
# respondents files beside its report. The shared runs start together, each
# in its own folder, and are compared as they end.
same() {
  local what=$1 input=$2
  shift 2
  "$netsize" "$@" --threads 3 --samples "$work/samples.csv" --respondents "$work/respondents.csv" \
    < "$input" > "$work/report" 2> "$work/messages"
  local status=$?
  local runs=()
  for ranks in 1 2 3; do
    for threads in 1 3; do
      local run="$work/$ranks-$threads"
      mkdir -p "$run"
      ( timeout 200 "$mpiexec" --oversubscribe --bind-to none -np "$ranks" "$netsize" "$@" --threads "$threads" \
          --samples "$run/samples.csv" --respondents "$run/respondents.csv" < "$input" > "$run/report" 2> "$run/messages"
        echo $? > "$run/status" ) &
      runs+=("$run")
    done
  done
  wait
  for run in "${runs[@]}"; do
    local many on=${run##*/}
    many=$(cat "$run/status")
    if [ "$status" -ne 0 ] || [ "$many" -ne 0 ] || ! cmp -s "$work/report" "$run/report" ||
       ! cmp -s "$work/samples.csv" "$run/samples.csv" || ! cmp -s "$work/respondents.csv" "$run/respondents.csv" ||
       ! cmp -s "$work/messages" "$run/messages"; then
      echo "FAILED: $what on ${on%-*} ranks of ${on#*-} threads (statuses $status and $many)"
      diff "$work/report" "$run/report" | head -20
      diff "$work/messages" "$run/messages" | head -20
      failures=$((failures + 1))
    else
      echo "ok: $what on ${on%-*} ranks of ${on#*-} threads"
    fi
    rm -rf "$run"
  done
  rm -f "$work/samples.csv" "$work/respondents.csv"
}
same "report" /dev/null "${survey[@]}" --holdout --summary --format json
same "target error" /dev/null "${survey[@]}" --target-error 3 --format csv
# The prior sampler's candidates are shared between the ranks: its rounds
# too, from 2,000 candidates up.
same "prior sampler" /dev/null "${few[@]}" --candidates 3000 --holdout --summary --format json
same "prior sampler's target error" /dev/null "${few[@]}" --candidates 1000 --target-error 4
# Standard input reaches rank 0 only, which passes it on.
same "--responses -" "$work/answers.csv" --responses - "${groups[@]}" "${model[@]}" --candidates 1200
same "--known-populations -" "$work/groups.csv" --responses "$work/few.csv" --known-populations - "${model[@]}" \
  --sampler prior --candidates 1000

timeout 60 "$mpiexec" --oversubscribe --bind-to none -np 3 "$netsize" "${survey[@]}" --bins 1..5:5 \
  > "$work/many.out" 2> "$work/many.err"
status=$?
# mpiexec adds lines of its own about the status; netsize's is one, rank 0's.
if [ "$status" -ne 65 ] || [ -s "$work/many.out" ] || [ "$(grep -c '^netsize: ' "$work/many.err")" -ne 1 ]; then
  echo "FAILED: a refusal on 3 ranks (status $status)"; cat "$work/many.err"; failures=$((failures + 1))
else
  echo "ok: a refusal on 3 ranks is one line, status 65"
fi
# --checkpoint is for one process: refused on 2 ranks with one line, status
# 64 and no file; kept by a run of one rank, which gives the same bytes.
timeout 60 "$mpiexec" --oversubscribe --bind-to none -np 2 "$netsize" "${survey[@]}" --checkpoint "$work/run.ckpt" \
  > "$work/many.out" 2> "$work/many.err"
status=$?
if [ "$status" -ne 64 ] || [ -s "$work/many.out" ] || [ -e "$work/run.ckpt" ] ||
   [ "$(grep -c '^netsize: --checkpoint is not available when the run is shared between processes$' "$work/many.err")" -ne 1 ]; then
  echo "FAILED: --checkpoint on 2 ranks (status $status)"; cat "$work/many.err"; failures=$((failures + 1))
else
  echo "ok: --checkpoint on 2 ranks is refused, status 64"
fi
"$netsize" "${survey[@]}" > "$work/one.out" 2> /dev/null
timeout 60 "$mpiexec" --oversubscribe --bind-to none -np 1 "$netsize" "${survey[@]}" --checkpoint "$work/run.ckpt" \
  > "$work/many.out" 2> /dev/null
status=$?
if [ "$status" -ne 0 ] || [ ! -s "$work/run.ckpt" ] || ! cmp -s "$work/one.out" "$work/many.out"; then
  echo "FAILED: --checkpoint on 1 rank (status $status)"; failures=$((failures + 1))
else
  echo "ok: --checkpoint on 1 rank"
fi
exit $((failures > 0))
