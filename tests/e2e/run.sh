#!/usr/bin/env bash
# The end-to-end tests: the real program under Xvfb, driven through WebKitWebDriver.
#   tests/e2e/run.sh <absolute build dir> [test files...]
# The build must have been configured with -DMORVATHDECK_AUTOMATION=ON (scripts/test.sh does).
# Starts its own X server on a free display, bounds every step in time and ends what it started.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:?usage: tests/e2e/run.sh <absolute build dir> [test files...]}
shift
build=$(cd "$build" && pwd)

if [[ ! -x "$build/morvathdeck" ]]; then
  echo "e2e: $build/morvathdeck is not built"; exit 1
fi
if ! grep -q '^MORVATHDECK_AUTOMATION:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "e2e: $build was not configured with -DMORVATHDECK_AUTOMATION=ON"; exit 1
fi
for tool in Xvfb WebKitWebDriver xwininfo import node; do
  command -v "$tool" >/dev/null || { echo "e2e: $tool is missing (scripts/install-deps.sh installs it)"; exit 1; }
done
if [[ ! -d "$here/node_modules/selenium-webdriver" ]]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
fi

workdir=$(mktemp -d /tmp/mvd-e2e.XXXXXX)
xvfb_pid=
dbus_pid=
cleanup() {
  if [[ -n "$dbus_pid" ]]; then kill "$dbus_pid" 2>/dev/null || true; fi
  if [[ -n "$xvfb_pid" ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$xvfb_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$workdir"
}
trap cleanup EXIT INT TERM

# Xvfb picks a free display number itself and writes it to the given descriptor. Without
# auto-repeat (-r): a key whose release a loaded machine holds back would otherwise come again.
exec 3>"$workdir/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset -r >"$workdir/xvfb.log" 2>&1 </dev/null &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do
  [[ -s "$workdir/display" ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { echo "e2e: Xvfb did not start:"; cat "$workdir/xvfb.log"; exit 1; }
  sleep 0.1
done
[[ -s "$workdir/display" ]] || { echo "e2e: Xvfb gave no display number"; exit 1; }
export DISPLAY=":$(tr -dc '0-9' <"$workdir/display")"
for _ in $(seq 100); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done

# A session bus of our own, so nothing autolaunches one that outlives the run.
if command -v dbus-daemon >/dev/null; then
  dbus-daemon --session --nofork --nopidfile --print-address=4 4>"$workdir/bus" </dev/null >/dev/null 2>&1 &
  dbus_pid=$!
  for _ in $(seq 50); do [[ -s "$workdir/bus" ]] && break; sleep 0.1; done
  if [[ -s "$workdir/bus" ]]; then export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$workdir/bus"); fi
fi

export MORVATHDECK_BUILD_DIR="$build"
cd "$here"
if (($#)); then files=("$@"); else files=(tests/*.test.js); fi
# One program at a time: every test has the screen to itself.
timeout --kill-after=10 3600 node --test --test-concurrency=1 --test-timeout=600000 "${files[@]}" </dev/null
