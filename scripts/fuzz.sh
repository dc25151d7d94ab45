#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (build-fuzz/, ASan and UBSan on) and fuzzes each
# of them for MINUTES minutes (or N seconds, written Ns: 20s for a quick check):
#   scripts/fuzz.sh MINUTES|Ns [TARGET ...]   (all targets when none is named)
#   scripts/fuzz.sh --minimise [TARGET ...]   merge what fuzzing found into fuzz/corpus/, minimised
# Each target fuzzes in fork mode with FUZZ_WORKERS worker processes (default 1), at most
# FUZZ_JOBS targets at a time (default 4), all at nice 19: the machine is shared. A target's
# growing corpus is build-fuzz/corpus/TARGET (seeded from fuzz/corpus/TARGET), its crashes,
# timeouts and out-of-memory inputs go to build-fuzz/findings/TARGET/, its log to
# build-fuzz/logs/TARGET.log. At the end one line per target: executions, coverage (edges and
# features), corpus size and findings. A finding's input belongs in fuzz/corpus/TARGET once fixed.
# The fuzzing processes run in a fresh directory on /dev/shm (in build-fuzz/ where there is no
# /dev/shm), removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
build=$top/build-fuzz
targets_all=(picture quick_screen mesh studio_keyframes module module_play key_script options settings)

minimise=0
if [ "${1:-}" = --minimise ]; then minimise=1; shift
elif [[ "${1:-}" =~ ^0*[1-9][0-9]{0,5}$ ]]; then seconds=$((10#$1 * 60)); shift
elif [[ "${1:-}" =~ ^0*[1-9][0-9]{0,7}s$ ]]; then seconds=$((10#${1%s})); shift
else  # (libFuzzer takes a time of 0 as no limit: not a time to fuzz for)
  echo "usage: scripts/fuzz.sh MINUTES|Ns [TARGET ...] | --minimise [TARGET ...] (a time of at least 1)" >&2; exit 2
fi
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${targets_all[@]}")

# clang and its fuzzer runtime come with scripts/packages.txt: set-up only where they are missing.
if ! command -v clang++ >/dev/null 2>&1 || ! dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q "ok installed"; then
  scripts/setup.sh >/dev/null
fi
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$top" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DRETRACE_FUZZ=ON -DRETRACE_TESTS=OFF -DRETRACE_BENCH=OFF >/dev/null
fi
nice -n 19 cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-4}" --target $(printf 'fuzz_%s ' "${targets[@]}") >/dev/null

mkdir -p "$build/corpus" "$build/findings" "$build/logs"
# The targets whose readers take a file name (mesh, studio_keyframes) write every input to a file
# in the current directory: on a disk they were disk-bound (about 1,300 inputs a second, against
# 8,400 to 13,400 from memory). So the processes run in a directory on the tmpfs.
work_root=$build
[ -d /dev/shm ] && [ -w /dev/shm ] && work_root=/dev/shm
work=$(mktemp -d "$work_root/retrace-fuzz.XXXXXX")
# Each fuzzer runs in a process group of its own, with the worker processes it starts. When the
# script is interrupted (Ctrl+C) or terminated, it ends those groups and waits for them (a
# group's workers 5 s at the most) before removing the directory, so no fuzzer goes on without it.
fuzzers=()
stop_fuzzers() {
  local p i
  for p in "${fuzzers[@]}"; do kill -TERM -- "-$p" 2>/dev/null || true; done
  wait || true
  for p in "${fuzzers[@]}"; do
    for i in $(seq 50); do kill -0 -- "-$p" 2>/dev/null || break; sleep 0.1; done
  done
}
trap 'rm -rf "$work"' EXIT
trap 'stop_fuzzers; exit 130' INT
trap 'stop_fuzzers; exit 143' TERM
flags_of() {  # target-specific flags: the command line's --help writes to standard output
  case "$1" in options) echo "-close_fd_mask=1" ;; module_play) echo "-timeout=60" ;; *) echo "" ;; esac
}

if [ $minimise -eq 1 ]; then
  # The kept corpus is the smallest set that reaches every edge the seeds, the fuzzing corpus
  # and the findings reach (-use_counters=0: hit counts do not count, which keeps it small); the
  # fuzzing corpus in build-fuzz/corpus stays whole for the next run.
  for t in "${targets[@]}"; do
    fresh=$build/minimised/$t
    rm -rf "$fresh"; mkdir -p "$fresh" "$build/corpus/$t" "$build/findings/$t"
    if ! (cd "$work" && nice -n 19 "$build/fuzz/fuzz_$t" $(flags_of "$t") -use_counters=0 -merge=1 "$fresh" \
          "$top/fuzz/corpus/$t" "$build/corpus/$t" "$build/findings/$t" >"$build/logs/$t.merge.log" 2>&1) ||
       [ -z "$(ls -A "$fresh")" ]; then
      echo "$t: the merge failed (see $build/logs/$t.merge.log); fuzz/corpus/$t left as it was" >&2
      continue
    fi
    rm -rf "$top/fuzz/corpus/$t"; mkdir -p "$top/fuzz/corpus/$t"; cp "$fresh"/* "$top/fuzz/corpus/$t/"
    echo "$t: $(ls "$top/fuzz/corpus/$t" | wc -l) inputs, $(cat "$top/fuzz/corpus/$t"/* | wc -c) bytes in fuzz/corpus/$t"
  done
  exit 0
fi

# Starts target $1 in the background: the process (its id in fuzzers) is the fuzzer itself, the
# leader of its process group.
start_target() {
  local t=$1
  mkdir -p "$build/corpus/$t" "$build/findings/$t"
  cp -n "$top/fuzz/corpus/$t"/* "$build/corpus/$t/" 2>/dev/null || true
  (cd "$work" && exec setsid nice -n 19 "$build/fuzz/fuzz_$t" $(flags_of "$t") -fork="${FUZZ_WORKERS:-1}" \
    -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 -rss_limit_mb=2048 -max_total_time="$seconds" \
    -artifact_prefix="$build/findings/$t/" "$build/corpus/$t" >"$build/logs/$t.log" 2>&1) &
  fuzzers+=($!)
}

running=0
for t in "${targets[@]}"; do
  start_target "$t"
  running=$((running + 1))
  if [ $running -ge "${FUZZ_JOBS:-4}" ]; then wait -n || true; running=$((running - 1)); fi
done
wait || true

status=0
for t in "${targets[@]}"; do
  last=$(grep -E '^#[0-9]+' "$build/logs/$t.log" | grep 'cov:' | tail -1 || true)
  execs=$(sed -E 's/^#([0-9]+).*/\1/' <<<"$last")
  cov=$(sed -E 's/.*cov: ([0-9]+).*/\1/' <<<"$last")
  ft=$(sed -E 's/.*ft: ([0-9]+).*/\1/' <<<"$last")
  findings=$(find "$build/findings/$t" -type f | wc -l)
  [ "$findings" -gt 0 ] && status=1
  echo "$t: ${execs:-0} executions, coverage ${cov:-?} edges ${ft:-?} features, corpus $(ls "$build/corpus/$t" | wc -l) inputs, findings $findings"
done
exit $status
