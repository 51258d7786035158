#!/bin/bash
# Makes the example pictures. hello.bmp, with netpbm and ImageMagick: a word,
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

# photo.jpg, the example photograph: NASA's portrait of the astronaut Eileen
# Collins (public domain), as Debian's scikit-image package ships it, scaled
# to 240 x 240 by ImageMagick.
package=$(cd "$work" && apt-get download python3-skimage >/dev/null && ls python3-skimage_*.deb)
dpkg-deb -x "$work/$package" "$work/skimage"
convert "$work"/skimage/usr/lib/python3/dist-packages/skimage/data/astronaut.png \
    -resize 240x240 -quality 90 -strip photo.jpg
