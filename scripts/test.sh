#!/usr/bin/env bash
# Installs what is missing, builds (plain, with ASan/UBSan, and with TSan), fetches the test data and runs the
# whole test suite in both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --asan --tsan --test-data
jobs=$(nproc 2>/dev/null || echo 2)
status=0
ctest --test-dir build --output-on-failure -j "$jobs" || status=1
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" || status=1
# The real-time clock's threads under ThreadSanitizer: its own tests and the real-time runs.
ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R '^Realtime' || status=1
exit $status
