#!/usr/bin/python3
"""Times our JPEG reader and writer beside djpeg, cjpeg and `vips icc_transform` on the same 24 MP files, in
one run, and prints each ratio (our time / theirs: below 1 we are faster; for the threads, our throughput /
theirs: above 1 we are faster).

- decode at 1/1, 1/2, 1/4, 1/8 against `djpeg -scale` (goal: ratio <= 1.1);
- encode at quality 80 against `cjpeg -quality 80` from a PPM (goal: ratio <= 1.1);
- N threads decoding N copies against N djpeg processes at once (goal: ratio >= 0.9);
- a CMYK photo read as RGB through the built-in profile against `vips icc_transform` with the same
  profile (goal: ratio <= 2).

The peers read their input from the page cache and write to /dev/null; ours works from memory.

Usage: bench/jpeg_compare.py BUILD_DIR [--repeat N]
Needs /usr/bin/python3 with numpy and Pillow, libjpeg-turbo-progs and libvips-tools."""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image


def photo(w, h, seed):
    """Smooth shapes with fine grain, like a photo: a small random field enlarged plus noise."""
    rng = np.random.default_rng(seed)
    small = Image.fromarray(rng.integers(0, 256, (h // 100, w // 100, 3), dtype=np.uint8), "RGB")
    big = np.asarray(small.resize((w, h), Image.Resampling.BICUBIC), dtype=np.int16)
    big = big + rng.integers(-12, 13, big.shape, dtype=np.int16)
    return Image.fromarray(np.clip(big, 0, 255).astype(np.uint8), "RGB")


def best_of(n, fn):
    best = float("inf")
    for _ in range(n):
        t = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t)
    return best


def run_quiet(args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def parallel(args, n):
    procs = [subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for _ in range(n)]
    for p in procs:
        if p.wait() != 0:
            raise SystemExit("%s failed" % args[0])


def ours(bench, env, repeat):
    out = subprocess.run(
        [bench, "--benchmark_format=json", "--benchmark_repetitions=%d" % repeat, "--benchmark_min_time=0.2"],
        check=True, capture_output=True, text=True, env=env).stdout
    times = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        if b.get("error_occurred"):
            raise SystemExit("%s: %s" % (b["name"], b.get("error_message")))
        name = b["name"].replace("/real_time", "")
        times[name] = min(times.get(name, float("inf")), b["real_time"] / 1000.0)
    return times


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build_dir")
    ap.add_argument("--repeat", type=int, default=3)
    a = ap.parse_args()
    bench = os.path.join(a.build_dir, "bench", "JpegBench")
    if not os.access(bench, os.X_OK):
        raise SystemExit("build the JpegBench target first: %s" % bench)
    with tempfile.TemporaryDirectory() as tmp:
        ppm = os.path.join(tmp, "photo.ppm")
        jpg = os.path.join(tmp, "photo.jpg")
        cmyk = os.path.join(tmp, "cmyk.jpg")
        profile = os.path.join(tmp, "cmyk.icc")
        img = photo(6000, 4000, 1)
        img.save(ppm)
        run_quiet(["/usr/bin/cjpeg", "-quality", "90", "-outfile", jpg, ppm])
        img.convert("CMYK").save(cmyk, quality=90)
        run_quiet([bench, "--write-cmyk-profile", profile])
        env = dict(os.environ, VX_JPEG_PHOTO=jpg, VX_JPEG_CMYK=cmyk)
        times = ours(bench, env, a.repeat)
        cores = os.cpu_count() or 1
        print("24 MP photo (6000 x 4000), best of %d; %d processors" % (a.repeat, cores))
        print("%-28s %10s %10s %8s" % ("case", "ours", "peer", "ratio"))
        for arg, scale in ((1, "1/1"), (2, "1/2"), (3, "1/4"), (4, "1/8")):
            peer = best_of(a.repeat, lambda: run_quiet(["/usr/bin/djpeg", "-scale", scale, "-outfile", "/dev/null",
                                                         jpg]))
            mine = times["BM_JpegDecode/%d" % arg]
            print("%-28s %8.1fms %8.1fms %7.2fx" % ("decode %s vs djpeg" % scale, mine * 1e3, peer * 1e3,
                                                   mine / peer))
        peer = best_of(a.repeat, lambda: run_quiet(["/usr/bin/cjpeg", "-quality", "80", "-outfile", "/dev/null", ppm]))
        mine = times["BM_JpegEncodeQ80"]
        print("%-28s %8.1fms %8.1fms %7.2fx" % ("encode q80 vs cjpeg", mine * 1e3, peer * 1e3, mine / peer))
        for n in (1, 2, 4, 8):
            peer = best_of(a.repeat, lambda: parallel(["/usr/bin/djpeg", "-outfile", "/dev/null", jpg], n))
            mine = times["BM_JpegDecodeThreads/%d" % n]
            print("%-28s %6.2f MP/s %6.2f MP/s %7.2fx (throughput)" % (
                "%d threads vs %d djpeg" % (n, n), n * 24 / mine, n * 24 / peer, peer / mine))
        vips_out = os.path.join(tmp, "out.v")
        mine = times["BM_JpegDecodeCMYKToRGB"]
        peer = best_of(a.repeat, lambda: run_quiet(["/usr/bin/vips", "icc_transform", cmyk, vips_out, "srgb",
                                                    "--input-profile", profile, "--intent", "perceptual"]))
        print("%-28s %8.1fms %8.1fms %7.2fx" % ("CMYK to RGB vs vips", mine * 1e3, peer * 1e3, mine / peer))


if __name__ == "__main__":
    main()
