#!/bin/bash
# Makes the README's pictures from the tool's real output: the example picture
# and the picture its stream prints, decoded by prnconv, both turned into PNG
# by ImageMagick at twice the size so the dots show; the example photo as each
# dither prints it. Also prints the stream of the README's tiny example.
#
#   docs/make-pictures.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/prnconv" encode examples/hello.bmp "$work/hello.prn" >/dev/null
"$build/prnconv" decode "$work/hello.prn" "$work/printed.bmp" >/dev/null
convert examples/hello.bmp -filter point -resize 200% docs/hello.png
convert "$work/printed.bmp" -filter point -resize 200% docs/hello-printed.png

pnmtoplainpnm docs/tee.pbm | ppmtoppm | ppmtobmp -quiet >"$work/tee.bmp"
"$build/prnconv" encode "$work/tee.bmp" "$work/tee.prn" >/dev/null
xxd -g 1 "$work/tee.prn"

# The example photo printed each way the dithers make dots of its tones.
for dither in none fs atkinson bayer; do
    "$build/prnconv" encode examples/photo.jpg "$work/photo.prn" "dither=$dither" >/dev/null
    "$build/prnconv" decode "$work/photo.prn" "$work/photo.bmp" >/dev/null
    convert "$work/photo.bmp" "docs/photo-$dither.png"
done

