#!/bin/bash
# Builds the fuzz targets with clang and runs each, starting from its seeds:
# the stream reader's, the encode stages' (option words and a picture), and
# one for each image format, seeded with the test
# pictures of that format and tests/fuzz/seeds/<format>. Then replays every
# input the image targets kept under valgrind, since the libraries some
# formats are read through are not instrumented.
#
#   scripts/fuzz.sh [SECONDS]   a random search of SECONDS (default 60) per
#                               target, adding to what earlier runs found
#                               (kept in build-fuzz/corpus)
#   scripts/fuzz.sh --ci RUNS   RUNS inputs per target from a fixed seed and
#                               a fresh corpus: the same search every time,
#                               so that a result depends on the commit alone
#
# An input that makes a target fail is left in build-fuzz/artifacts; once
# fixed, copy it to tests/fuzz/regressions so every build replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--ci" ]; then
    ci_runs=${2:?--ci needs a number of runs}
    limit=(-seed=1 "-runs=$ci_runs")
    corpus=build-fuzz/ci-corpus
    rm -rf "$corpus"
else
    limit=("-max_total_time=${1:-60}")
    corpus=build-fuzz/corpus
fi
CC=clang CXX=clang++ bash scripts/setup.sh build-fuzz -DPRNCONV_FUZZ=ON >/dev/null
# The replay program is always rebuilt from the sources at hand.
bash scripts/setup.sh build >/dev/null

export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
mkdir -p build-fuzz/artifacts
run() {
    local target=$1 seeds=$2
    shift 2
    local log="build-fuzz/$target.log" status=0
    mkdir -p "$corpus/$target"
    echo "== $target: ${limit[*]} $*"
    "build-fuzz/tests/fuzz_$target" "${limit[@]}" \
        -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$target-" "$@" \
        "$corpus/$target" "$seeds" tests/fuzz/regressions >"$log" 2>&1 || status=$?
    grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb|SUMMARY|Done)" "$log" || true
    if [ "$status" -ne 0 ]; then
        tail -n 40 "$log"
        return "$status"
    fi
}
run prn_stream tests/fuzz/seeds/prn_stream -timeout=1
run encode_stages tests/fuzz/seeds/encode_stages -timeout=5 -max_len=4096
formats=(avif bmp gif heic jpg lbm pcx png pnm tga tif webp)
# The extensions of a format's test pictures, where it has more than its name.
seed_extensions() {
    case $1 in
    pnm) echo pbm pgm ppm pnm pam ;;
    tif) echo tif tiff ;;
    heic) echo heic heif ;;
    *) echo "$1" ;;
    esac
}
shopt -s nullglob
for format in "${formats[@]}"; do
    seeds=build-fuzz/seeds/$format
    rm -rf "$seeds"
    mkdir -p "$seeds"
    for extension in $(seed_extensions "$format"); do
        for picture in tests/fixtures/*."$extension"; do
            cp "$picture" "$seeds"/
        done
    done
    if [ -d "tests/fuzz/seeds/$format" ]; then
        cp "tests/fuzz/seeds/$format"/* "$seeds"/
    fi
    # Each input's heap is held to the memory budget by the target itself
    # (fuzz_image_decode.cpp); the RSS limit is the whole process's, which
    # grows with ASan's quarantine and the corpus.
    # libde265 slows as one process decodes many broken streams (from 700
    # inputs a second to 150 after 150000): HEIC gets a quarter of the runs.
    fewer=()
    if [ "$format" = heic ] && [ -n "${ci_runs:-}" ]; then
        fewer=("-runs=$((ci_runs / 4))")
    fi
    run "image_$format" "$seeds" -timeout=5 -max_len=16384 -rss_limit_mb=4096 "${fewer[@]}"
done

echo "== the image corpora under valgrind"
for format in "${formats[@]}"; do
    valgrind -q --error-exitcode=99 --suppressions=tests/valgrind.supp \
        "build/tests/replay_image_$format" "$corpus/image_$format"
done
