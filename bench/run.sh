#!/bin/bash
# Sets everything up, builds, and runs the benchmark: prnconv beside the image
# library's floor, netpbm's encode pipeline and cat, then the edges group (the
# dearest files within the limits, against the time and memory budgets; a
# minute and about 1 GB of disk). --quick measures only the smallest picture
# and stream, and leaves the edges out.
#
#   bench/run.sh [--quick]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh build >/dev/null
python3 bench/bench.py build "$@"
if [ "${1:-}" != "--quick" ]; then
    echo
    python3 bench/edges.py build
fi
