#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the fixture tools need; with --bench also
# Google Benchmark and the peers the scripts in bench/ compare with.
# Idempotent: when everything is present it only asks dpkg and returns.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config git
  libgtest-dev libgmock-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libjpeg62-turbo-dev libpng-dev zlib1g-dev liblcms2-dev
  libgphoto2-dev libcurl4-openssl-dev
  imagemagick libimage-exiftool-perl libtiff-tools libjpeg-turbo-progs pngcheck
  gifsicle netpbm giflib-tools
  python3 python3-pil python3-numpy python3-scipy
  liblcms2-utils icc-profiles-free colord-data
  fonts-dejavu-core locales-all xvfb
  dosfstools fusefat desktop-file-utils libudev-dev
)
if [ "${1:-}" = "--bench" ]; then
  packages+=(libbenchmark-dev libvips-tools)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Run this script as root to install them." >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
