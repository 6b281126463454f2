#!/usr/bin/env bash
# Rebuilds the fuzz seed corpora from images made by ImageMagick and profiles shipped by Debian.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p fuzz/corpus/dib fuzz/corpus/icc
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# A DIB is a BMP file without its 14-byte file header.
for entry in "1:bilevel" "8:palette" "24:truecolor"; do
  depth=${entry%%:*}
  type=${entry##*:}
  /usr/bin/convert -seed 1 -size 7x5 plasma:fractal -type "$type" "BMP3:$tmp/in$depth.bmp"
  tail -c +15 "$tmp/in$depth.bmp" > "fuzz/corpus/dib/seed$depth.dib"
done
cp /usr/share/color/icc/colord/sRGB.icc fuzz/corpus/icc/sRGB.icc
