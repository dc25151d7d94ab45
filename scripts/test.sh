#!/usr/bin/env bash
# Installs what is missing, builds (plain and with sanitizers), fetches the test data and runs the
# whole test suite in both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --asan --test-data
jobs=$(nproc 2>/dev/null || echo 2)
status=0
ctest --test-dir build --output-on-failure -j "$jobs" || status=1
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" || status=1
exit $status
