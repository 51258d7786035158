#!/bin/bash
# Makes the stream fuzz target's seeds: the golden streams as bytes, and a few
# short streams that reach each part of the grammar. The image targets take
# the test pictures in tests/fixtures as their seeds.
set -euo pipefail
cd "$(dirname "$0")"
out=seeds/prn_stream
rm -f "$out"/*
for golden in ../golden/*.hex; do
    grep -o '^[^#]*' "$golden" | xxd -r -p >"$out/$(basename "$golden" .hex).prn"
done
printf '\r\n\x1b3\x10\x1b*\x00\x02\x00\xff\x81\n\x1b2' >"$out/line-ends.prn"
printf '\x1b*\x00\x00\x00\x1b@\x1b3' >"$out/empty-band.prn"
printf '\x1b*\x00\x05\x00\x01\x02' >"$out/cut-in-columns.prn"
printf '\x1b*\x01' >"$out/bad-mode.prn"
