#!/usr/bin/env bash
# Compile-checks the Windows-only units with mingw-w64 (they are built only on Windows), and
# compiles the executable's resources with windres and checks what they hold.
#   scripts/check-windows.sh [build dir, default build-test]
# The build dir is a configured build of this checkout: it holds generated/windows/version.h, the
# program's identity for the resources.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$here/build-test}
version_h="$build/generated/windows/version.h"
if [[ ! -f "$version_h" ]]; then
  echo "check-windows: $version_h is missing; configure $build with cmake first" >&2
  exit 1
fi
shopt -s nullglob

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The platform layer sees itself and the text layer only, as in the build (cmake/layers.cmake).
mkdir -p "$work/include"
ln -s "$here/src/platform" "$work/include/platform"
ln -s "$here/src/text" "$work/include/text"

# The pure unit the Windows pieces share with this build compiles there too.
files=("$here"/src/platform/windows/*.cpp "$here"/src/platform/single_instance.cpp)
for f in "${files[@]}"; do
  x86_64-w64-mingw32-g++ -std=c++23 -fsyntax-only -Wall -Wextra -Werror -DUNICODE -D_UNICODE \
    -I"$work/include" "$f"
done
echo "windows units: ${#files[@]} compile-checked"

python3 "$here/icons/make-ico.py" "$work/morvathdeck.ico"
x86_64-w64-mingw32-windres -I"$work" -I"$here/src/platform/windows" -I"$(dirname "$version_h")" \
  -i "$here/src/platform/windows/morvathdeck.rc" -O res -o "$work/morvathdeck.res"
python3 "$here/scripts/check-windows-resources.py" "$work/morvathdeck.res"
