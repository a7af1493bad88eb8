#!/usr/bin/env bash
# Installs what building, running and testing need; quick when everything is already there.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

apt_packages=(
  g++ cmake ninja-build pkg-config git
  libargon2-dev libssl-dev libicu-dev libbrotli-dev libxss-dev libx11-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  webkit2gtk-driver xvfb xauth dbus-x11 x11-utils imagemagick xdotool xclip openbox
  g++-mingw-w64-x86-64 argon2 python3 python3-cryptography
  clang-14 libclang-rt-14-dev llvm-14
  nodejs npm
)

missing=()
for p in "${apt_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    # nodejs/npm may come from elsewhere; a working node and npm on PATH are enough.
    if [[ "$p" == nodejs || "$p" == npm ]] && command -v "${p/js/}" >/dev/null 2>&1; then continue; fi
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The user interface's packages, pinned by its lock file.
if [[ -f "$here/ui/package-lock.json" ]]; then
  stamp="$here/ui/node_modules/.install-stamp"
  if [[ ! -f "$stamp" || "$here/ui/package-lock.json" -nt "$stamp" ]]; then
    (cd "$here/ui" && npm ci --no-audit --no-fund --loglevel=error)
    touch "$stamp"
  fi
fi
if [[ -f "$here/tests/e2e/package-lock.json" ]]; then
  stamp="$here/tests/e2e/node_modules/.install-stamp"
  if [[ ! -f "$stamp" || "$here/tests/e2e/package-lock.json" -nt "$stamp" ]]; then
    (cd "$here/tests/e2e" && npm ci --no-audit --no-fund --loglevel=error)
    touch "$stamp"
  fi
fi
