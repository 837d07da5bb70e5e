#!/bin/sh
# Prints every #include "folder/..." under src/ that goes against the layers
# and exits 1 if there is one (0 if none, 2 if the folder has no src/).
#
# Lowest first: platform, core, the reader (parser, altsyntax), typesupport,
# the phases (check, typing, transform), backend, driver. A folder includes
# its own layer and those below it, with two exceptions: only the driver
# includes the back end, and the phases never include it. The entry point
# (src/main.cpp) and files outside these folders may include anything.
#
# usage: scripts/layering.sh [project folder]
set -u
root=${1:-.}
[ -d "$root/src" ] || { echo "layering: no src/ in $root" >&2; exit 2; }

rank() {
  case $1 in
    platform) echo 0 ;;
    core) echo 1 ;;
    parser | altsyntax) echo 2 ;;
    typesupport) echo 3 ;;
    check | typing | transform) echo 4 ;;
    backend) echo 5 ;;
    driver) echo 6 ;;
    *) echo "" ;;
  esac
}

bad=0
# One line per include: file, then the folder it names.
out=$(cd "$root" && find src -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.def' \) | sort |
  while read -r file; do
    sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([A-Za-z0-9_]*\)\/.*/\1/p' "$file" |
      while read -r to; do echo "$file $to"; done
  done |
  while read -r file to; do
    from=$(echo "$file" | cut -d/ -f2)
    [ "$from" = "$to" ] && continue
    rf=$(rank "$from")
    rt=$(rank "$to")
    [ -n "$rf" ] || continue
    if [ -z "$rt" ] || [ "$rt" -gt "$rf" ] || { [ "$to" = backend ] && [ "$from" != driver ]; }; then
      echo "$file includes $to/"
    fi
  done)
if [ -n "$out" ]; then
  echo "$out"
  bad=1
fi
exit $bad
