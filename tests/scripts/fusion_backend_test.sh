#!/bin/sh
# Every end-to-end case that expects success, compiled with "-fusion" added
# to its arguments: ovc must succeed, and the compiled modules of two runs in
# two folders must be the same bytes.
#
# usage: fusion_backend_test.sh <ovc> <tests/programs folder> <lib folder>
set -u
ovc=$1
programs=$2
lib=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
cases=0

run_in() {  # run_in <case folder> <scratch folder>: the status of ovc
  rm -rf "$2"
  mkdir -p "$2"
  for f in "$1"/* "$1"/.[!.]*; do
    [ -e "$f" ] || [ -L "$f" ] || continue
    case $(basename "$f") in args | expected) continue ;; esac
    cp -R -P "$f" "$2"/
  done
  set -- "$1" "$2" -fusion
  if [ -f "$1/args" ]; then
    while IFS= read -r line || [ -n "$line" ]; do
      set -- "$@" "$(printf '%s' "$line" | sed "s|{lib}|$lib|g")"
    done <"$1/args"
  fi
  dir=$2
  shift 2
  (cd "$dir" && "$ovc" "$@" </dev/null >/dev/null 2>&1)
}

for case_dir in "$programs"/*/; do
  case_dir=${case_dir%/}
  name=$(basename "$case_dir")
  case $name in error_*) continue ;; esac
  cases=$((cases + 1))
  if ! run_in "$case_dir" "$work/a"; then
    echo "FAIL: $name: ovc -fusion did not succeed"
    failures=$((failures + 1))
    continue
  fi
  if ! run_in "$case_dir" "$work/b"; then
    echo "FAIL: $name: the second ovc -fusion did not succeed"
    failures=$((failures + 1))
    continue
  fi
  for ovb in $(cd "$work/a" && find . -name '*.ovb'); do
    if ! cmp -s "$work/a/$ovb" "$work/b/$ovb"; then
      echo "FAIL: $name: $ovb differs between two runs"
      failures=$((failures + 1))
    fi
  done
done
echo "$cases cases, $failures failures"
[ "$failures" -eq 0 ]
