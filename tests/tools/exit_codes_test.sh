#!/usr/bin/env bash
# Every command's exit status as the README's table gives it: each row is
# run and its status compared.
#   exit_codes_test.sh CORVANE WORKDIR
set -uo pipefail
tool=$1 work=$2
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
export QT_QPA_PLATFORM=offscreen CORVANE_WAVE_OUT_FILE=$work/heard.wav
convert -size 300x200 xc:white -fill black -draw "rectangle 20,20 100,100" picture.png
convert picture.png -compress lzw lzw.tif
sox -n -r 8000 -c 1 -b 16 tone.wav synth 0.3 sine 440
sox -n -r 8000 -c 1 -e a-law alaw.wav synth 0.3 sine 440
printf 'some text\n' > notes.txt
out=$("$tool" voice devices)
fileOut=$(awk -F'\t' '$2 == "out" && $3 == "File heard.wav" {print $1}' <<<"$out")
nullIn=$(awk -F'\t' '$2 == "in" && $3 == "Null" {print $1}' <<<"$out")
fail=0
row() {  # EXPECTED COMMAND...
  local want=$1
  shift
  "$@" >/dev/null 2>&1 </dev/null
  local got=$?
  if [ "$got" != "$want" ]; then echo "FAIL: exit $got, not $want: $*"; fail=1; fi
}
signalled() { timeout --preserve-status -s INT "$@"; }
row 0 "$tool" fax make picture.png -o fax.tif
row 1 "$tool" fax make picture.png -o fax.tif
row 0 "$tool" tiff make picture.png -o fax.tif -f
row 1 "$tool" fax make missing.png -o other.tif
row 2 "$tool" fax make picture.png
row 1 "$tool" fax send lzw.tif --to 100
row 1 "$tool" fax send missing.tif --to 100
row 1 "$tool" fax send fax.tif --to 100 --rings 1 --ring-ms 200
row 1 "$tool" fax receive in.tif --timeout 0.3
row 2 "$tool" fax send fax.tif
row 0 "$tool" tiff info lzw.tif
row 1 "$tool" tiff info missing.tif
row 0 "$tool" tiff validate fax.tif
row 1 "$tool" tiff validate lzw.tif
row 2 "$tool" tiff
row 0 "$tool" compress notes.txt
row 1 "$tool" compress notes.txt
row 0 "$tool" info notes.BKP
row 0 "$tool" expand notes.BKP -f
row 1 "$tool" expand missing.BKP
row 1 "$tool" compress
row 0 "$tool" play tone.wav --device "$fileOut"
row 1 "$tool" play alaw.wav --device "$fileOut"
row 1 "$tool" play missing.wav
row 2 "$tool" play
row 0 "$tool" record rec.wav --device "$nullIn" --seconds 1 --rate 16000
row 2 "$tool" record rec.wav --channels 0
row 0 "$tool" voice devices
row 2 "$tool" voice
row 0 "$tool" lines
row 1 "$tool" phone answer --line 7
row 1 "$tool" phone dial 999
row 2 "$tool" phone
row 1 "$tool" zmodem send missing --port /dev/no-such-port
row 2 "$tool" zmodem
row 1 "$tool" term --port /dev/no-such-port
row 2 "$tool" term
row 0 signalled 1 "$tool" nullmodem
row 1 "$tool" nullmodem --link-a no/such/a --link-b no/such/b
row 2 "$tool" nullmodem --rate x
row 0 signalled 1 "$tool" exchange --line "300=$work/modem"
row 1 "$tool" exchange --line "300=$work/no/such/modem"
row 2 "$tool" exchange
row 1 "$tool" print missing.bmp
row 2 "$tool" print
[ $fail -eq 0 ] && echo "every command exits as documented"
exit $fail
