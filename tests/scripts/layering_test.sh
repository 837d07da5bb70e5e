#!/bin/sh
# The layering check on small trees of its own: each case is a file, the
# folder it includes and whether the check must pass (0) or fail (1); and
# once on a copy of the real tree with one forbidden include added.
#
# usage: layering_test.sh <scripts/layering.sh> <project folder>
set -u
check=$1
project=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

expect() {  # expect <status> <file> <included folder>
  rm -rf "$work/tree"
  mkdir -p "$work/tree/src/$(dirname "$2")"
  printf '#pragma once\n#include <vector>\n  #  include "%s/x.h"\n' "$3" >"$work/tree/src/$2"
  "$check" "$work/tree" >"$work/out" 2>&1
  status=$?
  if [ "$status" != "$1" ]; then
    echo "FAIL: $2 including $3/: status $status, expected $1"; cat "$work/out"
    failures=$((failures + 1))
  fi
}

expect 0 platform/file.cpp platform
expect 1 platform/file.cpp core
expect 0 core/syntax.h platform
expect 1 core/syntax.h parser
expect 0 parser/postparse.cpp altsyntax
expect 0 altsyntax/parse.h parser
expect 1 parser/scanner.h typesupport
expect 0 typesupport/typesupport.h core
expect 1 typesupport/typesupport.h typing
expect 0 check/check.cpp typing
expect 0 typing/type.cpp transform
expect 0 transform/trans.cpp check
expect 1 check/check.cpp backend
expect 1 transform/trans.cpp driver
expect 0 backend/backendinterface.cpp typing
expect 1 backend/backendinterface.h driver
expect 0 driver/compile.cpp backend
expect 0 main.cpp driver
expect 1 core/general.h unknownfolder

# The real tree, as it stands, then with one include the layers forbid.
mkdir -p "$work/copy" && cp -r "$project/src" "$work/copy/src"
if ! "$check" "$work/copy" >"$work/out" 2>&1; then
  echo "FAIL: the project's own tree breaks the layers:"; cat "$work/out"
  failures=$((failures + 1))
fi
echo '#include "driver/compile.h"' >>"$work/copy/src/core/general.h"
if "$check" "$work/copy" >"$work/out" 2>&1 || ! grep -q 'src/core/general.h includes driver/' "$work/out"; then
  echo "FAIL: a forbidden include added to core/general.h went unnoticed:"; cat "$work/out"
  failures=$((failures + 1))
fi

[ "$failures" = 0 ] && echo "layering: all cases passed"
[ "$failures" = 0 ]
