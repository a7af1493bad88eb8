#!/usr/bin/env bash
# Compile-checks the Windows-only units with mingw-w64 (they are built only on Windows), and
# compiles the executable's resources with windres and checks what they hold.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
shopt -s nullglob
# The pure units the Windows pieces share with this build compile there too.
files=("$here"/src/platform/windows/*.cpp "$here"/src/shell/handover.cpp)
for f in "${files[@]}"; do
  x86_64-w64-mingw32-g++ -std=c++23 -fsyntax-only -Wall -Wextra -Werror -DUNICODE -D_UNICODE \
    -I"$here/src" "$f"
done
echo "windows units: ${#files[@]} compile-checked"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/icons/make-ico.py" "$work/morvathdeck.ico"
x86_64-w64-mingw32-windres -I"$work" -I"$here/src/platform/windows" \
  -i "$here/src/platform/windows/morvathdeck.rc" -O res -o "$work/morvathdeck.res"
python3 "$here/scripts/check-windows-resources.py" "$work/morvathdeck.res"
