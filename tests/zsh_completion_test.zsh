#!/usr/bin/env zsh
# The zsh completion as an interactive zsh runs it: each line below is
# typed with a Tab after it in a zsh under a pseudo-terminal, and the line
# the completion leaves is compared (the blank after a completed word goes
# when the next key is typed).
#   zsh_completion_test.zsh FOLDER-OF-_netsize
zmodload zsh/zpty

completed() {  # the line after typing $1 and a Tab
  zpty -b z zsh -f -i
  zpty -w z "PROMPT='> '; fpath=($1 \$fpath); autoload -U compinit; compinit -u -D; netsize() { : }"
  zpty -n -w z "$2"$'\t'
  sleep 2
  # The completed line, quoted and printed between markers.
  zpty -n -w z $'\C-aprint -r -- \'<<\C-e>>\'\n'
  sleep 0.5
  local all= chunk
  while zpty -r -t z chunk; do all+=$chunk; done
  zpty -d z
  all=${all//$'\r'/}
  print -r -- ${${(M)${(f)all}:#<<*>>}[-1]}
}

failed=0
for typed wanted in \
    "netsize --form" "<<netsize --format>>" \
    "netsize --format j" "<<netsize --format json>>" \
    "netsize --sampler s" "<<netsize --sampler smc>>" \
    "netsize calibrate --rep" "<<netsize calibrate --replicates>>"; do
  got=$(completed $1 $typed)
  if [[ $got != $wanted ]]; then
    print -u2 "completing '$typed': got '$got', expected '$wanted'"
    failed=1
  fi
done
exit $failed
