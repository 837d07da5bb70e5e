#!/bin/sh
# Every unit test named for a label in tests/CMakeLists.txt is a test of that
# label: a test renamed without its entry there would lose its label quietly.
# The growth tests (Inputs/Growth.*, Inputs/PeakMemoryGrowth.* and
# PeakMemoryGrowthPerElement.*), which carry the label "timing" or "memory" by
# their target, are not named there and are not counted.
#
# usage: labels_test.sh <ctest> <build folder> (<label> <number of names>) ...
set -u
ctest=$1
build=$2
shift 2
failures=0
while [ $# -ge 2 ]; do
  found=$("$ctest" --test-dir "$build" -N -L "^$1\$" -E '^(Inputs/)?(Growth|PeakMemoryGrowth)' | sed -n 's/^Total Tests: *//p')
  if [ "$found" != "$2" ]; then
    echo "FAIL: label $1 is on ${found:-no} tests, but tests/CMakeLists.txt names $2:"
    "$ctest" --test-dir "$build" -N -L "^$1\$" -E '^(Inputs/)?(Growth|PeakMemoryGrowth)'
    failures=$((failures + 1))
  fi
  shift 2
done
[ "$failures" = 0 ]
