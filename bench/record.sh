#!/usr/bin/env bash
# The whole of `retrace --headless --record` beside its reference: ffmpeg alone encoding the same
# frames (the --frames PNG files) and sound (the --wav file) in one pass with the same settings.
# Both take turns, RUNS rounds; min and median wall time of each and the ratio ours / reference
# (1.15 at most is the aim).
#   bench/record.sh [BUILD_DIR] [RUNS] [mp4|mkv] [extra retrace options...]
set -euo pipefail
build=${1:-build}
runs=${2:-3}
format=${3:-mp4}
shift $(($# < 3 ? $# : 3))
retrace=$(realpath "$build/retrace")
data=$(realpath "$build/data")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The recorder's settings (host/recorder.cpp): 125875/1796 frames a second, 960x720 nearest
# neighbour, H.264 + AAC in MP4 or FFV1 + FLAC in Matroska.
if [ "$format" = mkv ]; then
  codecs=(-c:v ffv1 -level 3 -slices 4 -threads 4 -pix_fmt bgr0 -c:a flac)
else
  codecs=(-c:v libx264 -preset fast -crf 18 -pix_fmt yuv420p -c:a aac -b:a 192k -movflags +faststart
          -video_track_timescale 125875)
fi

"$retrace" --headless --data "$data" --frames "$work/frames" --wav "$work/sound.wav" "$@" >/dev/null

wall() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || echo "record.sh: failed: $*" >&2
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}
stats() { sort -g | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f %.2f\n", v[1], m }'; }

ours=() reference=()
for _ in $(seq "$runs"); do
  reference+=("$(wall ffmpeg -hide_banner -loglevel error -nostats -framerate 125875/1796 -i "$work/frames/%06d.png" \
    -i "$work/sound.wav" -map 0:v:0 -map 1:a:0 -vf scale=960:720:flags=neighbor "${codecs[@]}" -y "$work/reference.$format")")
  rm -f "$work/ours.$format"  # (an existing output is refused)
  ours+=("$(wall "$retrace" --headless --data "$data" --record "$work/ours.$format" "$@")")
done
read -r omin omed < <(printf '%s\n' "${ours[@]}" | stats)
read -r rmin rmed < <(printf '%s\n' "${reference[@]}" | stats)
printf 'retrace --record (%s)    min %s s  median %s s\n' "$format" "$omin" "$omed"
printf 'ffmpeg from PNG + WAV    min %s s  median %s s\n' "$rmin" "$rmed"
printf 'ratio ours / reference   %.2f (medians)  %.2f (minima)\n' "$(echo "$omed / $rmed" | bc -l)" "$(echo "$omin / $rmin" | bc -l)"
