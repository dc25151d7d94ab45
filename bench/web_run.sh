#!/usr/bin/env bash
# The browser page's test mode against real time and the native run (see web/tests/bench.mjs).
#   bench/web_run.sh [RUNS]    (after scripts/web.sh --no-serve)
set -euo pipefail
cd "$(dirname "$0")/../web/tests"
[ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error
exec node bench.mjs "${1:-5}"
