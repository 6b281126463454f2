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

# Metadata: IPTC records and JPEG segments as exiftool and ImageMagick write them, and maker notes.
mkdir -p fuzz/corpus/iptc fuzz/corpus/markers fuzz/corpus/tagstore
/usr/bin/convert -size 16x16 xc:gray -comment "A comment" -profile /usr/share/color/icc/colord/sRGB.icc "$tmp/meta.jpg"
exiftool -q -overwrite_original -Make=Vantorix -Model=Seed -XMP:Title=Seed -IPTC:ObjectName=Seed \
  -IPTC:Keywords=one -IPTC:Keywords=two "-IPTC:City=Zürich" "$tmp/meta.jpg"
exiftool -b -IPTC "$tmp/meta.jpg" > fuzz/corpus/iptc/records.iptc
/usr/bin/convert -size 8x8 xc:gray "$tmp/long.jpg"
exiftool -q -m -overwrite_original "-IPTC:Caption-Abstract=$(printf 'x%.0s' $(seq 33000))" "$tmp/long.jpg"
exiftool -b -IPTC "$tmp/long.jpg" > fuzz/corpus/iptc/long-caption.iptc
# The APPn and COM segments of the file without their 0xFF (the marker harness's input), and the
# Photoshop APP13 payload alone (the IPTC reader's input with the header).
/usr/bin/python3 - "$tmp/meta.jpg" fuzz/corpus/markers/exiftool.seg fuzz/corpus/iptc/photoshop.iptc <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
pos, segments, app13 = 2, b"", b""
while pos + 4 <= len(data) and data[pos] == 0xFF and data[pos + 1] != 0xDA:
    code, length = data[pos + 1], struct.unpack(">H", data[pos + 2:pos + 4])[0]
    if 0xE0 <= code <= 0xEF or code == 0xFE:
        segments += data[pos + 1:pos + 2 + length]
    if code == 0xED:
        app13 = data[pos + 4:pos + 2 + length]
    pos += 2 + length
open(sys.argv[2], "wb").write(segments)
open(sys.argv[3], "wb").write(app13)
PY
# An ICC profile in two chunks stored out of order, with another APP2 between them.
/usr/bin/python3 - fuzz/corpus/markers/icc-chunks.seg <<'PY'
import sys
def seg(code, payload):
    return bytes([code]) + (len(payload) + 2).to_bytes(2, "big") + payload
icc = open("/usr/share/color/icc/colord/sRGB.icc", "rb").read()
half = len(icc) // 2
chunk = lambda i, part: b"ICC_PROFILE\0" + bytes([i, 2]) + part
out = seg(0xE2, chunk(2, icc[half:])) + seg(0xE2, b"FPXR\0") + seg(0xE2, chunk(1, icc[:half]))
out += seg(0xE1, b"Exif\0\0MM\0*") + seg(0xFE, b"comment")
open(sys.argv[1], "wb").write(out)
PY
# Maker notes of every known layout, read as big-endian at the stream's start (flag byte 0).
for note in tests/fixtures/metadata/note-*.bin; do
  name=$(basename "$note" .bin)
  { printf '\000'; cat "$note"; } > "fuzz/corpus/tagstore/${name#note-}.note"
done
# Property-bag lines as a plug-in writes them: every kind of value, and numbers no field may take.
mkdir -p fuzz/corpus/propertybag
printf '%s\n' 'JPEG_QUALITY=75' 'RAW_GAMMA=0,45' 'PSD_LOADLAYERS=t' 'GIF_TRANSPCOLOR=255, 128,0' \
  'EXIF_FNUMBER=2.8' $'EXIF_USERCOMMENT=Caf\303\251' 'TGA_DATE=2001-02-03' 'COLORMAPITEM2=9,9,9' \
  'IMAGEINDEX=3' 'EXIF_GPSLATITUDE=-33.8675' 'ABORTING=1' > fuzz/corpus/propertybag/kinds.txt
printf '%s\n' 'EXIF_XRESOLUTION=nan' 'EXIF_YRESOLUTION=1e300' 'DPIX=-inf' 'EXIF_EXPOSURETIME=inf' \
  'COLORMAPITEM-1=1,1,1' 'COLORMAPITEM99999999999=2,2,2' 'TIFF_COMPRESSION=12' 'JPEG_SCALE=-1' \
  'WIDTH=2147483648' 'TGA_DATE=2001-02-30' > fuzz/corpus/propertybag/edges.txt
# Settings files as the programs write them, and as an editor leaves them: a byte-order mark, CRLF
# lines, comments, a section twice in another case, lines without a key or without "=".
mkdir -p fuzz/corpus/ini
printf '%s\n' '[Vantorix Options]' 'Handle=0' 'LastFolder=/home/u/Pictures' 'WWidth=1040' \
  'Maximized=False' '[Agent Options]' 'Autorun=True' '[Canon EOS]' 'SubfolderName=trip' \
  > fuzz/corpus/ini/options.ini
printf '\357\273\277; edited by hand\r\n[Vantorix Options]\r\nCacheSize= 77 \r\nZoomFilter=3\r\n\r\n' \
  > fuzz/corpus/ini/bom-crlf.ini
printf '[vantorix options]\r\nkey without value\r\n=no key\r\n[a]b]\r\n' >> fuzz/corpus/ini/bom-crlf.ini
# Content detection: one small file of each format ImageMagick writes (dates left out so the seeds stay
# the same), and headers built here for the formats and cases no Debian tool writes.
mkdir -p fuzz/corpus/detect
for ext in jpg gif pcx bmp tif png ico tga pgm pbm jp2 j2k dcx psd; do
  /usr/bin/convert -size 8x6 gradient:red-blue -strip -define png:exclude-chunks=date,time \
    +set date:create +set date:modify "fuzz/corpus/detect/seed.$ext"
done
/usr/bin/python3 - fuzz/corpus/detect <<'PY'
import struct, sys
out = sys.argv[1]
def write(name, data):
    open(f"{out}/{name}", "wb").write(data)
def tiff(entries, order="<", first=8, pad=64):
    mark = b"II" if order == "<" else b"MM"
    body = struct.pack(order + "H", len(entries))
    for tag, typ, count, value in entries:
        field = struct.pack(order + ("B3x" if typ == 1 else "H2x" if typ == 3 else "I"), value)
        body += struct.pack(order + "HHI", tag, typ, count) + field
    return mark + struct.pack(order + "HI", 42, first) + body + struct.pack(order + "I", 0) + bytes(pad)
ico = open(f"{out}/seed.ico", "rb").read()
write("cursor.cur", ico[:2] + b"\x02" + ico[3:])
write("stream-headers.bin", b"JFIF\0" + bytes(8))
write("pcx2.bin", b"PCX2\0" + bytes(8))
write("tiff-header.bin", b"TIFF\0" + bytes(8))
write("big-endian-ba.tif", tiff([(256, 3, 1, 8), (257, 3, 1, 6)], ">")[:8] + b"\xba" +
      tiff([(256, 3, 1, 8), (257, 3, 1, 6)], ">")[9:])
write("hd-photo.wdp", b"II\xbc\x01" + tiff([(48129, 1, 4, 0), (48256, 4, 1, 8), (48257, 4, 1, 6),
                                            (48320, 4, 1, 200), (48321, 4, 1, 50)])[4:])
write("dng.dng", tiff([(256, 3, 1, 8), (257, 3, 1, 6), (50706, 1, 4, 1)]))
write("tiff-ep.nef", tiff([(256, 3, 1, 160), (257, 3, 1, 120), (330, 4, 1, 8), (37398, 1, 4, 1)], ">"))
write("tiff-loop.tif", tiff([(256, 3, 1, 8), (257, 3, 1, 6)])[:-68] + struct.pack("<I", 8) + bytes(64))
write("dicom.dcm", bytes(128) + b"DICM" + bytes(16))
write("clip.avi", b"RIFF" + struct.pack("<I", 40) + b"AVI LIST" + bytes(32))
wmf = struct.pack("<HHHIHIH", 1, 9, 0x300, 20, 0, 3, 0) + bytes(6)
write("plain.wmf", wmf)
write("placeable.wmf", struct.pack("<I", 0x9AC6CDD7) + bytes(18) + wmf)
write("drawing.emf", struct.pack("<II", 1, 88) + bytes(32) + struct.pack("<I", 0x464D4520) + bytes(44))
write("shapes.vxv", b"VXV5" + bytes(12))
write("stack.lyr", b"VXIMAGELAYERS" + struct.pack("<i", 3) + bytes(8))
write("both.all", struct.pack("<I", 21) + b"VXIMAGELAYERS" + struct.pack("<i", 1) + b"VXV3" + bytes(8))
write("pages.dcx", struct.pack("<III", 0x3ADE68B1, 16, 0) + bytes(16))
write("anymap.ppm", b"P6\n# comment\n8 6\n255\n" + bytes(8 * 6 * 3))
jpg = open(f"{out}/seed.jpg", "rb").read()
write("behind149.jpg", bytes(149) + jpg)
PY
# PSD: ImageMagick files (merged image with one layer, several layers, RLE, CMYK, 16 bits, bitmap), a
# thumbnail and metadata added by exiftool, and the built files of tests/fixtures/psd.
mkdir -p fuzz/corpus/psd
convert -size 9x7 -seed 5 plasma: -depth 8 +set date:create +set date:modify -compress RLE fuzz/corpus/psd/rgb-rle.psd
convert -size 9x7 -seed 5 plasma: -depth 16 -colorspace CMYK +set date:create +set date:modify fuzz/corpus/psd/cmyk16.psd
convert -size 9x7 -seed 5 plasma: -monochrome -depth 1 +set date:create +set date:modify fuzz/corpus/psd/bitmap.psd
convert -size 9x7 -seed 5 plasma: -depth 8 -alpha set -channel A -evaluate set 60% +channel -repage 12x9+2+1 \
  +set date:create +set date:modify fuzz/corpus/psd/layer-alpha.psd
convert -size 9x7 xc:blue \( -size 4x3 xc:red \) \( -size 2x2 xc:lime \) \( -size 3x1 xc:gray \) -depth 8 +set date:create \
  +set date:modify fuzz/corpus/psd/three-layers.psd
convert -size 16x12 -seed 5 plasma: -depth 8 "$tmp/thumb.jpg"
cp fuzz/corpus/psd/rgb-rle.psd "$tmp/meta.psd"
exiftool -q -overwrite_original "-Photoshop:PhotoshopThumbnail<=$tmp/thumb.jpg" -IPTC:Caption-Abstract=seed \
  -XMP-dc:Title=seed -Photoshop:XResolution=300 -Photoshop:YResolution=150 "$tmp/meta.psd"
cp "$tmp/meta.psd" fuzz/corpus/psd/metadata.psd
for f in lab16-rle duotone8 multichannel8 bitmap10 indexed-t3 minus128 resources hostile-layer-zip \
  hostile-layer-mask-overrun hostile-rle-counts-short; do
  cp "tests/fixtures/psd/$f.psd" fuzz/corpus/psd/
done
# BMP: every depth and header ImageMagick writes (RLE8 among them), and run-length files with deltas.
mkdir -p fuzz/corpus/bmp fuzz/corpus/gif
/usr/bin/convert -seed 4 -size 11x6 plasma:fractal "$tmp/bmp.png"
for entry in "bilevel:-type bilevel BMP3" "sixteen:-colors 16 BMP3" "rle8:-type palette BMP3" \
  "palette:-compress none -type palette BMP3" "truecolour:-type truecolor BMP3" "os2:-type truecolor BMP2" \
  "rgb565:-define bmp:subtype=RGB565 BMP" "alpha:-alpha set -channel A -evaluate set 60% +channel BMP"; do
  name=${entry%%:*}
  opts=${entry#*:}
  /usr/bin/convert "$tmp/bmp.png" ${opts% *} "${opts##* }:fuzz/corpus/bmp/$name.bmp"
done
/usr/bin/python3 tests/fixtures/bmp/make-rle.py fuzz/corpus/bmp
# GIF: an animation with every disposal method, offsets, a local table and transparency, interlaced
# and not; a black-and-white frame.
for lace in None GIF; do
  /usr/bin/convert -interlace "$lace" -dispose None -size 9x7 xc:'#c03020' -dispose Background -page +2+1 \
    -size 4x3 xc:'#2040c0' -dispose Previous -page +5+3 -size 3x3 xc:'#30a050' -dispose None -page +1+2 \
    \( -size 4x4 xc:none -fill '#e0c010' -draw 'rectangle 1,1,2,2' \) "fuzz/corpus/gif/anim-$lace.gif"
done
/usr/bin/convert -seed 4 -size 11x6 plasma:fractal -monochrome fuzz/corpus/gif/bilevel.gif
# The whole-file turn walks the same files.
mkdir -p fuzz/corpus/gif-turn
cp fuzz/corpus/gif/*.gif fuzz/corpus/gif-turn/
# PNG: every colour type and depth ImageMagick writes, interlaced and not, with text, background and
# resolution chunks; each also with one byte after the end chunk, which turns on the native layout; and
# the small hostile files of tests/fixtures/png.
mkdir -p fuzz/corpus/png
png_opts=(-define png:exclude-chunks=date,time +set date:create +set date:modify)
png_kind() {  # name color-type bit-depth, then the operations that give the picture that form
  local name=$1 ctype=$2 depth=$3 lace
  shift 3
  for lace in None PNG; do
    /usr/bin/convert -seed 3 -size 9x7 plasma:fractal -background '#102030' "${png_opts[@]}" "$@" -set comment seed \
      -density 72 -interlace "$lace" -define png:color-type="$ctype" -define png:bit-depth="$depth" \
      "fuzz/corpus/png/$name-$lace.png"
  done
}
png_kind g1 0 1 -background black -monochrome
png_kind g4 0 4 -background black -colorspace gray -depth 4
png_kind g16 0 16 -background black -colorspace gray -depth 16
png_kind rgb 2 8
png_kind rgb16 2 16 -depth 16
png_kind p1 3 1 -define png:exclude-chunks=date,time,bKGD -colors 2
png_kind p4 3 4 -define png:exclude-chunks=date,time,bKGD -colors 16
png_kind p8 3 8 -colors 200
png_kind ga 4 8 -background black -colorspace gray -alpha set -channel A -evaluate set 70% +channel
png_kind rgba 6 8 -alpha set -channel A -evaluate set 70% +channel
for f in fuzz/corpus/png/*-None.png; do
  { cat "$f"; printf '\001'; } > "${f%-None.png}-native.png"
done
for f in trunc-idat plte-300 trns-long bkgd-index index-past-palette pal1-one-entry filter-7 idat-long \
  gray16-trns interlaced-trunc; do
  cp "tests/fixtures/png/$f.png" fuzz/corpus/png/
done
# EXIF: APP1 payloads exiftool writes in both byte orders (thumbnail, maker note, GPS, UserComment, XP
# texts); the same TIFF structures behind junk bytes as camera-RAW streams; tiffcp files for the TIFF
# reader's parameters (the first byte chooses page and sub-IFD).
mkdir -p fuzz/corpus/exif-app1 fuzz/corpus/exif-raw fuzz/corpus/tiff-params
/usr/bin/convert -size 16x12 gradient:red-blue "$tmp/exif-base.jpg"
/usr/bin/convert -size 40x30 gradient:yellow-navy "$tmp/exif-thumb.jpg"
for order in II MM; do
  exiftool -q -n -ExifByteOrder=$order -Make=NIKON -Model=Seed -Orientation=6 -ExposureTime=0.004 \
    -FNumber=2.8 -ISO=200 -DateTimeOriginal="2026:01:02 03:04:05" -ExposureCompensation=-0.7 \
    "-UserComment=Grüße" -XPTitle=Seed -GPSVersionID="2 2 0 0" -GPSLatitudeRef=N -GPSLatitude=47.5 \
    -GPSDestLatitudeRef=N -GPSDestLongitudeRef=E -GPSTimeStamp="12 34 56" \
    "-ThumbnailImage<=$tmp/exif-thumb.jpg" "-MakerNotes<=tests/fixtures/metadata/note-nikon3.bin" \
    -o "$tmp/exif-$order.jpg" "$tmp/exif-base.jpg"
  /usr/bin/python3 - "$tmp/exif-$order.jpg" "fuzz/corpus/exif-app1/$order.app1" "fuzz/corpus/exif-raw/$order.raw" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
pos = 2
while data[pos] == 0xFF and data[pos + 1] != 0xDA:
    length = struct.unpack(">H", data[pos + 2:pos + 4])[0]
    if data[pos + 1] == 0xE1 and data[pos + 4:pos + 8] == b"Exif":
        payload = data[pos + 4:pos + 2 + length]
        open(sys.argv[2], "wb").write(payload)
        open(sys.argv[3], "wb").write(b"\x55" * 37 + payload[6:] + b"\xaa" * 16)
        break
    pos += 2 + length
PY
done
# The camera-style photos of the metadata tests: every maker-note kind in both byte orders as APP1
# payloads, and their bare notes for the tag store (flag byte 0: read as big-endian); the photos with
# entries no field holds (lens, offsets, an interoperability directory) and with EXIF tags in IFD 0 and
# blocks of fields in their own byte order, in both byte orders.
/usr/bin/python3 tests/fixtures/metadata/make-camera-metadata.py "$tmp/camera"
for photo in "$tmp"/camera/note-*.jpg "$tmp/camera/gps-noversion.jpg" "$tmp/camera/photoshop-named.jpg" \
  "$tmp"/camera/unheld-*.jpg "$tmp"/camera/ifd0exif-*.jpg; do
  name=$(basename "$photo" .jpg)
  /usr/bin/python3 - "$photo" "fuzz/corpus/exif-app1/$name.app1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
pos = 2
while data[pos] == 0xFF and data[pos + 1] != 0xDA:
    length = struct.unpack(">H", data[pos + 2:pos + 4])[0]
    if data[pos + 1] == 0xE1 and data[pos + 4:pos + 8] == b"Exif":
        open(sys.argv[2], "wb").write(data[pos + 4:pos + 2 + length])
        break
    pos += 2 + length
PY
  case "$name" in
    note-*) { printf '\000'; exiftool -b -MakerNotes "$photo"; } > "fuzz/corpus/tagstore/${name#note-}.note" ;;
  esac
done
/usr/bin/convert -size 9x7 gradient:red-blue -depth 8 "$tmp/params.tif"
exiftool -q -overwrite_original -Artist=Seed -XResolution=72.5 -GPSLatitude=47.5 -GPSLatitudeRef=N \
  -ExposureTime=0.01 "$tmp/params.tif"
/usr/bin/tiffcp -B -c lzw "$tmp/params.tif" "$tmp/params-mm.tif"
/usr/bin/convert -size 5x4 xc:red xc:blue -type palette "$tmp/pages.tif"
{ printf '\000'; cat "$tmp/params.tif"; } > fuzz/corpus/tiff-params/exif-ii.bin
{ printf '\200'; cat "$tmp/params-mm.tif"; } > fuzz/corpus/tiff-params/exif-mm.bin
{ printf '\001'; cat "$tmp/pages.tif"; } > fuzz/corpus/tiff-params/second-page.bin
{ printf '\000'; cat "$tmp/camera/unheld-mm.tif"; } > fuzz/corpus/tiff-params/unheld-mm.bin
# JPEG: cjpeg files in every coding the reader meets (sampling factors, progressive, arithmetic,
# restarts, grey, RGB, CMYK and YCCK), a profile in three chunks, IPTC and XMP from exiftool, and a
# truncated file; the ICC walk and the stream measure get the files with markers and trailing bytes.
mkdir -p fuzz/corpus/jpeg fuzz/corpus/jpeg-icc fuzz/corpus/jpeg-measure
convert -size 21x13 -seed 3 plasma: -depth 8 "$tmp/jpeg.ppm"
for entry in "baseline:" "s411:-sample 4x1" "mixed:-sample 2x2,1x2,2x1" "progressive:-progressive" \
  "arithmetic:-arithmetic -progressive" "restart:-restart 1B" "grey:-grayscale" "rgb:-rgb"; do
  name=${entry%%:*}
  cjpeg -quality 60 ${entry#*:} -outfile "fuzz/corpus/jpeg/$name.jpg" "$tmp/jpeg.ppm"
done
convert "$tmp/jpeg.ppm" -colorspace CMYK -quality 60 fuzz/corpus/jpeg/cmyk.jpg
cp fuzz/corpus/jpeg/baseline.jpg "$tmp/meta.jpg"
exiftool -q -overwrite_original -IPTC:ObjectName=Seed -XMP:Title=Seed -Comment=Seed "$tmp/meta.jpg"
cp "$tmp/meta.jpg" fuzz/corpus/jpeg/metadata.jpg
head -c 300 fuzz/corpus/jpeg/progressive.jpg > fuzz/corpus/jpeg/truncated.jpg
/usr/bin/python3 - fuzz/corpus/jpeg/baseline.jpg fuzz/corpus/jpeg-icc/three-chunks.jpg <<'PY'
import sys
jpeg = open(sys.argv[1], 'rb').read()
profile = open('/usr/share/color/icc/colord/sRGB.icc', 'rb').read()
size = (len(profile) + 2) // 3
chunks = [profile[i:i + size] for i in range(0, len(profile), size)]
segs = b''
for i, c in enumerate(chunks):
    body = b'ICC_PROFILE\0' + bytes([i + 1, len(chunks)]) + c
    segs += b'\xff\xe2' + (len(body) + 2).to_bytes(2, 'big') + body
open(sys.argv[2], 'wb').write(jpeg[:2] + segs + jpeg[2:])
PY
cp fuzz/corpus/jpeg/metadata.jpg fuzz/corpus/jpeg-icc/
cp fuzz/corpus/jpeg-icc/three-chunks.jpg fuzz/corpus/jpeg/icc.jpg
for f in baseline progressive restart; do
  { cat "fuzz/corpus/jpeg/$f.jpg"; printf 'trailing bytes'; } > "fuzz/corpus/jpeg-measure/$f-trailing.jpg"
done
cp fuzz/corpus/jpeg/truncated.jpg fuzz/corpus/jpeg-icc/three-chunks.jpg fuzz/corpus/jpeg-measure/
# Fill bytes before the end marker, and an FF D9 in what follows it.
{ head -c -2 fuzz/corpus/jpeg/baseline.jpg; printf '\377\377\377\331trail\377\331er'; } > fuzz/corpus/jpeg-measure/fill-before-end.jpg
# TIFF pixels: small tiffcp files of every compression and layout for the reader (first byte: page and
# native format), and the first strip of LZW and fax files with the harnesses' two leading bytes.
mkdir -p fuzz/corpus/tiff fuzz/corpus/tiff-lzw fuzz/corpus/tiff-ccitt
# first_strip FILE OUT BYTE0 [BYTE1]: OUT := BYTE0, BYTE1 (by default the fax harness's flags from the
# FillOrder and T4Options tags) and strip 0 of a little-endian FILE.
first_strip() {
  /usr/bin/python3 - "$@" <<'PY'
import struct, sys
d = open(sys.argv[1], "rb").read()
ifd = struct.unpack("<I", d[4:8])[0]
tags = {}
for i in range(struct.unpack("<H", d[ifd:ifd + 2])[0]):
    tag, typ, count, value = struct.unpack("<HHII", d[ifd + 2 + 12 * i:ifd + 14 + 12 * i])
    tags[tag] = value & 0xFFFF if typ == 3 else value
flags = (0x80 if tags.get(266, 1) == 2 else 0) | (0x40 if tags.get(292, 0) & 4 else 0)
if len(sys.argv) > 4:
    flags = int(sys.argv[4])
strip = d[tags[273]:tags[273] + tags[279]]
open(sys.argv[2], "wb").write(bytes([int(sys.argv[3]), flags]) + strip)
PY
}
/usr/bin/convert -seed 2 -size 9x7 plasma:fractal -depth 8 -compress none "$tmp/px-rgb.tif"
/usr/bin/convert "$tmp/px-rgb.tif" -alpha set -channel A -fx 'i/w' +channel -compress none "$tmp/px-rgba.tif"
/usr/bin/convert "$tmp/px-rgb.tif" -colorspace gray -depth 16 -compress none "$tmp/px-g16.tif"
/usr/bin/convert "$tmp/px-rgb.tif" -colors 7 -type palette -compress none "$tmp/px-pal.tif"
/usr/bin/convert -size 40x9 xc:white -fill black -draw 'line 0,0 39,8' -type bilevel -depth 1 -compress none \
  "$tmp/px-bw.tif"
for opts in "-c none" "-c lzw" "-c lzw:2" "-c zip:2" "-c packbits" "-B -c lzw" "-t -w 16 -l 16 -c lzw" \
  "-p separate -c zip" "-r 3 -c lzw" "-f lsb2msb -c lzw"; do
  name=$(printf '%s' "$opts" | tr -c 'a-z0-9' '_')
  for src in rgb rgba g16 pal; do
    /usr/bin/tiffcp $opts "$tmp/px-$src.tif" "$tmp/px-out.tif" 2>/dev/null || continue
    { printf '\200'; cat "$tmp/px-out.tif"; } > "fuzz/corpus/tiff/$src$name.bin"
  done
done
/usr/bin/tiffcp -c jpeg -r 16 "$tmp/px-rgb.tif" "$tmp/px-out.tif"
{ printf '\000'; cat "$tmp/px-out.tif"; } > fuzz/corpus/tiff/rgb-jpeg.bin
for opts in "-c g3" "-c g3:2d:fill" "-c g4" "-f lsb2msb -c g4"; do
  name=$(printf '%s' "$opts" | tr -c 'a-z0-9' '_')
  /usr/bin/tiffcp $opts "$tmp/px-bw.tif" "$tmp/px-fax.tif"
  { printf '\000'; cat "$tmp/px-fax.tif"; } > "fuzz/corpus/tiff/bw$name.bin"
  first_strip "$tmp/px-fax.tif" "fuzz/corpus/tiff-ccitt/bw$name.bin" 40
done
# Blocks past the end, no offsets, a cut directory-first file, a small file claiming a huge picture and
# strips that decode to nothing (tests/fixtures/tiff/make-empty.py), beside files that hold part of theirs.
/usr/bin/convert -seed 3 -size 37x23 plasma:fractal -depth 8 -compress none "$tmp/empty-seed.tif"
mkdir -p "$tmp/empty"
/usr/bin/python3 tests/fixtures/tiff/make-empty.py "$tmp/empty-seed.tif" "$tmp/empty"
for f in strip-past-end tile-past-end tiled-without-offsets lzw-strip-past-end claims-30000 cut-after-2-rows \
  one-strip-past-end lzw-ff-strip deflate-empty-strip packbits-noop-strip g4-cut-in-first-row \
  mh-cut-in-first-row t4-1d-cut-in-first-row t4-2d-cut-in-first-row; do
  { printf '\000'; cat "$tmp/empty/$f.tif"; } > "fuzz/corpus/tiff/empty-$f.bin"
done
/usr/bin/tiffcp -c lzw "$tmp/px-rgb.tif" "$tmp/px-lzw.tif"
/usr/bin/tiffcp -f lsb2msb -c lzw "$tmp/px-g16.tif" "$tmp/px-lzw2.tif"
first_strip "$tmp/px-lzw.tif" fuzz/corpus/tiff-lzw/px-lzw.bin 27 0
first_strip "$tmp/px-lzw2.tif" fuzz/corpus/tiff-lzw/px-lzw2.bin 18 128
printf '\004\000\200\100\040\100' > fuzz/corpus/tiff-lzw/clear-clear-258.bin

# CRW heap parser: the raw tests' fixture files (previews, nested heaps, hostile heaps).
mkdir -p fuzz/corpus/crw
(cd "$tmp" && python3 "$OLDPWD/tests/fixtures/raw/make-crw.py")
cp "$tmp"/camera.crw "$tmp"/camera-mm.crw "$tmp"/self-nested.crw "$tmp"/records-300.crw "$tmp"/not-jpeg.crw \
  fuzz/corpus/crw/

# Lossless JPEG transform: the JPEG seeds with the harness's four trailing bytes (cut corner, cut size,
# then the mode byte: transform, grey, marker copy, EXIF refresh); an EXIF-first file among them.
# EXIF injection: a mode byte, then files with APP0, EXIF first, XMP before EXIF, fill bytes, trailing
# bytes, and neither APP0 nor APP1.
mkdir -p fuzz/corpus/jpeg-transform fuzz/corpus/jpeg-inject
/usr/bin/python3 - fuzz/corpus/jpeg fuzz/corpus/exif-app1/MM.app1 fuzz/corpus/jpeg-transform fuzz/corpus/jpeg-inject <<'PY'
import sys
src, exif_payload, transform, inject = sys.argv[1:5]
def seg(code, payload):
    return bytes([0xFF, code]) + (len(payload) + 2).to_bytes(2, "big") + payload
exif = seg(0xE1, open(exif_payload, "rb").read())
base = open(f"{src}/baseline.jpg", "rb").read()
app0_end = 4 + int.from_bytes(base[4:6], "big")
soi, app0, rest = base[:2], base[2:app0_end], base[app0_end:]
xmp = seg(0xE1, b"http://ns.adobe.com/xap/1.0/\0<x/>")
exif_first = soi + exif + seg(0xFE, b"comment") + rest
modes = {"baseline": 0x65, "s411": 0x12, "mixed": 0x2D, "progressive": 0x07, "arithmetic": 0x23,
         "restart": 0x14, "grey": 0x1B, "cmyk": 0x26, "metadata": 0x66, "rgb": 0x21}
for name, mode in modes.items():
    data = open(f"{src}/{name}.jpg", "rb").read()
    open(f"{transform}/{name}.bin", "wb").write(data + bytes([5, 3, 40, mode]))
open(f"{transform}/exif-first.bin", "wb").write(exif_first + bytes([0, 0, 0, 0x65]))
open(f"{transform}/cut.bin", "wb").write(base + bytes([20, 12, 30, 0x00]))
layouts = {"app0-exif-xmp": soi + app0 + exif + xmp + rest, "exif-first": exif_first,
           "xmp-exif": soi + xmp + exif + rest, "fill": soi + b"\xff\xff" + app0 + exif + rest,
           "trailing": soi + app0 + rest + b"trailing\xff\xd8", "no-app": soi + rest}
for i, (name, data) in enumerate(layouts.items()):
    open(f"{inject}/{name}.bin", "wb").write(bytes([i % 2]) + data)
PY

# TIFF writer and CCITT encoders: a head choosing the kind, compression, size, strip count and fill
# order (for CCITT the width, coding and run stretch), then the pixels of an ImageMagick picture.
mkdir -p fuzz/corpus/tiff-write fuzz/corpus/tiff-ccitt-roundtrip
/usr/bin/convert -seed 2 -size 24x16 plasma:fractal -depth 8 "rgb:$tmp/w-pixels.rgb"
/usr/bin/convert -size 64x40 xc:white -fill black -draw 'circle 30,20 30,5' -depth 1 "gray:$tmp/w-fax.bin"
/usr/bin/python3 - "$tmp/w-pixels.rgb" "$tmp/w-fax.bin" fuzz/corpus/tiff-write fuzz/corpus/tiff-ccitt-roundtrip <<'PY'
import sys
pixels, fax, write, ccitt = sys.argv[1:5]
px = open(pixels, "rb").read()[:600]
bw = open(fax, "rb").read()
for kind in range(7):
    for comp in range(10):
        head = bytes([kind, comp, 19 + kind, 9 + comp, 3 if comp % 2 else 0, (comp & 1) | (kind & 1) << 1])
        open(f"{write}/k{kind}-c{comp}.bin", "wb").write(head + px)
for coding in range(4):
    for fill in (0, 0x80):
        for width, stretch in ((1, 0), (64, 0), (1728, 8), (2900, 40)):
            head = bytes([width & 255, width >> 8, coding | fill, stretch])
            open(f"{ccitt}/c{coding}-f{fill >> 7}-w{width}.bin", "wb").write(head + bw)
PY

# Annotation blocks: the one the annotation test's fixture script lays out by hand.
mkdir -p fuzz/corpus/annotations
/usr/bin/python3 tests/fixtures/metadata/make-annotated-tiff.py "$tmp/annotated.tif" fuzz/corpus/annotations/marks.bin
/usr/bin/python3 - fuzz/corpus/dib/seed24.dib fuzz/corpus/dib/seed1.dib fuzz/corpus/annotations <<'PY'
import struct, sys
def named(name, data):
    body = name.ljust(8, b"\0") + struct.pack("<I", len(data)) + data
    return struct.pack("<II", 6, len(body)) + body
for i, dib in enumerate(sys.argv[1:3]):
    attrib = struct.pack("<I", 1).ljust(164, b"\0")
    block = struct.pack("<II", 0, 1) + struct.pack("<II", 5, 164) + attrib
    block += named(b"OiAnoDat", bytes(56)) + named(b"OiFilNam", b"/etc/hostname\0") + named(b"OiDIB", open(dib, "rb").read())
    open(f"{sys.argv[3]}/picture{i}.bin", "wb").write(block)
PY

# EXIF orientation tag locator: JPEG headers with the EXIF block in either byte order, after an XMP
# block, after fill bytes, after the scan, and one cut inside the block.
mkdir -p fuzz/corpus/jpeg-orientation
/usr/bin/python3 - fuzz/corpus/exif-app1 fuzz/corpus/jpeg/baseline.jpg fuzz/corpus/jpeg-orientation <<'PY'
import sys
app1, baseline, out = sys.argv[1:4]
def seg(code, payload):
    return bytes([0xFF, code]) + (len(payload) + 2).to_bytes(2, "big") + payload
base = open(baseline, "rb").read()
soi, rest = base[:2], base[2:]
xmp = seg(0xE1, b"http://ns.adobe.com/xap/1.0/\0<x/>")
for order in ("II", "MM"):
    exif = seg(0xE1, open(f"{app1}/{order}.app1", "rb").read())
    layouts = {"plain": soi + exif + rest, "xmp-first": soi + xmp + exif + rest,
               "fill": soi + b"\xff\xff" + exif + rest, "after-scan": base + exif,
               "cut": (soi + exif)[:200]}
    for name, data in layouts.items():
        open(f"{out}/{order}-{name}.jpg", "wb").write(data)
PY

# The switches real callers use, in front of seeds made above (the harnesses say what each byte means):
# JPEG with its EXIF thumbnail, turned upright and colour-managed; PSD with its thumbnail; BMP data without
# its file header or as a resource; TIFF sub-images, single tiles and orientation; transforms from the
# profiles Debian ships; the camera-RAW bridge with every answer its plug-in can give; and the
# content-first load of files under extensions that match and that do not.
mkdir -p fuzz/corpus/raw-plugin fuzz/corpus/load-auto
tail -c +2 fuzz/corpus/tiff/rgb_c_none.bin > "$tmp/turned.tif"
/usr/bin/tiffset -s 274 6 "$tmp/turned.tif"
/usr/bin/python3 - "$tmp/turned.tif" <<'PY'
import os, struct, sys
turned = sys.argv[1]
def put(path, data):
    open(path, "wb").write(data)
def read(path):
    return open(path, "rb").read()
def seg(code, payload):
    return bytes([0xFF, code]) + (len(payload) + 2).to_bytes(2, "big") + payload
base = read("fuzz/corpus/jpeg/baseline.jpg")
exif = seg(0xE1, read("fuzz/corpus/exif-app1/II.app1"))
with_exif = base[:2] + exif + base[2:]
icc = read("fuzz/corpus/jpeg/icc.jpg")
put("fuzz/corpus/jpeg/switch-thumbnail.jpg", bytes([0, 1]) + with_exif)
put("fuzz/corpus/jpeg/switch-upright.jpg", bytes([0x10, 2]) + with_exif)
put("fuzz/corpus/jpeg/switch-cms.jpg", bytes([0, 4]) + icc)
put("fuzz/corpus/jpeg/switch-all.jpg", bytes([0x12, 7]) + with_exif[:2] + icc[2:])
meta = read("fuzz/corpus/psd/metadata.psd")
put("fuzz/corpus/psd/switch-thumbnail.psd", b"\x01" + meta)
put("fuzz/corpus/psd/switch-thumbnail-params.psd", b"\x03" + meta)
for depth in (1, 8, 24):
    dib = read(f"fuzz/corpus/dib/seed{depth}.dib")
    put(f"fuzz/corpus/bmp/switch-noheader{depth}.bin", b"\x01" + dib)
    put(f"fuzz/corpus/bmp/switch-resource{depth}.bin", b"\x02" + dib)
put("fuzz/corpus/bmp/switch-params.bin", b"\x04" + read("fuzz/corpus/bmp/truecolour.bmp"))
put("fuzz/corpus/bmp/switch-size.bin", b"\x28" + read("fuzz/corpus/bmp/rle8.bmp"))
tiled = read("fuzz/corpus/tiff/rgb_t__w_16__l_16__c_lzw.bin")[1:]
put("fuzz/corpus/tiff/switch-tile0.bin", b"\x08" + tiled)
put("fuzz/corpus/tiff/switch-tile1.bin", b"\x98" + read("fuzz/corpus/tiff/g16_t__w_16__l_16__c_lzw.bin")[1:])
put("fuzz/corpus/tiff/switch-upright.bin", b"\x20" + read(turned))
# A grey picture whose first directory names a smaller one as its sub-image.
def ifd(entries, next_offset=0):
    out = struct.pack("<H", len(entries))
    for tag, typ, count, value in sorted(entries):
        out += struct.pack("<HHI", tag, typ, count) + struct.pack("<I" if typ == 4 else "<HH", *((value,) if typ == 4 else (value, 0)))
    return out + struct.pack("<I", next_offset)
def grey(w, h, offset):
    return [(256, 3, 1, w), (257, 3, 1, h), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
            (273, 4, 1, offset), (277, 3, 1, 1), (278, 3, 1, h), (279, 4, 1, w * h)]
main_px, sub_px = bytes(range(0, 240, 20)), bytes([9, 99, 199, 255])
sub_at = 8 + len(main_px) + len(sub_px)
sub_ifd = ifd(grey(2, 2, 8 + len(main_px)))
main_at = sub_at + len(sub_ifd)
main_ifd = ifd(grey(4, 3, 8) + [(330, 4, 1, sub_at)])
put("fuzz/corpus/tiff/switch-subimage.bin",
    b"\x04" + b"II*\0" + struct.pack("<I", main_at) + main_px + sub_px + sub_ifd + main_ifd)
icc_dir = "/usr/share/color/icc"
for name, switch in (("colord/sRGB.icc", 0x00), ("ghostscript/a98.icc", 0x51), ("ghostscript/sgray.icc", 0x05),
                     ("ghostscript/ps_cmyk.icc", 0x02), ("ghostscript/lab.icc", 0x44), ("LStar-RGB.icc", 0x80),
                     ("Gray-CIE_L.icc", 0x65)):
    put(f"fuzz/corpus/icc/switch-{os.path.basename(name)}", bytes([switch]) + read(f"{icc_dir}/{name}"))
# Camera-RAW bridge: switch byte, six 32-bit sizes, a flag byte, parameter lines, the data.
def raw(switch, w, h, fmt, length, flags, text, data, full=(0, 0)):
    return bytes([switch]) + struct.pack("<6i", w, h, fmt, length, *full) + bytes([flags]) + text + b"\0" + data
pixels = bytes((i * 37) & 255 for i in range(6 * 5 * 6))
for fmt in range(1, 9):
    put(f"fuzz/corpus/raw-plugin/format{fmt}.bin", raw(8 if fmt % 2 else 0, 6, 5, fmt, 0, 0, b"", pixels))
put("fuzz/corpus/raw-plugin/encoded-png.bin", raw(0, 0, 0, 0, 1 << 20, 0, b"", read("fuzz/corpus/png/rgb-None.png")))
put("fuzz/corpus/raw-plugin/encoded-jpeg.bin", raw(0, 0, 0, 0, 300, 0, b"", base))
put("fuzz/corpus/raw-plugin/full-size.bin", raw(1, 6, 5, 5, 0, 1, b"", pixels, (60, 50)))
put("fuzz/corpus/raw-plugin/exif-upright.bin",
    raw(4, 6, 5, 5, 0, 2, b"RAW_CAMERA=Seed\nEXIF_ORIENTATION=6", pixels + read("fuzz/corpus/exif-raw/II.raw")))
put("fuzz/corpus/raw-plugin/thumbnail.bin", raw(2, 6, 5, 5, 0, 3, b"", pixels + read("fuzz/corpus/exif-raw/MM.raw")))
put("fuzz/corpus/raw-plugin/no-data.bin", raw(0, 6, 5, 5, 0, 4, b"DPIX=72\nbad line", b""))
put("fuzz/corpus/raw-plugin/too-large.bin", raw(0, 70000, 70000, 8, 0, 0, b"", pixels))
# Content-first loads: the extension byte (0 .jpg, 1 .png, 2 .tif, 3 .bmp, 4 .gif, 5 .psd, 13 .bin), then
# the file.
for ext, name in ((1, "seed.jpg"), (0, "seed.png"), (2, "seed.tif"), (3, "seed.bmp"), (4, "seed.gif"),
                  (5, "seed.psd"), (13, "seed.pcx"), (13, "anymap.ppm"), (0x12, "tiff-loop.tif"), (0, "behind149.jpg")):
    put(f"fuzz/corpus/load-auto/{ext:02x}-{name}", bytes([ext]) + read(f"fuzz/corpus/detect/{name}"))
put("fuzz/corpus/load-auto/01-trunc-idat.png", b"\x01" + read("fuzz/corpus/png/trunc-idat.png"))
put("fuzz/corpus/load-auto/13-rle8.bmp", b"\x13" + read("fuzz/corpus/bmp/rle8.bmp"))
PY
