#!/usr/bin/env bash
# Render speed of `retrace-tool mod render` (the module played by the driver on the emulated card
# in the virtual clock), in times real time, beside openmpt123 rendering the same module to a
# 16-bit 44100 Hz WAV in the same run. Reports the ratio of the two speeds.
#   bench/mod_render.sh [BUILD_DIR] [SECONDS] [RUNS]
# Modules: the demo's notime.MOD and the first real module of tecnoballz-data (fetched into
# BUILD_DIR/debian-data). Each program runs RUNS times (default 5) and its fastest run counts,
# so that a busy machine disturbs the comparison less.
set -eu
build=${1:-build}
seconds=${2:-60}
runs=${3:-5}
tool=$build/retrace-tool
song=$build/data/notime.MOD
real=$(find "$build/debian-data/tecnoballz-data" -iname '*.mod' 2>/dev/null | sort | head -1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
# Prints the shortest wall time of `runs` runs of a command, in seconds.
wall() {
  local t0 t1 t best=
  for _ in $(seq "$runs"); do
    t0=$(now)
    "$@" >/dev/null 2>&1
    t1=$(now)
    t=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}
speed() { echo "scale=1; $1 / $2" | bc -l; }
# Seconds of audio in a WAV file (a module may end before the time asked for).
audio_seconds() { soxi -D "$1"; }

report() {
  local name=$1 module=$2
  local ours theirs nearest
  local ours_speed theirs_speed nearest_speed
  ours=$(wall "$tool" mod render "$module" "$work/ours.wav" --seconds "$seconds")
  ours_speed=$(speed "$(audio_seconds "$work/ours.wav")" "$ours")
  printf '%-28s retrace-tool mod render  %8.1fx real time\n' "$name" "$ours_speed"
  if command -v openmpt123 >/dev/null; then
    theirs=$(wall openmpt123 --batch --force -q --samplerate 44100 --no-float --end-time "$seconds" -o "$work/theirs.wav" "$module")
    nearest=$(wall openmpt123 --batch --force -q --samplerate 44100 --no-float --filter 1 --end-time "$seconds" -o "$work/nearest.wav" "$module")
    theirs_speed=$(speed "$(audio_seconds "$work/theirs.wav")" "$theirs")
    nearest_speed=$(speed "$(audio_seconds "$work/nearest.wav")" "$nearest")
    printf '%-28s openmpt123 (default)     %8.1fx real time   ours/theirs %.2f\n' "$name" "$theirs_speed" "$(echo "$ours_speed / $theirs_speed" | bc -l)"
    printf '%-28s openmpt123 (nearest)     %8.1fx real time   ours/theirs %.2f\n' "$name" "$nearest_speed" "$(echo "$ours_speed / $nearest_speed" | bc -l)"
  fi
}

report notime.MOD "$song"
if [ -n "$real" ]; then report "$(basename "$real")" "$real"; fi
