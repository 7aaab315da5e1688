#!/usr/bin/env bash
# The bash completion as bash runs it, and the man page as groff reads it.
#   completion_test.sh NETSIZE.BASH NETSIZE.1
set -euo pipefail
completion=$1
man_page=$2
source "$completion"

# Completes the words as typed, the last one being completed.
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _netsize
  echo "${COMPREPLY[*]}"
}

expect() {
  local wanted=$1
  shift
  local got
  got=$(complete_words "$@")
  if [[ $got != "$wanted" ]]; then
    echo "completing '$*': got '$got', expected '$wanted'" >&2
    exit 1
  fi
}

expect "--format" netsize --form
expect "markdown csv json" netsize --format ""
expect "smc" netsize --sampler s
expect "calibrate" netsize cal
expect "--replicates" netsize calibrate --rep
# A command's own options only after its word.
expect "" netsize --rep
# A file name after an option that writes or reads one.
expect "$completion" netsize --samples "$completion"

if command -v groff >/dev/null; then
  warnings=$(groff -man -ww -z "$man_page" 2>&1)
  if [[ -n $warnings ]]; then
    echo "groff warns about the man page: $warnings" >&2
    exit 1
  fi
fi
