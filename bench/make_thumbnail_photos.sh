#!/usr/bin/env bash
# Camera-like photos for the thumbnail bench, in $1: distinct/ holds 32 different 6000 x 4000 JPEGs
# with 160-pixel EXIF thumbnails, exif/ 500 names hard-linked to them, and stripped/ the same 500 names
# over copies whose EXIF thumbnails were removed. Made once; an existing set is kept.
set -euo pipefail
out=$1
count=${2:-500}
distinct=32
if [[ -f $out/.complete-$count ]]; then
  exit 0
fi
rm -rf "$out"
mkdir -p "$out/distinct" "$out/plain" "$out/exif" "$out/stripped"
make_one() {
  local i=$1 dir=$2
  local f="$dir/distinct/photo$i.jpg"
  # Fractal texture blown up and grained: compresses like a photo (a few MB at quality 90).
  /usr/bin/convert -seed "$i" -size 750x500 plasma:fractal -resize '6000x4000!' -attenuate 0.15 \
    +noise Gaussian -quality 90 "$f"
  /usr/bin/convert "$f" -thumbnail 160x160 "$dir/distinct/thumb$i.jpg"
  cp "$f" "$dir/plain/photo$i.jpg"
  exiftool -q -overwrite_original -Make=Bench -Model=Camera "-ThumbnailImage<=$dir/distinct/thumb$i.jpg" "$f"
  exiftool -q -overwrite_original -Make=Bench -Model=Camera "$dir/plain/photo$i.jpg"
  rm "$dir/distinct/thumb$i.jpg"
}
export -f make_one
seq 0 $((distinct - 1)) | xargs -P 4 -I{} bash -c 'make_one "$@"' _ {} "$out"
for ((n = 0; n < count; n++)); do
  name=$(printf 'IMG_%04d.jpg' "$n")
  ln "$out/distinct/photo$((n % distinct)).jpg" "$out/exif/$name"
  ln "$out/plain/photo$((n % distinct)).jpg" "$out/stripped/$name"
done
touch "$out/.complete-$count"
