#!/usr/bin/env bash
# Render speed of `retrace-tool mod render` (the module played by the driver on the emulated card
# in the virtual clock), in times real time, beside openmpt123 rendering the same module to a
# 16-bit 44100 Hz WAV in the same run. Reports the ratio of the two speeds.
#   bench/mod_render.sh [BUILD_DIR] [SECONDS] [RUNS]
# Modules: the demo's notime.MOD and the first real module of tecnoballz-data (fetched into
# BUILD_DIR/debian-data). Each program runs RUNS times (default 5), in turns with the others, and
# its fastest run counts, so that a busy machine disturbs the comparison less.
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
# Prints the wall time of one run of a command, in seconds.
wall() {
  local t0 t1
  t0=$(now)
  "$@" >/dev/null 2>&1
  t1=$(now)
  echo "$t1 - $t0" | bc -l
}
shorter() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc -l)" = 1 ]; then echo "$2"; else echo "$1"; fi; }
speed() { echo "scale=1; $1 / $2" | bc -l; }
# Seconds of audio in a WAV file (a module may end before the time asked for).
audio_seconds() { soxi -D "$1"; }

# The three programs take turns, `runs` rounds, so that a change in the machine's load falls on
# all of them alike; each keeps its shortest time.
report() {
  local name=$1 module=$2
  local ours= theirs= nearest=
  local ours_speed theirs_speed nearest_speed
  local have_openmpt=
  command -v openmpt123 >/dev/null && have_openmpt=1
  for _ in $(seq "$runs"); do
    ours=$(shorter "$ours" "$(wall "$tool" mod render "$module" "$work/ours.wav" --seconds "$seconds")")
    if [ -n "$have_openmpt" ]; then
      theirs=$(shorter "$theirs" "$(wall openmpt123 --batch --force -q --samplerate 44100 --no-float --end-time "$seconds" -o "$work/theirs.wav" "$module")")
      nearest=$(shorter "$nearest" "$(wall openmpt123 --batch --force -q --samplerate 44100 --no-float --filter 1 --end-time "$seconds" -o "$work/nearest.wav" "$module")")
    fi
  done
  ours_speed=$(speed "$(audio_seconds "$work/ours.wav")" "$ours")
  printf '%-28s retrace-tool mod render  %8.1fx real time\n' "$name" "$ours_speed"
  if [ -n "$have_openmpt" ]; then
    theirs_speed=$(speed "$(audio_seconds "$work/theirs.wav")" "$theirs")
    nearest_speed=$(speed "$(audio_seconds "$work/nearest.wav")" "$nearest")
    printf '%-28s openmpt123 (default)     %8.1fx real time   ours/theirs %.2f\n' "$name" "$theirs_speed" "$(echo "$ours_speed / $theirs_speed" | bc -l)"
    printf '%-28s openmpt123 (nearest)     %8.1fx real time   ours/theirs %.2f\n' "$name" "$nearest_speed" "$(echo "$ours_speed / $nearest_speed" | bc -l)"
  fi
}

report notime.MOD "$song"
if [ -n "$real" ]; then report "$(basename "$real")" "$real"; fi
