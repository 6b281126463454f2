#!/usr/bin/env python3
# Draws "HourGlass.bmp", the picture a thumbnail shows until its photo is loaded: a 24-bit BMP of
# 64 x 64 pixels, made at build time beside the program. Usage: make-hourglass.py OUTPUT
import struct
import sys

SIZE = 64
BACK = (40, 40, 40)
FRAME = (150, 150, 150)
GLASS = (70, 70, 70)
SAND = (200, 160, 80)


def pixel(x, y):
    # Top and bottom bars, then two triangles meeting at the waist in the middle.
    if y < 6 or y >= SIZE - 6:
        return FRAME if 12 <= x < SIZE - 12 else BACK
    half = abs(y - SIZE / 2 + 0.5)
    width = 3 + half * 0.7
    centre = SIZE / 2 - 0.5
    if abs(x - centre) > width:
        return BACK
    if abs(x - centre) > width - 2:
        return FRAME
    # Sand fills the lower half and the bottom of the upper half.
    if y > SIZE / 2 + 6 or (y < SIZE / 2 and y > SIZE / 2 - 12):
        return SAND
    return GLASS


def main():
    row_bytes = (SIZE * 3 + 3) // 4 * 4
    rows = []
    for y in range(SIZE - 1, -1, -1):  # bottom-up
        row = bytearray()
        for x in range(SIZE):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        row += b"\0" * (row_bytes - len(row))
        rows.append(bytes(row))
    data = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(data), 0, 0, 14 + 40)
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(sys.argv[1], "wb") as f:
        f.write(header + info + data)


if __name__ == "__main__":
    main()
