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
  fonts-dejavu-core locales-all xvfb openbox x11-utils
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

# Root installs itself; a user installs through sudo (which asks for the user's password).
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Run this script as root, or as a user who may use sudo, to install them." >&2
    exit 1
  fi
  echo "Installing the missing packages with sudo: ${missing[*]}" >&2
  as_root=(sudo)
fi

"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
