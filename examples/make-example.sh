#!/bin/bash
# Makes hello.bmp, the example picture, with netpbm and ImageMagick: a word,
# a disc and a grey ramp (dots where the grey is darker than the middle), in a
# frame, 240 x 64 pixels, 24-bit.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pbmtext -builtin bdf "prnconv" | pnmscale -quiet 2 | pnmtopng >"$work/word.png"
convert -size 240x64 xc:white \
    \( "$work/word.png" -trim \) -geometry +12+10 -composite \
    -fill black -draw "circle 196,24 196,10" \
    \( -size 10x216 gradient:black-white -rotate -90 \) -geometry +12+46 -composite \
    -fill none -stroke black -draw "rectangle 2,2 237,61" \
    -type TrueColor BMP3:hello.bmp
