#!/bin/bash
# Builds the fuzz targets with clang and runs each for SECONDS (default 60),
# starting from its seeds and from what earlier runs found (kept in
# build-fuzz/corpus). Then replays every input the image loader target kept
# under valgrind, since the image library itself is not instrumented.
#
#   scripts/fuzz.sh [SECONDS]
#
# An input that makes a target fail is left in build-fuzz/artifacts; once
# fixed, copy it to tests/fuzz/regressions so every build replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
CC=clang CXX=clang++ bash scripts/setup.sh build-fuzz -DPRNCONV_FUZZ=ON >/dev/null
[ -x build/tests/replay_image_load ] || bash scripts/setup.sh build >/dev/null

export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
mkdir -p build-fuzz/artifacts build-fuzz/scratch
run() {
    local target=$1 seeds=$2
    shift 2
    local log="build-fuzz/$target.log" status=0
    mkdir -p "build-fuzz/corpus/$target"
    echo "== $target: $seconds s"
    TMPDIR=$PWD/build-fuzz/scratch "build-fuzz/tests/fuzz_$target" -max_total_time="$seconds" \
        -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$target-" "$@" \
        "build-fuzz/corpus/$target" "$seeds" tests/fuzz/regressions >"$log" 2>&1 || status=$?
    grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb|SUMMARY|Done)" "$log" || true
    if [ "$status" -ne 0 ]; then
        tail -n 40 "$log"
        return "$status"
    fi
}
run prn_stream tests/fuzz/seeds/prn_stream -timeout=1
run image_check tests/fixtures -timeout=1 -max_len=16384
run image_load tests/fixtures -timeout=5 -max_len=16384 -rss_limit_mb=4096

echo "== image_load corpus under valgrind"
valgrind -q --error-exitcode=99 build/tests/replay_image_load build-fuzz/corpus/image_load
