#!/usr/bin/env bash
# Render time of `retrace-tool mod render FILE OUT.wav --seconds S` (the module played by the
# driver on the emulated card in the virtual clock) beside openmpt123 rendering the same module
# to a 16-bit 44100 Hz WAV, in the same run. The programs take turns, RUNS rounds, so that a
# change in the machine's load falls on all alike; each gets its min and median wall time, and
# the ratio openmpt123 / ours of the medians (and of the minima): 2.00 means twice as fast.
#   bench/mod_render.sh [BUILD_DIR] [SECONDS] [RUNS] [MODULE...]
# Without modules: the demo's notime.MOD and every module of tecnoballz-data and freedroid-data
# (fetched into BUILD_DIR/debian-data by scripts/fetch-debian-data.sh when missing).
# BASE_TOOL=PATH adds a third program in the turns (another build's retrace-tool, for A/B).
set -eu
build=${1:-build}
seconds=${2:-60}
runs=${3:-5}
shift $(($# < 3 ? $# : 3))
tool=$build/retrace-tool
base=${BASE_TOOL:-}
modules=("$@")
if [ ${#modules[@]} -eq 0 ]; then
  here=$(dirname "$0")
  "$here/../scripts/fetch-debian-data.sh" "$build/debian-data" tecnoballz-data freedroid-data || true
  modules=("$build/data/notime.MOD")
  while IFS= read -r m; do modules+=("$m"); done < <(find "$build/debian-data/tecnoballz-data" \
    "$build/debian-data/freedroid-data" -iname '*.mod' 2>/dev/null | sort)
fi
command -v openmpt123 >/dev/null || { echo "mod_render.sh: openmpt123 is not installed (Debian package openmpt123)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Prints the wall time of one run of a command, in seconds.
wall() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}
# min and median of the numbers on standard input.
stats() { sort -g | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.4f %.4f\n", v[1], m }'; }

printf '%-34s %17s %17s %11s' module 'ours min/median' 'openmpt min/med' 'ratio med/min'
[ -n "$base" ] && printf ' %17s' 'base min/median'
printf '\n'
worst=
for module in "${modules[@]}"; do
  ours=() theirs=() based=()
  for _ in $(seq "$runs"); do
    # (OUT removed first: an OUT that exists is refused, and a refusal would time nothing.)
    rm -f "$work/ours.wav" "$work/base.wav"
    ours+=("$(wall "$tool" mod render "$module" "$work/ours.wav" --seconds "$seconds")")
    theirs+=("$(wall openmpt123 --batch --force -q --samplerate 44100 --no-float --end-time "$seconds" -o "$work/theirs.wav" "$module")")
    [ -n "$base" ] && based+=("$(wall "$base" mod render "$module" "$work/base.wav" --seconds "$seconds")")
  done
  read -r omin omed < <(printf '%s\n' "${ours[@]}" | stats)
  read -r tmin tmed < <(printf '%s\n' "${theirs[@]}" | stats)
  rmed=$(echo "$tmed / $omed" | bc -l)
  rmin=$(echo "$tmin / $omin" | bc -l)
  printf '%-34s %8.4f/%-8.4f %8.4f/%-8.4f %5.2f/%-5.2f' "$(basename "$module")" "$omin" "$omed" "$tmin" "$tmed" "$rmed" "$rmin"
  if [ -n "$base" ]; then
    read -r bmin bmed < <(printf '%s\n' "${based[@]}" | stats)
    printf ' %8.4f/%-8.4f' "$bmin" "$bmed"
  fi
  printf '\n'
  if [ -z "$worst" ] || [ "$(echo "$rmed < $worst" | bc -l)" = 1 ]; then worst=$rmed; fi
done
printf 'lowest ratio of medians: %.2f\n' "$worst"
