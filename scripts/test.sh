#!/bin/bash
# Sets everything up, builds, and runs every test.
#
#   scripts/test.sh [BUILD_DIR [CMAKE_OPTION...]]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh "$@"
cd "${1:-build}"
ctest --output-on-failure -j "$(nproc)"
