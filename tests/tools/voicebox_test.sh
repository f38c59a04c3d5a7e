#!/usr/bin/env bash
# examples/voicebox against an installed copy: a caller on the exchange says
# two seconds of 440 Hz at half scale after a CD-format greeting; the
# message file, read by sox, holds that sound: about its length, its peak
# and its energy, and the greeting's 600 Hz is not in it.
#   voicebox_test.sh BUILD SRC FLAGS
set -euo pipefail
build=$1 src=$2 flags=$3
work="$build/test-tmp/voicebox-sounds"
rm -rf "$work"
mkdir -p "$work"
sox -n -r 44100 -c 2 "$work/greeting.wav" synth 1 sine 600 vol 0.3
sox -n -r 8000 -c 1 -b 16 "$work/say.wav" synth 2 sine 440 vol 0.5
"$(dirname "$0")/install_host_test.sh" "$build" "$src/examples/voicebox" "$flags" voicebox "recording the message" \
  "$work/greeting.wav" "$work/message.wav" --caller "$work/say.wav"
stat=$(sox "$work/message.wav" -n stat 2>&1)
value() { awk -F: -v k="$1" '$1 == k {gsub(/ /, "", $2); print $2}' <<<"$stat"; }
length=$(value "Length (seconds)") peak=$(value "Maximum amplitude") rms=$(value "RMS     amplitude")
freq=$(value "Rough   frequency")
echo "message: $length s, peak $peak, RMS $rms, about $freq Hz"
awk -v l="$length" -v p="$peak" -v r="$rms" -v f="$freq" 'BEGIN {
  ok = l >= 2.2 && l <= 4.0 && p >= 0.48 && p <= 0.52 && f >= 430 && f <= 450
  # the energy of the whole message is the energy of the two seconds said
  e = r * r * l; ok = ok && e >= 0.9 * 0.125 * 2 && e <= 1.1 * 0.125 * 2
  exit ok ? 0 : 1 }' || { echo "FAIL: the message is not the sound the caller said"; exit 1; }
