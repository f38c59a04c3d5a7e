#!/usr/bin/env bash
# The tool's one error form, "corvane COMMAND: THING: error N: TEXT
# [(reason)]", as stderr shows it for the commands that had forms of their
# own (fax, exchange, nullmodem, phone ports, play, record, fax make).
#   error_form_test.sh CORVANE WORKDIR
set -uo pipefail
tool=$1 work=$2
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
export QT_QPA_PLATFORM=offscreen
convert -size 300x200 xc:white picture.png && convert picture.png -compress lzw lzw.tif
sox -n -r 8000 -c 1 -e a-law alaw.wav synth 0.3 sine 440
"$tool" fax make -q picture.png -o fax.tif
fail=0
says() {  # EXPECTED-STDERR-LINE COMMAND...
  local want=$1
  shift
  local got
  got=$("$@" 2>&1 >/dev/null </dev/null | grep -v '^QStandardPaths')
  if [ "$got" != "$want" ]; then printf 'FAIL: %s\n  said: %s\n  want: %s\n' "$*" "$got" "$want"; fail=1; fi
}
lineFailed="error 100: Could not open the line device. (the telephony layer's code 0x8000004B)"
says "corvane fax send: missing.tif: error -97: The filename, directory name or volume label was not found." \
  "$tool" fax send missing.tif --to 100
says "corvane fax send: lzw.tif: error 432: TIFF file width is invalid for FAX transmission. The valid width value is 1728 pixels (A4 size). (page 1: the page is 300 pixels wide; a fax page is 1728; 'corvane fax make lzw.tif -o FAX.tif' makes fax pages of it)" \
  "$tool" fax send lzw.tif --to 100
says "corvane fax receive: in.tif: error 301: Fax Time out: no response was received in the expected time. (no call came in time)" \
  "$tool" fax receive in.tif --timeout 0.3
says "corvane fax receive: line 300: $lineFailed" "$tool" fax receive in.tif --external "300=$work/no/such/m"
says "corvane exchange: line 300: $lineFailed" "$tool" exchange --line "300=$work/no/such/m"
says "corvane phone: line 300: $lineFailed" "$tool" phone dial 300 --port "300=$work/no/such/m"
says "corvane nullmodem: no/a and no/b: error -97: The filename, directory name or volume label was not found. (No such file or directory)" \
  "$tool" nullmodem --link-a no/a --link-b no/b
says "corvane fax make: missing.png: error -97: The filename, directory name or volume label was not found." \
  "$tool" fax make missing.png -o x.tif
says "corvane play: alaw.wav: error 14: The wave file is not in the correct format for this application which is PCM - 8Khz - 16 Bit - Mono. (A-law samples (format 6); only PCM and float WAV files are converted)" \
  "$tool" play alaw.wav
[ $fail -eq 0 ] && echo "every error in the one form"
exit $fail
