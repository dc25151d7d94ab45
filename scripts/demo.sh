#!/usr/bin/env bash
# Installs what is missing, builds, makes the data set and runs the demo: in a window with sound
# where there is a display, otherwise rendered to a video file (build/retrace-demo.mp4, its path
# printed at the end). Options are passed on to retrace.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/retrace --data build/data --overwrite "$@"
fi
echo "demo.sh: no display; rendering the demo to a video file" >&2
exec build/retrace --headless --data build/data --record build/retrace-demo.mp4 --overwrite "$@"
