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

# WebP seeds that reach the chunk walk and the second reading of a lossless
# header: cwebp's transforms (predictor, cross colour, subtract green) and
# code groups; a palette of 5 colours, 2 pixels a byte; lossy alpha
# coded losslessly; an animation of lossy and lossless frames; metadata
# chunks; and from webpgen.py 1500 empty chunks, a colour cache and 15 groups
# named up to 1163, the largest tables, and an animation of a palette with
# and without alpha.
out=seeds/webp
rm -f "$out"/*
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert -seed 7 -size 64x48 plasma:fractal -depth 8 "$work/plasma.png"
convert "$work/plasma.png" -alpha set -channel A -fx 'i < w/2 ? 1 : 0.4' +channel \
    PNG32:"$work/alpha.png"
convert "$work/plasma.png" -colors 5 PNG24:"$work/five.png"
convert -seed 5 -size 160x120 plasma:red-yellow -blur 0x2 -depth 8 "$work/smooth.png"
cwebp -quiet -lossless -z 9 "$work/smooth.png" -o "$out/lossless-transforms.webp"
cwebp -quiet -lossless "$work/five.png" -o "$out/lossless-palette.webp"
cwebp -quiet -q 60 "$work/alpha.png" -o "$out/lossy-lossless-alpha.webp"
img2webp -lossy "$work/alpha.png" -lossless "$work/five.png" -o "$out/animation.webp" \
    >/dev/null 2>&1
printf 'Exif\0\0MM\0*\0\0\0\010\0\0' >"$work/exif"
webpmux -set exif "$work/exif" "$out/lossless-palette.webp" -o "$out/extended-exif.webp" \
    >/dev/null 2>&1
for variant in seed-many-chunks seed-groups-cache seed-largest-tables seed-palette-animation; do
    python3 ../fixtures/webpgen.py "$variant" "$out/${variant#seed-}.webp"
done
