#!/bin/sh
# Builds ovc twice (normally, and under AddressSanitizer and
# UndefinedBehaviorSanitizer), warnings as errors, and runs every test in
# each build (the layering of the includes among them); then builds the fuzz
# targets with clang, without the precompiled header (so that a source that
# leans on it shows), and runs the scanner's, the
# parser's, module checking's and the whole front end's fuzzers for a minute
# each, with inputs of up to a megabyte, long enough to nest as deeply as the
# reader bounds. Each stage says how long it took, and the end lists them all
# again.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 4)
# The machine is shared with other builds: never more than 8 jobs.
if [ "$jobs" -gt 8 ]; then jobs=8; fi
timings=""
# Runs one stage (its name, then the command) and records its wall-clock time.
stage() {
  name=$1
  shift
  started=$(date +%s)
  "$@"
  took=$(($(date +%s) - started))
  line=$(printf '%-24s %4d min %02d s' "$name" $((took / 60)) $((took % 60)))
  echo "check.sh: $line"
  timings="$timings$line
"
}
fuzz() {
  mkdir -p "build-fuzz/corpus/$1" build-fuzz/artifacts
  "./build-fuzz/$1_fuzz" -max_total_time=60 -timeout=10 -rss_limit_mb=2048 -max_len=1048576 -print_final_stats=1 \
    -artifact_prefix=build-fuzz/artifacts/ "build-fuzz/corpus/$1" "fuzz/corpus/$1"
}
stage "build" sh -c "cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVC_WERROR=ON &&
  cmake --build build -j $jobs"
stage "test" ctest --test-dir build --output-on-failure -j "$jobs"
stage "sanitizer build" sh -c "cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOVC_SANITIZE=ON -DOVC_WERROR=ON &&
  cmake --build build-asan -j $jobs"
# The ratios of the timing tests mean nothing under the sanitizers, whose
# allocator keeps freed memory aside and checks every access: there a walk
# that is linear in the normal build can take ten times as long at four
# times the size. They run in the normal build above.
stage "sanitizer test" env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE timing
stage "fuzz build" sh -c "CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVC_FUZZ=ON -DOVC_WERROR=ON -DOVC_PCH=OFF -DOVC_UNITY=OFF &&
  cmake --build build-fuzz -j $jobs"
stage "fuzz scanner" fuzz scanner
stage "fuzz parser" fuzz parser
stage "fuzz check" fuzz check
stage "fuzz front end" fuzz frontend
echo "check.sh: every stage passed; the time each took:"
printf '%s' "$timings"
