#!/usr/bin/env bash
# Installs the build into a scratch prefix, builds the editor example against
# it with find_package(Corvane) and Corvane::corvane_editor, and runs it.
set -euo pipefail
build=$1
src=$2
flags=${3:-}   # extra compiler flags (a sanitizer build needs its runtime in the host too)
work="$build/test-tmp/install-editor"
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -f "$work/prefix/include/corvane/editor/UnitZtFaxEditor.h"
ls "$work/prefix/lib/"libcorvane_editor.so* >/dev/null
cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/build" >/dev/null
out=$(LD_LIBRARY_PATH="$work/prefix/lib:${LD_LIBRARY_PATH:-}" "$work/build/faxeditor" --formats)
echo "$out"
grep -qx 'BMP' <<<"$out"
