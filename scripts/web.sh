#!/usr/bin/env bash
# Builds the browser page into build-web/site/ and serves it on 127.0.0.1.
#   scripts/web.sh [--port N] [--no-serve]
# Installs what is missing first (scripts/packages.txt, through setup.sh), builds the native
# programs (they make the data set and the text screen's font), then the WebAssembly build with
# Debian's emscripten. --no-serve only builds. The page works from any static file server.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

port=8080
serve=1
while [ $# -gt 0 ]; do
  case "$1" in
    --port) [ $# -ge 2 ] || { echo "web.sh: --port needs a number" >&2; exit 2; }; port=$2; shift 2 ;;
    --port=*) port=${1#--port=}; shift ;;
    --no-serve) serve=0; shift ;;
    -h|--help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "web.sh: unknown option '$1'" >&2; exit 2 ;;
  esac
done
case "$port" in ''|*[!0-9]*) echo "web.sh: --port needs a number, not '$port'" >&2; exit 2 ;; esac
if [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then echo "web.sh: --port must be 1 to 65535, not $port" >&2; exit 2; fi

# The native programs only: they make the data set and the font, and the tests compare with them.
scripts/setup.sh --web --demo

# emscripten's tools are node programs that need Debian's node modules (acorn and friends); a
# node that is not Debian's does not look for them where Debian puts them.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
jobs=$(nproc 2>/dev/null || echo 2)
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
if [ ! -f build-web/CMakeCache.txt ]; then
  emcmake cmake -S "$top" -B build-web "${generator[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build build-web -j "$jobs"

site=build-web/site
rm -rf "$site/data"
build/retrace-tool data "$site/data" >/dev/null
build/retrace-tool font "$site/font.bin" --overwrite
# The list of the data files the page fetches one by one.
list=$(cd "$site/data" && ls -1 | python3 -c 'import json,sys; print(json.dumps([l.strip() for l in sys.stdin if l.strip()]))')
echo "$list" > "$site/data/files.json"
bytes=$(du -sb "$site" | cut -f1)
echo "web.sh: the page is in $site ($((bytes / 1024)) KB in all)"

if [ $serve -eq 1 ]; then
  echo "web.sh: serving it at http://127.0.0.1:$port/ (Ctrl+C stops)"
  exec python3 -m http.server "$port" --bind 127.0.0.1 --directory "$site"
fi
