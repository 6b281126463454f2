#!/usr/bin/python3
# Independent references for the enhancement tests, written with numpy and scipy.
#   reference.py blur RADIUS W H CHANNELS IN OUT   - Gaussian blur, edges repeated
#   reference.py enhance W H IN OUT                - colour equalisation of a wide image (W >= H)
import math
import sys

import numpy as np
from scipy import ndimage


def blur(radius, w, h, channels, src, dst):
    img = np.fromfile(src, dtype=np.uint8).reshape(h, w, channels).astype(np.float64)
    out = np.empty_like(img)
    for c in range(channels):
        out[:, :, c] = ndimage.gaussian_filter(img[:, :, c], sigma=radius, mode="nearest", truncate=6.0)
    np.clip(np.rint(out), 0, 255).astype(np.uint8).tofile(dst)


def enhance(w, h, src, dst, size=60, slope=20, cut=25, neighbour=2):
    full = np.fromfile(src, dtype=np.uint8).reshape(h, w, 3).astype(np.int64)
    k = math.tan(math.radians(slope))
    limit = cut / 100 * k * 255
    # The analysed copy: every g-th pixel by nearest neighbour, g from the width (wide images only).
    assert w >= h
    g = max(1, w // size)
    sw, sh = w // g, h // g
    cols = [int(i * (w / sw)) for i in range(sw)]
    rows = [int(j * (h / sh)) for j in range(sh)]
    small = full[np.ix_(rows, cols)]
    ys, xs = np.mgrid[0:sh, 0:sw]
    out = np.empty((h, w, 3), dtype=np.uint8)
    b = w / sw
    for c in range(3):
        plane = small[:, :, c]
        result = np.empty((sh, sw))
        for py in range(sh):
            for px in range(sw):
                dist = np.sqrt(((xs - px) ** 2 + (ys - py) ** 2).astype(np.float32))
                dist[py, px] = 1e6
                r = np.clip((plane[py, px] - plane) * k, -limit, limit)
                a = np.abs(r).max()
                den = (a / dist).sum()
                result[py, px] = np.float32((r / dist).sum() / (den if den != 0 else 1))
        lo, hi = result.min(), result.max()
        scale = 255 / (hi - lo) if hi != lo else 1
        enhanced = np.clip(np.rint(scale * (result - lo)), 0, 255)
        # Transfer: each level between the nearest analysed levels around it in a 3 x 5 window.
        for y in range(h):
            row = int(y / b)
            for x in range(w):
                col = int(x / b)
                v = full[y, x, c]
                win = (slice(max(0, row - 1), min(sh, row + 2)), slice(max(0, col - neighbour), min(sw, col + neighbour + 1)))
                s = plane[win].ravel()
                e = enhanced[win].ravel()
                up = [(s[i], i) for i in range(len(s)) if s[i] >= v]
                lo_ = [(-s[i], i) for i in range(len(s)) if s[i] <= v]
                su, eu = (s[min(up)[1]], e[min(up)[1]]) if up else (255, 255)
                sl, el = (s[min(lo_)[1]], e[min(lo_)[1]]) if lo_ else (0, 0)
                out[y, x, c] = np.clip(np.rint((eu - el) * (v - sl) / max(1, su - sl) + el), 0, 255)
    out.tofile(dst)


if __name__ == "__main__":
    if sys.argv[1] == "blur":
        blur(float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6], sys.argv[7])
    else:
        enhance(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5])
