#!/usr/bin/env bash
# Compile-checks the Windows-only units with mingw-w64 (they are built only on Windows).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
shopt -s nullglob
files=("$here"/src/platform/windows/*.cpp)
((${#files[@]})) || exit 0
for f in "${files[@]}"; do
  x86_64-w64-mingw32-g++ -std=c++20 -fsyntax-only -Wall -Wextra -Werror -DUNICODE -D_UNICODE \
    -I"$here/src" "$f"
done
echo "windows units: ${#files[@]} compile-checked"
