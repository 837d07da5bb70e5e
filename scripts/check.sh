#!/bin/sh
# Builds ovc twice (normally, and under AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test in both builds.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 4)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOVC_SANITIZE=ON
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
# The fuzz target of the reader, linked with libFuzzer, run for a bounded time.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOVC_FUZZ=ON -DOVC_TESTS=OFF -DOVC_BENCH=OFF
cmake --build build-fuzz -j "$jobs" --target parser_fuzz
mkdir -p build-fuzz/corpus-parser
./build-fuzz/fuzz/parser_fuzz -max_total_time=60 -max_len=4096 -rss_limit_mb=2048 \
  build-fuzz/corpus-parser tests/unit/fixtures/parser
