#!/usr/bin/python3
# Pillow's drawing of the watermark masks, written as binary PGM files for the tests to compare with.
#   text FONTFILE PIXELS TEXT WIDTH HEIGHT OUT  -> prints "advance ascent descent bbox-right bbox-bottom"
#   lines WIDTH HEIGHT THICKNESS X1 Y1 X2 Y2 X3 Y3 X4 Y4 OUT
import sys
from PIL import Image, ImageDraw, ImageFont


def text(font_file, pixels, txt, width, height, out):
    font = ImageFont.truetype(font_file, int(pixels))
    img = Image.new("L", (int(width), int(height)), 0)
    ImageDraw.Draw(img).text((0, 0), txt, font=font, fill=255)
    img.save(out, format="PPM")
    ascent, descent = font.getmetrics()
    left, top, right, bottom = font.getbbox(txt)
    print(font.getlength(txt), ascent, descent, right, bottom)


def lines(width, height, thickness, *rest):
    pts = [int(v) for v in rest[:8]]
    out = rest[8]
    img = Image.new("L", (int(width), int(height)), 0)
    draw = ImageDraw.Draw(img)
    draw.line(pts[0:4], fill=255, width=int(thickness))
    draw.line(pts[4:8], fill=255, width=int(thickness))
    img.save(out, format="PPM")


if __name__ == "__main__":
    {"text": text, "lines": lines}[sys.argv[1]](*sys.argv[2:])
