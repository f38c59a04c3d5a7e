#!/usr/bin/env bash
# Every command of the tool answers --help with a description of each
# option its usage names, and --version with the tool's version.
#   help_test.sh CORVANE
set -euo pipefail
tool=$1
fail=0
commands=$("$tool" --help | sed -n '/^commands:/,/^$/p' | awk 'NF>1 {print $1}')
[ -n "$commands" ] || { echo "FAIL: no commands listed"; exit 1; }
for c in $commands; do
  help=$("$tool" "$c" --help)
  [ "$("$tool" "$c" --version)" = "$("$tool" --version)" ] || { echo "FAIL: $c --version"; fail=1; }
  usage=$(sed -n '/^usage:/,/^$/p' <<<"$help")
  described=$(sed -n '/^options:/,/^$/p' <<<"$help")
  for opt in $(grep -o -- '--[a-z][a-z-]*' <<<"$usage" | sort -u); do
    if ! grep -Eq -- "^  (-[a-z], )?$opt\b|, $opt\b" <<<"$described"; then
      echo "FAIL: corvane $c --help does not describe $opt"
      fail=1
    fi
  done
done
[ $fail -eq 0 ] && echo "every command describes its options"
exit $fail
