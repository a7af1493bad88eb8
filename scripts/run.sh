#!/usr/bin/env bash
# Installs what is missing for building and running (no test tools), builds Morvathdeck without its
# tests and benchmarks, and starts it.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
bash scripts/install-deps.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build --parallel
if [[ ! -x build/morvathdeck ]]; then
  echo "run.sh: the build ended without build/morvathdeck" >&2
  exit 1
fi
exec build/morvathdeck "$@"
