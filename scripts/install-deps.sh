#!/usr/bin/env bash
# Installs what is missing; quick when everything is already there.
#   scripts/install-deps.sh run    what building and running the program needs (scripts/run.sh)
#   scripts/install-deps.sh test   that, and what the tests, the checks and the benchmarks need
#                                  (scripts/test.sh)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
what=${1:-test}

# Building and running: the compiler and build tools, the libraries the program links, and node
# with npm for the page.
run_packages=(
  g++ cmake ninja-build pkg-config
  libargon2-dev libssl-dev libicu-dev libbrotli-dev libxss-dev libx11-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  nodejs npm
)
# Testing on top: GoogleTest, Google Benchmark and nlohmann JSON (the benchmarks' yardstick); the
# end-to-end tests' driver, display, window manager and input tools; mingw-w64 for the Windows
# units; clang with its sanitizers and libFuzzer; the tools the test helpers call.
test_packages=(
  git
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  webkit2gtk-driver xvfb xauth dbus-x11 x11-utils imagemagick xdotool xclip openbox
  g++-mingw-w64-x86-64 argon2 python3 python3-cryptography
  clang-14 libclang-rt-14-dev llvm-14
)

case "$what" in
  run) apt_packages=("${run_packages[@]}") ;;
  test) apt_packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: scripts/install-deps.sh run|test" >&2; exit 2 ;;
esac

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

# The page's build (vite and its Svelte plug-in) needs node 20.19, 22.12 or newer; Debian 12's own is
# 18. Where the node on PATH is older, node 22 comes from npm's registry into /usr/local/bin, ahead
# of Debian's on PATH.
node_is_new_enough() {
  node -e 'const [major, minor] = process.versions.node.split(".").map(Number);
    process.exit((major === 20 && minor >= 19) || (major === 22 && minor >= 12) || major >= 24 ? 0 : 1)'
}
if ! node_is_new_enough; then
  echo "installing node 22 from npm (node $(node --version) is too old for the page's build)"
  npm install -g --no-audit --no-fund --loglevel=error node@22
  hash -r
  node_is_new_enough || { echo "install-deps.sh: node $(node --version) on PATH is still too old" >&2; exit 1; }
fi

# npm's own packages, each pinned by its lock file: the page's always, the end-to-end tests' only
# for testing.
npm_folders=("$here/ui")
[[ "$what" == test ]] && npm_folders+=("$here/tests/e2e")
for folder in "${npm_folders[@]}"; do
  [[ -f "$folder/package-lock.json" ]] || continue
  stamp="$folder/node_modules/.install-stamp"
  if [[ ! -f "$stamp" || "$folder/package-lock.json" -nt "$stamp" ]]; then
    (cd "$folder" && npm ci --no-audit --no-fund --loglevel=error)
    touch "$stamp"
  fi
done
