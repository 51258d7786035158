#!/bin/bash
# Sets everything up, builds, and runs the benchmark: prnconv beside the image
# library's floor, netpbm's encode pipeline and cat, then the edges group (the
# dearest files within the limits, against the time and memory budgets; a
# minute and about 1 GB of disk). --quick measures only the smallest picture
# and stream, and leaves the edges out. Other options go to bench.py
# (--baseline PRNCONV adds an earlier build to every row).
#
#   bench/run.sh [--quick] [--baseline PRNCONV]
set -euo pipefail
cd "$(dirname "$0")/.."
# The library's PNG addon, for its PNG floor only: the tool does not use it.
if ! dpkg-query -W -f='${Status}' libloadpng4-dev 2>/dev/null | grep -q "install ok installed"; then
    sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        sudo=(sudo)
    fi
    "${sudo[@]}" apt-get update -q
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -q --no-install-recommends libloadpng4-dev
fi
bash scripts/setup.sh build >/dev/null
# Both tables are printed even when a target is missed; the status says so.
status=0
python3 bench/bench.py build "$@" || status=$?
if [ "${1:-}" != "--quick" ]; then
    echo
    python3 bench/edges.py build || status=$?
fi
exit "$status"
