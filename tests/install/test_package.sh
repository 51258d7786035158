#!/bin/bash
# Builds the Debian package from the build folder, as cpack -G DEB does, and
# runs lintian on it: any error or warning fails. Exits 77 (skipped) where
# cpack or lintian is not installed.
#
#   test_package.sh BUILD_DIR
set -euo pipefail
build=$1
for tool in cpack lintian dpkg-deb; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIPPED: $tool is not installed (scripts/setup.sh installs it)"
        exit 77
    fi
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log") || { cat "$out/cpack.log"; exit 1; }
package=$(ls "$out"/*.deb)
dpkg-deb -I "$package" | grep -E "^ (Package|Version|Depends):"
echo "lintian $(basename "$package"):"
lintian --fail-on error,warning --display-info "$package"
echo "lintian: no errors, no warnings"
