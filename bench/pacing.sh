#!/usr/bin/env bash
# Measures a real-time run of the demo (not a test: it reports figures, it asserts nothing):
#   - scan-out pacing: each scan-out's host instant against the machine's 70.0863 Hz clock:
#     the interval jitter (host interval less the frame's own period), scan-outs missed or
#     doubled (a host interval above 1.5 or below 0.5 periods), and how far the host clock ran
#     ahead of the machine's by the end (time the machine stood still for late interrupts, less
#     what it has won back since by running a little faster);
#   - the CPU time of the whole run, as a share of one core, and how much of it the program's
#     thread and the interrupt thread took;
#   - the sound's latency: the card's hand-over interval, plus the mean queue before the device,
#     plus the device's own buffer.
# Usage: bench/pacing.sh [BUILD_DIR] [extra retrace options...]   (default build dir: build)
# RUNS=N runs it N times; BASE_BUILD=DIR takes turns with another build (A/B). With either, each
# run's report is kept to its main lines, and a summary gives each build's min and median share
# of one core (the host's load moves that figure: compare builds only in the same turns).
# The sound goes to SDL's dummy driver unless SDL_AUDIODRIVER is set. That driver takes its
# buffers on a timer of its own rather than at its rate; the "device's pace" line shows how far
# off it is, and underruns with it measure the driver as much as the machine.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
runs=${RUNS:-1}
base=${BASE_BUILD:-}
log=$(mktemp /tmp/retrace-pacing.XXXXXX)
trap 'rm -f "$log"' EXIT

# One real-time run of BUILD's demo, and its report.
report() {
  local build=$1
  shift
  SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy} "$build/retrace" --realtime --data "$build/data" --timing-log "$log" --overwrite "$@" >/dev/null  # (mktemp made the file)
  awk '
  $1 == "scanout" { n++; num[n] = $2; emu[n] = $3; wall[n] = $4; mode[n] = $5; irqs[n] = $6; reload[n] = $7; next }
  { v[$1] = $2 }
  END {
    missed = 0; doubled = 0; gaps = 0; sum = 0; sumsq = 0; maxdev = 0; over1 = 0; m = 0
    for (i = 2; i <= n; i++) {
      if (num[i] != num[i-1] + 1) gaps++
      period = emu[i] - emu[i-1]
      if (mode[i] != mode[i-1]) continue   # a mode set restarts the frame
      dt = wall[i] - wall[i-1]
      if (dt > 1.5 * period) missed++
      if (dt < 0.5 * period) doubled++
      dev = dt - period; if (dev < 0) dev = -dev
      m++; sum += dev
      b = int(dev / 10000); if (b > 100000) b = 100000; hist[b]++   # 10 us bins
      if (dev > maxdev) maxdev = dev
      if (dev > 1e6) over1++
    }
    # median and 99th percentile of the deviations, from the 10 us bins
    seen = 0; p50 = -1; p99 = -1
    for (b = 0; b <= 100000 && p99 < 0; b++) {
      seen += hist[b]
      if (p50 < 0 && seen >= m * 0.5) p50 = (b + 1) * 10000
      if (p99 < 0 && seen >= m * 0.99) p99 = (b + 1) * 10000
    }
    printf "scan-outs:               %d (numbering gaps: %d)\n", n, gaps
    printf "interval jitter:         mean %.3f ms, median under %.2f ms, p99 under %.2f ms, max %.3f ms\n", sum / m / 1e6, p50 / 1e6, p99 / 1e6, maxdev / 1e6
    printf "intervals over 1 ms off: %d of %d\n", over1, m
    printf "missed / doubled:        %d / %d\n", missed, doubled
    printf "host ahead of machine:   %.1f ms at the end (first scan-out %.1f ms)\n", (wall[n] - emu[n]) / 1e6, (wall[1] - emu[1]) / 1e6
    # The retrace timer: its interrupts per mode 13h frame (2: both phases at every retrace) and
    # the count loaded at the retrace (one frame less 4600 counts, about 12425 at 70 Hz).
    f13 = 0; l13 = 0
    for (i = 1; i <= n; i++) if (mode[i] == "13") { if (!f13) f13 = i; l13 = i; loads[reload[i]]++ }
    if (l13 > f13) {
      printf "timer interrupts:        %.3f a frame in mode 13h;", (irqs[l13] - irqs[f13]) / (num[l13] - num[f13])
      for (c in loads) printf " count %s at %d scan-outs", c, loads[c]
      printf "\n"
    }
    cpu = v["cpu_user_s"] + v["cpu_system_s"]
    printf "CPU time:                %.2f s user + %.2f s system over %.1f s: %.1f%% of one core\n", v["cpu_user_s"], v["cpu_system_s"], v["wall_s"], 100 * cpu / v["wall_s"]
    if ("cpu_thread_program_s" in v) {
      rest = cpu - v["cpu_thread_program_s"] - v["cpu_thread_interrupt_s"]
      printf "CPU by thread:           program %.2f s, interrupt %.2f s, the rest (sound device, main) %.2f s\n", v["cpu_thread_program_s"], v["cpu_thread_interrupt_s"], rest
    }
    # Each wake-up of a sleeping thread costs the host some tens of microseconds of CPU time.
    if ("program_wakeups" in v && n > 1)
      printf "wake-ups a scan-out:     program %.2f, interrupt thread %.2f\n", v["program_wakeups"] / n, v["interrupt_thread_wakeups"] / n
    if ("audio_rate_hz" in v) {
      lat = v["audio_push_interval_ms"] + v["audio_mean_queue_ms"] + v["audio_device_buffer_ms"]
      printf "audio latency:           %.1f ms (hand-over %.1f + queue %.1f mean, %.1f max + device %.1f at %d Hz)\n", lat, v["audio_push_interval_ms"], v["audio_mean_queue_ms"], v["audio_max_queue_ms"], v["audio_device_buffer_ms"], v["audio_rate_hz"]
      printf "audio underruns:         %d (frames dropped to keep the queue short: %d)\n", v["audio_underruns"], v["audio_dropped_frames"]
      printf "audio device pace:       takes %d frames a second at %d Hz\n", v["audio_device_takes_hz"], v["audio_rate_hz"]
    }
  }' "$log"
}

if [ "$runs" -le 1 ] && [ -z "$base" ]; then
  report "$build" "$@"
  exit 0
fi

# Min and median of the numbers on standard input.
min_median() { sort -n | awk '{ v[NR] = $1 } END { printf "min %.1f%%, median %.1f%% (%d runs)", v[1], (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), NR }'; }
builds=("$build")
[ -n "$base" ] && builds=("$base" "$build")
shares=$(mktemp /tmp/retrace-pacing-shares.XXXXXX)
trap 'rm -f "$log" "$shares"' EXIT
for round in $(seq "$runs"); do
  for b in "${builds[@]}"; do
    out=$(report "$b" "$@")
    echo "== round $round, $b (load $(cut -d' ' -f1 /proc/loadavg))"
    echo "$out" | grep -E '^(missed|CPU|wake-ups|interval jitter|host ahead|timer interrupts|audio underruns)'
    share=$(echo "$out" | sed -n 's/.*: \([0-9.]*\)% of one core/\1/p')
    echo "$b $share" >>"$shares"
  done
done
for b in "${builds[@]}"; do
  echo "$b: $(awk -v b="$b" '$1 == b { print $2 }' "$shares" | min_median) of one core"
done
