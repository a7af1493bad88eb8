#!/usr/bin/env bash
# Makes the load of a busy shared machine until it is stopped (Ctrl-C or SIGTERM): eight busy CPU
# loops and two writers that each write 1 MiB to a file of their own and flush it to the disk, over
# and over. Run the tests beside it to see whether any verdict depends on the machine's speed:
#   tests/load.sh & load=$!; tests/e2e/run.sh "$PWD/build-test"; kill $load; wait $load
# Stopped, it ends its loops and writers, waits for them and removes the writers' files.
#   tests/load.sh [folder for the writers' files; default ${TMPDIR:-/tmp}]
set -euo pipefail
base=${1:-${TMPDIR:-/tmp}}
folder=$(mktemp -d "$base/mvd-load.XXXXXX")
children=()

stop() {
  trap - EXIT INT TERM
  if ((${#children[@]})); then kill "${children[@]}" 2>/dev/null || true; fi
  wait
  rm -rf "$folder"
}
trap stop EXIT
trap 'exit 0' INT TERM

# A writer waits for its dd, so that when it ends nothing of it writes any more.
writer() {
  local file=$1 dd=
  trap 'if [[ -n $dd ]]; then kill "$dd" 2>/dev/null || true; fi; wait; exit 0' TERM
  for (( ; ; )); do
    dd if=/dev/zero of="$file" bs=1M count=1 conv=fsync status=none &
    dd=$!
    wait "$dd" || true
    dd=
  done
}

for _ in 1 2 3 4 5 6 7 8; do
  (trap 'exit 0' TERM; for (( ; ; )); do :; done) &
  children+=($!)
done
for n in 1 2; do
  writer "$folder/writer-$n" &
  children+=($!)
done
echo "load: 8 CPU loops and 2 writers in $folder (pid $$)"
wait
