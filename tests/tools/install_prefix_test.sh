#!/usr/bin/env bash
# Installs the build into a scratch prefix as a user does and uses it without
# any variable pointing at it: the installed tool runs, the Designer plugin
# loads, the man pages are there, and programs build with pkg-config.
#   install_prefix_test.sh BUILD SRC FLAGS
# FLAGS are extra compiler flags (a sanitizer build needs its runtime in the host too).
set -euo pipefail
build=$1 src=$2 flags=$3
work="$(realpath "$build")/test-tmp/install-prefix"
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
unset LD_LIBRARY_PATH
fail() { echo "FAIL: $*" >&2; exit 1; }

# The tool, from its installed place.
out=$("$prefix/bin/corvane" --version) || fail "installed corvane --version"
[ "$out" = "2.0 (Build 31)" ] || fail "corvane --version printed '$out'"
out=$("$prefix/bin/corvane" fax --version) || fail "installed corvane fax --version"
[ "$out" = "2.0 (Build 31)" ] || fail "corvane fax --version printed '$out'"
readelf -d "$prefix/bin/corvane" | grep -q 'RUNPATH.*\$ORIGIN/\.\./lib' || fail "no \$ORIGIN RUNPATH on bin/corvane"
# The program itself stands on the core library alone; its other commands
# are modules in lib/corvane.
! readelf -d "$prefix/bin/corvane" | grep -E 'NEEDED.*(Qt6Gui|Qt6Widgets|libcorvane\.so|spandsp|asound|tiff)' ||
  fail "bin/corvane needs more than the core library"
out=$("$prefix/bin/corvane" tiff 2>&1 || true)
grep -q "^usage: corvane tiff info" <<<"$out" || fail "installed corvane tiff (its module) printed '$out'"

# Man pages for the tool and each command.
for page in corvane corvane-fax corvane-tiff corvane-compress; do
  head -1 "$prefix/share/man/man1/$page.1" | grep -q "^\.TH ${page^^} 1" || fail "man page $page"
done
if command -v man >/dev/null; then
  MANPATH="$prefix/share/man" man corvane-fax 2>/dev/null | grep -q -- "--to NUMBER" || fail "man corvane-fax"
fi

# pkg-config: the smallest host and a plugin loader built without CMake.
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
[ "$(pkg-config --modversion corvane)" = "2.0.31" ] || fail "pkg-config --modversion corvane"
libdir=$(pkg-config --variable=libdir corvane)
# shellcheck disable=SC2046,SC2086
g++ -std=c++20 $flags "$src/examples/hostapp/main.cpp" -o "$work/hostapp" \
  $(pkg-config --cflags --libs corvane) -Wl,-rpath,"$libdir" || fail "host built with pkg-config"
out=$(QT_QPA_PLATFORM=offscreen "$work/hostapp") || fail "host built with pkg-config ran"
grep -qx "version 2.0 (Build 31)" <<<"$out" || fail "host printed '$out'"
pkg-config --libs corvane_editor | grep -q -- "-lcorvane_editor" || fail "pkg-config --libs corvane_editor"
# A host of the core alone, which loads the rest from beside the core.
# shellcheck disable=SC2046,SC2086
g++ -std=c++20 $flags "$src/tests/tools/pkgconfig/corehost.cpp" -o "$work/corehost" \
  $(pkg-config --cflags --libs corvane_core) -Wl,-rpath,"$libdir" || fail "core host built with pkg-config"
readelf -d "$work/corehost" | grep -q 'NEEDED.*libcorvane\.so' && fail "core host needs libcorvane.so"
out=$("$work/corehost") || fail "core host: $out"
grep -qx "core 2.0 (Build 31), then the whole library" <<<"$out" || fail "core host printed '$out'"
# The loader links Qt Core only: what the plugin needs must come through its RUNPATH.
# shellcheck disable=SC2046,SC2086
g++ -std=c++20 -fPIC $flags "$src/tests/tools/pkgconfig/loadplugin.cpp" -o "$work/loadplugin" \
  $(pkg-config --cflags --libs Qt6Core) || fail "plugin loader built with pkg-config"
plugin="$prefix/lib/qt6/plugins/designer/libcorvane_designer.so"
if [ -f "$plugin" ]; then
  out=$("$work/loadplugin" "$plugin") || fail "Designer plugin did not load: $out"
  grep -qx "loaded .*" <<<"$out" || fail "plugin loader printed '$out'"
  echo "$out"
else
  echo "no Designer plugin in this build (qt6-tools-dev missing)"
fi
echo "install in $prefix: tool, man pages, pkg-config hosts and plugin work without LD_LIBRARY_PATH"
