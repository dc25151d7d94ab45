#!/usr/bin/env bash
# Installs what is missing, builds the programs and the data set (not the tests and benchmarks)
# and runs the demo: in a window with sound where there is a display, otherwise rendered to a
# video file (build/retrace-demo.mp4, its path printed at the end). Options are passed on to
# retrace.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --demo
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/retrace --data build/data --overwrite "$@"
fi
echo "demo.sh: no display; rendering the demo to a video file" >&2
render=(build/retrace --headless --data build/data --record build/retrace-demo.mp4 --overwrite "$@")
if [ -t 2 ]; then
  exec "${render[@]}"  # retrace keeps a progress line on the terminal itself
fi
# Not a terminal (a log, a pipe): a line at every tenth of the render, from retrace's
# machine-readable progress ("frame=N total=M elapsed=S") on descriptor 3; the status is
# retrace's (pipefail).
report_progress() {
  local shown=0 frames=0 seconds=0 line pair frame=0 total=0 elapsed=0 tenth
  while read -r line; do
    case "$line" in
      frame=*)
        for pair in $line; do
          case "$pair" in
            frame=*) frame=${pair#*=} ;;
            total=*) total=${pair#*=} ;;
            elapsed=*) elapsed=${pair#*=} ;;
          esac
        done
        frames=$frame seconds=$elapsed
        tenth=$((total > 0 ? 10 * frame / total : 0))
        if [ "$tenth" -gt "$shown" ] && [ "$tenth" -lt 10 ]; then
          shown=$tenth
          echo "demo.sh: rendered $frame of about $total frames ($elapsed s)" >&2
        fi ;;
      progress=end) echo "demo.sh: $frames frames rendered and encoded in $seconds s" >&2 ;;
    esac
  done
}
exec 4>&1
"${render[@]}" --progress-fd 3 3>&1 1>&4 4>&- | report_progress
