#!/usr/bin/env bash
# Installs what is missing, builds Morvathdeck and starts it.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --parallel
if [[ -x build/morvathdeck ]]; then
  exec build/morvathdeck "$@"
fi
echo "Everything is built; the desktop program itself is not there yet."
