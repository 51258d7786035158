#!/bin/bash
# Sets everything up, builds, and runs the benchmark: prnconv beside the image
# library's floor, netpbm's encode pipeline and cat. --quick measures only the
# smallest picture and stream.
#
#   bench/run.sh [--quick]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh build >/dev/null
python3 bench/bench.py build "$@"
