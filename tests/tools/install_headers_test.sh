#!/usr/bin/env bash
# Installs the build into a scratch prefix and compiles every installed header
# on its own, as an application includes it: through -I (not as a system
# header, so its warnings count) with -Wall -Wextra -pedantic -Werror. A
# header that includes one that is not installed (a *Private.h) or that
# needs what it does not include fails here. Then a program with all of them
# is linked against the installed library and run.
#   install_headers_test.sh BUILD FLAGS
# FLAGS are extra compiler flags (a sanitizer build needs its runtime in the program too).
set -euo pipefail
build=$1 flags=$2
work="$(realpath "$build")/test-tmp/install-headers"
rm -rf "$work"
mkdir -p "$work/tu"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "FAIL: $*" >&2; exit 1; }

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
cflags="-std=c++20 -fPIC -Wall -Wextra -pedantic -Werror $(pkg-config --cflags corvane)"
private=$(cd "$prefix/include" && find corvane -name '*Private.h')
[ -z "$private" ] || fail "private headers installed: $private"
headers=$(cd "$prefix/include" && find corvane -name '*.h' | sort)
[ -n "$headers" ] || fail "no headers installed"

: >"$work/all.cpp"
for h in $headers; do
  tu="$work/tu/$(echo "$h" | tr / _).cpp"
  printf '#include <%s>\n' "$h" >"$tu"
  printf '#include <%s>\n' "$h" >>"$work/all.cpp"
done
# shellcheck disable=SC2086
if ! find "$work/tu" -name '*.cpp' -print0 |
    xargs -0 -P4 -I{} sh -c 'g++ $0 -fsyntax-only "$1" 2>"$1.err" || { echo "== $1"; cat "$1.err"; exit 1; }' \
      "$cflags" {}; then
  fail "an installed header does not build on its own (above)"
fi

printf 'int main() { return 0; }\n' >>"$work/all.cpp"
libdir=$(pkg-config --variable=libdir corvane)
# shellcheck disable=SC2046,SC2086
g++ $cflags $flags "$work/all.cpp" -o "$work/all" $(pkg-config --libs corvane) -Wl,-rpath,"$libdir" ||
  fail "a program with every installed header did not build"
"$work/all" || fail "the program with every installed header did not run"
echo "$(wc -w <<<"$headers") installed headers build on their own with -Wall -Wextra -pedantic -Werror"
