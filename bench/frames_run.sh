#!/usr/bin/env bash
# The cost of --frames: the plain headless demo and the same run saving every frame as PNG, in
# turns, RUNS times each; min and median wall time of each and the ratios of the minima and the
# medians.
#   bench/frames_run.sh [BUILD_DIR] [RUNS] [CPUS]
# CPUS (a taskset list such as 0-3) confines every run to those cores, to see a smaller machine.
# BASE_BUILD=DIR takes turns with another build (A/B): each round runs both builds' plain and
# --frames runs, and both builds' figures are printed (the host's load moves them: compare
# builds only in the same turns).
set -euo pipefail
build=${1:-build}
runs=${2:-5}
cpus=${3:-}
base=${BASE_BUILD:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")

wall() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}
stats() { sort -g | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f %.3f\n", v[1], m }'; }

builds=("$build")
[ -n "$base" ] && builds=("$base" "$build")
declare -A plain frames
for _ in $(seq "$runs"); do
  for b in "${builds[@]}"; do
    retrace=$(realpath "$b/retrace")
    data=$(realpath "$b/data")
    plain[$b]+="$(wall "${pin[@]}" "$retrace" --headless --data "$data") "
    rm -rf "$work/frames"
    frames[$b]+="$(wall "${pin[@]}" "$retrace" --headless --data "$data" --frames "$work/frames") "
  done
done
for b in "${builds[@]}"; do
  read -r pmin pmed < <(printf '%s\n' ${plain[$b]} | stats)
  read -r fmin fmed < <(printf '%s\n' ${frames[$b]} | stats)
  [ ${#builds[@]} -gt 1 ] && printf '%s (%s runs%s)\n' "$b" "$runs" "${cpus:+, cores $cpus}"
  printf 'plain headless   min %s s  median %s s\n' "$pmin" "$pmed"
  printf -- '--frames         min %s s  median %s s\n' "$fmin" "$fmed"
  printf 'ratio (medians)  %.2f   (minima) %.2f\n' "$(echo "$fmed / $pmed" | bc -l)" "$(echo "$fmin / $pmin" | bc -l)"
done
