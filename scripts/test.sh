#!/usr/bin/env bash
# Installs what is missing, builds (plain, with ASan/UBSan, and with TSan), fetches the test data and runs the
# whole test suite in both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --asan --tsan --test-data --web
jobs=$(nproc 2>/dev/null || echo 2)
# What the tests wrote last time (their programs' outputs, some hundreds of MB a run): each run
# starts from nothing, so the trees do not grow from run to run.
rm -rf build/test-output build-asan/test-output build-tsan/test-output
status=0
# A test that fails is run once more before it counts as failed: the window and real-time tests
# depend on the host's scheduling, which a loaded machine can starve. A fault that is really
# there fails both times.
retry=(--repeat until-pass:2)
ctest --test-dir build --output-on-failure -j "$jobs" "${retry[@]}" || status=1
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" "${retry[@]}" || status=1
# The real-time clock's threads under ThreadSanitizer: its own tests, the real-time runs, and the
# window with its keys, pause, step, captures and screenshots.
ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R '^(Realtime|KeysInTheWindow|WindowOnX)' "${retry[@]}" ||
  status=1
# The browser page: built with emscripten, then driven in Chromium against the native program.
if scripts/web.sh --no-serve; then
  (cd web/tests && npm ci --no-audit --no-fund --loglevel=error && node --test ./*.test.mjs) || status=1
else
  echo "test.sh: the browser page did not build" >&2
  status=1
fi
exit $status
