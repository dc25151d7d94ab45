#!/usr/bin/env bash
# Sets up a fresh Debian machine for retrace and builds it:
#   1. installs the Debian packages in scripts/packages.txt that are missing (as root, or through
#      sudo for a user who has it),
#   2. configures and builds into build/ (Ninja when present), which also makes the data set in
#      build/data.
# Options:
#   --asan        build a second tree, build-asan/, with AddressSanitizer and UBSan
#   --tsan        build a third tree, build-tsan/, with ThreadSanitizer (for the real-time tests)
#   --test-data   fetch the Debian packages whose files the tests read (scripts/debian-data.txt)
#   --demo        build only what the demo needs in build/ (the two programs and the data set;
#                 the tests and benchmarks are built by a later run without it)
#   --web         also install what the browser page needs (scripts/packages-web.txt: emscripten,
#                 and Chromium for its tests; node and npm where there are none)
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

want_asan=0; want_tsan=0; want_test_data=0; want_web=0; demo_only=0
for arg in "$@"; do
  case "$arg" in
    --asan) want_asan=1 ;;
    --tsan) want_tsan=1 ;;
    --test-data) want_test_data=1 ;;
    --web) want_web=1 ;;
    --demo) demo_only=1 ;;
    *) echo "setup.sh: unknown option '$arg'" >&2; exit 2 ;;
  esac
done

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"
  elif command -v sudo >/dev/null 2>&1; then sudo "$@"
  else echo "setup.sh: need root (or sudo) to run: $*" >&2; return 1; fi
}

missing=()
while read -r pkg; do
  [ -z "$pkg" ] && continue
  case "$pkg" in \#*) continue ;; esac
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then missing+=("$pkg"); fi
done < <(cat scripts/packages.txt; [ $want_web -eq 1 ] && cat scripts/packages-web.txt; true)
# Node and npm (for the page's tests) only where the machine has none of its own.
if [ $want_web -eq 1 ]; then
  command -v node >/dev/null 2>&1 || missing+=(nodejs)
  command -v npm >/dev/null 2>&1 || missing+=(npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup.sh: installing ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
jobs=$(nproc 2>/dev/null || echo 2)

targets=()
[ $demo_only -eq 1 ] && targets=(--target retrace retrace-tool dataset)

configure_and_build() {
  local dir=$1; shift
  if [ ! -f "$dir/CMakeCache.txt" ]; then cmake -S "$top" -B "$dir" "${generator[@]}" "$@" >/dev/null; fi
  cmake --build "$dir" -j "$jobs" "${targets[@]}"
}

configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ $want_asan -eq 1 ]; then
  configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DRETRACE_SANITIZE=ON -DRETRACE_BENCH=OFF
fi
if [ $want_tsan -eq 1 ]; then
  configure_and_build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRETRACE_TSAN=ON -DRETRACE_BENCH=OFF
fi
if [ $want_test_data -eq 1 ]; then
  # Package lists are needed for apt-get download; a failed fetch only skips the tests that need it.
  as_root apt-get update -qq || true
  mapfile -t data_pkgs < <(grep -v '^\s*\(#\|$\)' scripts/debian-data.txt)
  scripts/fetch-debian-data.sh build/debian-data "${data_pkgs[@]}" || true
  if [ $want_asan -eq 1 ]; then
    mkdir -p build-asan && ln -sfn "$top/build/debian-data" build-asan/debian-data
  fi
fi
