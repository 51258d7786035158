#!/bin/bash
# Sets everything up, builds, and converts the example picture into a printer
# stream and the stream back into a picture.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "Setting up: missing Debian packages, then the build (the first time takes a minute or two)"
bash scripts/setup.sh build >/dev/null
mkdir -p out
set -x
build/prnconv encode examples/hello.bmp out/hello.prn
build/prnconv decode out/hello.prn out/hello-preview.png
{ set +x; } 2>/dev/null
echo "Wrote out/hello.prn ($(wc -c <out/hello.prn) bytes; print it with: lp -o raw out/hello.prn)"
echo "and out/hello-preview.png, the dots it prints."
