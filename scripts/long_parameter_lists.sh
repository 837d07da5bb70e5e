#!/bin/sh
# Lists every function of src/ that takes more than eight parameters, one
# line each ("file:line: name N"), sorted and without repeats, so that a
# change can show that it adds none. A declaration and its definition are
# both listed. clang-query parses each source as the compiler would (a
# regular expression cannot tell a call from a declaration, nor see through
# templates and default arguments), so the list is exact, but it takes a
# few seconds a file: run it by hand, not from the test command.
#
#   scripts/long_parameter_lists.sh [jobs] [source ...]
#
# Without sources every .cpp file of src/ is read; the headers are reached
# through them.
set -eu
cd "$(dirname "$0")/.."
command -v clang-query >/dev/null 2>&1 || {
  echo "long_parameter_lists.sh: clang-query is not installed" >&2
  exit 1
}
jobs=${1:-3}
[ $# -gt 0 ] && shift
query=$(mktemp)
trap 'rm -f "$query"' EXIT
counts=""
n=9
while [ "$n" -le 40 ]; do
  counts="$counts${counts:+,}parameterCountIs($n)"
  n=$((n + 1))
done
cat >"$query" <<EOF
set output diag
match functionDecl(isExpansionInFileMatching("src/"), unless(isTemplateInstantiation()), unless(cxxDeductionGuideDecl()), anyOf($counts)).bind("f")
EOF
if [ $# -gt 0 ]; then
  printf '%s\n' "$@"
else
  find src -name '*.cpp' | sort
fi | xargs -P "$jobs" -I{} sh -c \
  'clang-query -f "$1" "$2" -- -std=c++20 -Isrc -w 2>/dev/null | grep "\"f\" binds here" || true' sh "$query" {} |
  sed -e 's/: note: "f" binds here//' -e "s|^$(pwd)/||" | sort -u |
  while IFS= read -r location; do
    file=${location%%:*}
    rest=${location#*:}
    line=${rest%%:*}
    # The name and the number of parameters, read from the declaration.
    text=$(sed -n "${line},$((line + 12))p" "$file" | tr '\n' ' ')
    name=$(printf '%s' "$text" | sed -n 's/^[^(]*[^A-Za-z0-9_(]\([A-Za-z_][A-Za-z0-9_]*\) *(.*/\1/p')
    echo "$file:$line: ${name:-?}"
  done
