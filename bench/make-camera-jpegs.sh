#!/bin/sh
# COUNT camera-like 24 MP photos (6000 x 4000, 4:2:0, camera EXIF block with a maker note and a 160-pixel
# thumbnail added by exiftool) in DIR as IMG_0001.JPG ...; photos already there are kept.
# Usage: bench/make-camera-jpegs.sh COUNT DIR
set -eu
count=$1
dir=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"
jobs=$(( $(nproc) / 2 ))
[ "$jobs" -ge 1 ] || jobs=1
seq 1 "$count" | while read -r i; do
  name=$(printf 'IMG_%04d.JPG' "$i")
  [ -s "$dir/$name" ] || echo "$name"
done | xargs -r -P "$jobs" -n 1 sh -c \
  'seed=$(echo "$2" | tr -dc 0-9 | sed "s/^0*//"); "$0" "$1/$2" 6000 4000 1 "$seed"' \
  "$here/../tests/fixtures/export/make-camera-jpeg.sh" "$dir"
