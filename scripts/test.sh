#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
bash scripts/install-deps.sh test

build=${MORVATHDECK_TEST_BUILD_DIR:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
  -DMORVATHDECK_WERROR=ON -DMORVATHDECK_AUTOMATION=ON >/dev/null
cmake --build "$build" --parallel

status=0
(cd "$build" && TZ=UTC LANG=C.UTF-8 ctest --parallel "$(nproc)" --output-on-failure) || status=1
(cd ui && npm test --silent) || status=1

# The Windows-only units: compile-checked with mingw-w64.
bash scripts/check-windows.sh "$build" || status=1

# clang 14 with AddressSanitizer and UndefinedBehaviorSanitizer (assertions on): everything is
# built, every unit test and the call harness run, then each fuzz target for a fixed time.
asan=${MORVATHDECK_ASAN_BUILD_DIR:-build-asan}
asan_start=$SECONDS
CC=clang-14 CXX=clang++-14 cmake -S . -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DMORVATHDECK_WERROR=ON \
  -DMORVATHDECK_SANITIZE=address,undefined -DMORVATHDECK_FUZZ=ON >/dev/null
cmake --build "$asan" --parallel
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer UBSAN_OPTIONS=print_stacktrace=1
(cd "$asan" && TZ=UTC LANG=C.UTF-8 ctest --parallel "$(nproc)" --output-on-failure) || status=1
echo "clang + sanitizers, build and unit tests: $((SECONDS - asan_start)) s"
fuzz_start=$SECONDS
bash fuzz/run.sh "$asan" "${MORVATHDECK_FUZZ_SECONDS:-25}" || status=1
echo "fuzzing: $((SECONDS - fuzz_start)) s"
unset ASAN_SYMBOLIZER_PATH UBSAN_OPTIONS

# End-to-end: the real program under Xvfb.
if [[ -x tests/e2e/run.sh ]]; then
  tests/e2e/run.sh "$here/$build" || status=1
fi

exit $status
