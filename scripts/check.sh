#!/bin/sh
# Builds ovc three times (normally, as a user's Release build, and under
# AddressSanitizer and UndefinedBehaviorSanitizer), warnings as errors, and
# runs every test in each build (the layering of the includes among them);
# then builds the fuzz targets with clang and runs the scanner's, the
# parser's, module checking's and the whole front end's fuzzers for a minute
# each, with inputs of up to a megabyte, long enough to nest as deeply as the
# reader bounds.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 4)
# The machine is shared with other builds: never more than 8 jobs.
if [ "$jobs" -gt 8 ]; then jobs=8; fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVC_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DOVC_WERROR=ON
cmake --build build-release -j "$jobs"
ctest --test-dir build-release --output-on-failure -j "$jobs"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOVC_SANITIZE=ON -DOVC_WERROR=ON
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVC_FUZZ=ON -DOVC_WERROR=ON
cmake --build build-fuzz -j "$jobs"
mkdir -p build-fuzz/corpus/scanner build-fuzz/artifacts
./build-fuzz/scanner_fuzz -max_total_time=60 -timeout=10 -rss_limit_mb=2048 -max_len=1048576 -print_final_stats=1 \
  -artifact_prefix=build-fuzz/artifacts/ build-fuzz/corpus/scanner fuzz/corpus/scanner
mkdir -p build-fuzz/corpus/parser
./build-fuzz/parser_fuzz -max_total_time=60 -timeout=10 -rss_limit_mb=2048 -max_len=1048576 -print_final_stats=1 \
  -artifact_prefix=build-fuzz/artifacts/ build-fuzz/corpus/parser fuzz/corpus/parser
mkdir -p build-fuzz/corpus/check
./build-fuzz/check_fuzz -max_total_time=60 -timeout=10 -rss_limit_mb=2048 -max_len=1048576 -print_final_stats=1 \
  -artifact_prefix=build-fuzz/artifacts/ build-fuzz/corpus/check fuzz/corpus/check
mkdir -p build-fuzz/corpus/frontend
./build-fuzz/frontend_fuzz -max_total_time=60 -timeout=10 -rss_limit_mb=2048 -max_len=1048576 -print_final_stats=1 \
  -artifact_prefix=build-fuzz/artifacts/ build-fuzz/corpus/frontend fuzz/corpus/frontend
