#!/bin/bash
# Installs the build into a staging folder, as a package build does, and runs
# the installed program on a real conversion; checks the manual page, the
# licence and the changelog are there.
#
#   test_install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null
program=$stage/usr/bin/prnconv
manual=$stage/usr/share/man/man1/prnconv.1.gz
docs=$stage/usr/share/doc/prnconv
for file in "$manual" "$docs/copyright" "$docs/changelog.gz"; do
    [ -s "$file" ] || { echo "no $file"; exit 1; }
done
[ -x "$program" ] || { echo "no $program"; exit 1; }
zcat "$manual" | cmp - "$build/prnconv.1" || { echo "installed manual page differs"; exit 1; }

out=$("$program" encode "$source/tests/fixtures/picture-24bit.bmp" "$stage/out.prn")
[ "$out" = "Converted OK" ] || { echo "unexpected output: $out"; exit 1; }
grep -o '^[^#]*' "$source/tests/golden/picture.hex" | xxd -r -p | cmp - "$stage/out.prn" ||
    { echo "installed program wrote a different stream"; exit 1; }
echo "installed prnconv and its manual page work"
