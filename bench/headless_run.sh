#!/usr/bin/env bash
# A whole headless run of the demo without capture: wall time, CPU time and peak resident memory.
#   bench/headless_run.sh [BUILD_DIR] [extra retrace options...]
set -euo pipefail
build=${1:-build}; shift || true
/usr/bin/time -f 'wall %e s, user %U s, system %S s, peak resident %M KB' \
  "$build/retrace" --headless --data "$build/data" "$@" >/dev/null
