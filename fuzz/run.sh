#!/usr/bin/env bash
# Runs every fuzz target of a build (configured with -DMORVATHDECK_FUZZ=ON) for a fixed time, all
# at once, each from a fresh corpus holding its seeds (tests/fixtures/) and with its dictionary.
#   fuzz/run.sh <build dir> [seconds per target, default 25]
# A crash leaves its input in <build dir>/fuzz-artifacts/ and fails the run.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:?usage: fuzz/run.sh <build dir> [seconds]}" && pwd)
seconds=${2:-25}

declare -A dict=([document]=json [registry]=json [arguments]=dispatcher [dispatcher]=dispatcher)
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
pids=()
for name in document registry arguments dispatcher; do
  corpus="$build/fuzz-corpus/$name"
  rm -rf "$corpus"
  mkdir -p "$corpus"
  cp -r "$build/fuzz-seeds/$name/." "$corpus/"
  TZ=UTC LANG=C.UTF-8 "$build/fuzz_$name" -max_total_time="$seconds" -timeout=300 -rss_limit_mb=4096 \
    -print_final_stats=1 -dict="$here/${dict[$name]}.dict" -artifact_prefix="$artifacts/$name-" \
    "$corpus" >"$build/fuzz-$name.log" 2>&1 &
  pids+=($!)
done

status=0
i=0
for name in document registry arguments dispatcher; do
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz-$name.log" | tail -1)
    echo "fuzz_$name: ${runs:-?} inputs in ${seconds}s, no finding"
  else
    echo "fuzz_$name: FAILED, see $build/fuzz-$name.log"
    tail -n 40 "$build/fuzz-$name.log"
    status=1
  fi
  i=$((i + 1))
done
exit $status
