#!/usr/bin/env bash
# Installs the build into a scratch prefix, builds a host example against it
# with find_package(Corvane), runs the example's program and checks a line of
# its output:
#   install_host_test.sh BUILD SRC FLAGS PROGRAM EXPECTED-LINE [ARGS...]
# FLAGS are extra compiler flags (a sanitizer build needs its runtime in the host too).
set -euo pipefail
build=$1 src=$2 flags=$3 program=$4 expect=$5
shift 5
work="$build/test-tmp/install-$program"
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -x "$work/prefix/bin/corvane"
test -f "$work/prefix/include/corvane/common/UnitZtCommon.h"
test -f "$work/prefix/include/corvane/platform/core/Messages.h"
cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/build" >/dev/null
out=$(LD_LIBRARY_PATH="$work/prefix/lib:${LD_LIBRARY_PATH:-}" "$work/build/$program" "$@")
echo "$out"
grep -qx -- "$expect" <<<"$out"
