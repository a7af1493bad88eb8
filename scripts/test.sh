#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
bash scripts/install-deps.sh

build=${MORVATHDECK_TEST_BUILD_DIR:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMORVATHDECK_WERROR=ON -DMORVATHDECK_AUTOMATION=ON >/dev/null
cmake --build "$build" --parallel

status=0
(cd "$build" && TZ=UTC LANG=C.UTF-8 ctest --parallel "$(nproc)" --output-on-failure) || status=1
(cd ui && npm test --silent) || status=1

# The Windows-only units: compile-checked with mingw-w64.
bash scripts/check-windows.sh || status=1

# End-to-end: the real program under Xvfb.
if [[ -x tests/e2e/run.sh ]]; then
  tests/e2e/run.sh "$here/$build" || status=1
fi

exit $status
