#!/bin/sh
# Rewrites the expected files of end-to-end cases from what build/ovc does now:
# every case under tests/programs, or the cases named on the command line.
# Read every changed line (git diff) before committing: a wrong expected
# file is a test that asserts a bug.
set -eu
cd "$(dirname "$0")/.."
cmake --build build -j4 --target ovc ovc_program_case
runner=build/tests/programs/ovc_program_case
status=0
if [ "$#" -eq 0 ]; then
  set -- $(cd tests/programs && for d in */; do printf '%s\n' "${d%/}"; done)
fi
for name in "$@"; do
  name=${name#tests/programs/}
  name=${name%/}
  "$runner" build/ovc "tests/programs/$name" "build/tests/programs/work/$name" --lib=lib --update || status=1
done
exit $status
