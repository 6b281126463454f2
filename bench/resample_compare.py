#!/usr/bin/python3
"""Times the same resizes of the same raw pixels with our resampler, Pillow and `vips resize`, in one run,
and prints our speed as a ratio to each (above 1: we are faster).

Usage: bench/resample_compare.py BUILD_DIR [--repeat N]
Needs /usr/bin/python3 with numpy and Pillow, and the vips command (libvips-tools)."""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image

# (label, source size, target width, our filter ordinal, Pillow filter, vips kernel)
CASES = [
    ("Triangle 24MP->1920", (6000, 4000), 1920, 1, "BILINEAR", "linear"),
    ("Lanczos3 24MP->1920", (6000, 4000), 1920, 5, "LANCZOS", "lanczos3"),
    ("Mitchell 24MP->1920", (6000, 4000), 1920, 6, "BICUBIC", "mitchell"),
    ("Bilinear 24MP->1920", (6000, 4000), 1920, 10, "BILINEAR", "linear"),
    ("Nearest 24MP->1920", (6000, 4000), 1920, 0, "NEAREST", "nearest"),
    ("Triangle 12MP->160", (4000, 3000), 160, 1, "BILINEAR", "linear"),
    ("Lanczos3 12MP->160", (4000, 3000), 160, 5, "LANCZOS", "lanczos3"),
]


def photo(w, h, seed):
    """Smooth shapes with fine grain, like a photo: a small random field enlarged plus noise."""
    rng = np.random.default_rng(seed)
    small = Image.fromarray(rng.integers(0, 256, (h // 100, w // 100, 3), dtype=np.uint8), "RGB")
    big = np.asarray(small.resize((w, h), Image.Resampling.BICUBIC), dtype=np.int16)
    big = big + rng.integers(-12, 13, big.shape, dtype=np.int16)
    return np.clip(big, 0, 255).astype(np.uint8)


def best_of(n, fn):
    best = float("inf")
    for _ in range(n):
        t = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t)
    return best


def run_quiet(args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def ours(bench, raw, size, width, filt, cores, repeat):
    name = "BM_Resample24MPTo1920" if size == (6000, 4000) else "BM_Resample12MPTo160"
    env = dict(os.environ, VX_RESAMPLE_SOURCE="%s:%dx%d" % (raw, size[0], size[1]))
    out = subprocess.run(
        [bench, "--benchmark_filter=^%s/%d/%d/real_time$" % (name, filt, cores), "--benchmark_format=json",
         "--benchmark_repetitions=%d" % repeat, "--benchmark_min_time=0.3"],
        check=True, capture_output=True, text=True, env=env).stdout
    runs = [b for b in json.loads(out)["benchmarks"] if b.get("run_type") == "iteration"]
    if not runs:
        raise SystemExit("no benchmark result for %s" % name)
    return min(b["real_time"] for b in runs) / 1000.0  # milliseconds to seconds


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build_dir")
    ap.add_argument("--repeat", type=int, default=3)
    a = ap.parse_args()
    bench = os.path.join(a.build_dir, "bench", "ResampleBench")
    if not os.access(bench, os.X_OK):
        raise SystemExit("build the ResampleBench target first: %s" % bench)
    vips = shutil.which("vips")
    tmp = tempfile.mkdtemp(prefix="vx-resample-")
    try:
        sources = {}
        for size in {c[1] for c in CASES}:
            pixels = photo(size[0], size[1], size[0])
            raw = os.path.join(tmp, "src%dx%d.rgb" % size)
            pixels.tofile(raw)
            v = os.path.join(tmp, "src%dx%d.v" % size)
            if vips:
                run_quiet([vips, "rawload", raw, v, str(size[0]), str(size[1]), "3"])
            sources[size] = (raw, v, Image.fromarray(pixels, "RGB"))
        print("%-22s %9s %9s %9s %9s %9s   %s" % ("resize", "ours 1c", "ours all", "Pillow", "vips",
                                                   "vips I/O", "ratio: Pillow / vips (all cores)"))
        for label, size, width, filt, pil, kernel in CASES:
            raw, v, im = sources[size]
            height = width * size[1] // size[0]
            one = ours(bench, raw, size, width, filt, 1, a.repeat)
            allc = ours(bench, raw, size, width, filt, 0, a.repeat)
            tp = best_of(a.repeat, lambda: im.resize((width, height), getattr(Image.Resampling, pil)))
            line = "%-22s %8.1fms %8.1fms %8.1fms" % (label, one * 1e3, allc * 1e3, tp * 1e3)
            if vips:
                out = os.path.join(tmp, "out.v")
                scale = str(width / size[0])
                tv = best_of(a.repeat, lambda: run_quiet([vips, "resize", v, out, scale, "--kernel", kernel]))
                # Start-up, mapping the input and writing an output of the same size, without resizing.
                io = best_of(a.repeat, lambda: run_quiet([vips, "crop", v, out, "0", "0", str(width), str(height)]))
                tvn = max(tv - io, 1e-4)
                line += " %8.1fms %8.1fms   %.2fx (1 core %.2fx) / %.2fx (with vips I/O %.2fx)" % (
                    tvn * 1e3, io * 1e3, tp / allc, tp / one, tvn / allc, tv / allc)
            else:
                line += " %9s %9s   %.2fx (1 core %.2fx) / no vips" % ("-", "-", tp / allc, tp / one)
            print(line, flush=True)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
