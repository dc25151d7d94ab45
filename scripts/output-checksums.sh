#!/usr/bin/env bash
# Prints the checksums that prove a change left the output alone: every scan-out of the headless
# demo and of the gallery (as PNG files), the two runs' WAV files and their console bytes.
#   scripts/output-checksums.sh [BUILD_DIR] > before.txt   (then again after the change, and diff)
# BUILD_DIR defaults to build/. The runs go into a temporary directory that is removed after.
set -euo pipefail
build=${1:-build}
retrace=$(realpath "$build/retrace")
data=$(realpath "$build/data")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
for run in demo gallery; do
  extra=()
  [ "$run" = gallery ] && extra=(--gallery)
  mkdir "$run"
  "$retrace" --headless "${extra[@]}" --data "$data" --cp437 --frames "$run/frames" --wav "$run/sound.wav" \
    > "$run/console.bin"
  (cd "$run/frames" && sha256sum -- *.png | sed "s|^|$run frame |")
  (cd "$run" && sha256sum sound.wav console.bin | sed "s|^|$run |")
done
