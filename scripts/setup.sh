#!/bin/bash
# Installs what prnconv needs to build and test from Debian's archive, skipping
# what is already installed, then configures and builds it.
#
#   scripts/setup.sh [BUILD_DIR [CMAKE_OPTION...]]
#
# BUILD_DIR defaults to build. Needs root, or sudo, only when a package is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
    cmake g++ make pkg-config # build
    liballegro4-dev           # the image library
    libpng-dev zlib1g-dev     # PNG files
    libjpeg-dev               # libjpeg-turbo, which reads JPEG files
    libgif-dev libwebp-dev    # GIF and WebP
    libtiff-dev               # TIFF
    libheif-dev               # HEIC and AVIF
    libgtest-dev python3 xxd  # unit and end-to-end tests
    groff-base dpkg-dev       # the manual page's check; the Debian package
    lintian                   # the package's check
    netpbm imagemagick        # independent makers and readers of test pictures
    libjpeg-turbo-progs       # and jpegtran, which adds JPEG restart markers
    webp                      # cwebp, img2webp and dwebp, the same for WebP
    libtiff-tools             # tiffcp, tiffset and tiffinfo, the same for TIFF
    libheif-examples libavif-bin # heif-enc and avifenc, avifdec, the same for HEIC and AVIF
    python3-pil               # and Pillow, from Debian's Python, where netpbm has no reader
    valgrind hyperfine        # memory checks of the format libraries; benchmark
    clang libclang-rt-dev     # fuzz targets (libFuzzer)
)

missing=()
for package in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
if ((${#missing[@]} > 0)); then
    echo "Installing ${missing[*]}"
    sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        sudo=(sudo)
    fi
    "${sudo[@]}" apt-get update -q
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

build_dir=${1:-build}
shift || true
# Warnings are errors here and in CI; a plain cmake build leaves them warnings.
cmake -S . -B "$build_dir" -DPRNCONV_WERROR=ON "$@"
cmake --build "$build_dir" -j "$(nproc)"
