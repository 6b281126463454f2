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

On a busy machine wall times swing with the other work, so each decode line also gives the processor time
(user + system) and the minor page faults per decode: ours as the benchmark counts them for its process,
the peers' from the kernel's account of each finished process (start-up included, about a millisecond).
The "cpu" ratio is ours / theirs per decode (for the threads: their processor time per photo / ours, so
above 1 we do more per processor second). The load average is printed before and after.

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


class Usage:
    """Processor seconds and minor faults of the peer processes since the last take()."""

    def __init__(self):
        self.runs = []
        self.cpu = 0.0
        self.faults = 0
        self.procs = 0

    def add(self, ru):
        self.cpu += ru.ru_utime + ru.ru_stime
        self.faults += ru.ru_minflt
        self.procs += 1

    def take(self):
        """Per process: the least processor time of the batches since the last take, and its faults."""
        if self.procs:
            self.runs.append((self.cpu / self.procs, self.faults / self.procs))
        best = min(self.runs) if self.runs else (0.0, 0)
        self.runs, self.cpu, self.faults, self.procs = [], 0.0, 0, 0
        return best

    def batch(self):
        if self.procs:
            self.runs.append((self.cpu / self.procs, self.faults / self.procs))
        self.cpu, self.faults, self.procs = 0.0, 0, 0


USAGE = Usage()


def wait_for(p, name):
    _, status, ru = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        raise SystemExit("%s failed" % name)
    USAGE.add(ru)


def run_quiet(args):
    wait_for(subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL), args[0])
    USAGE.batch()


def parallel(args, n):
    procs = [subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for _ in range(n)]
    for p in procs:
        wait_for(p, args[0])
    USAGE.batch()


def ours(bench, env, repeat):
    out = subprocess.run(
        [bench, "--benchmark_format=json", "--benchmark_repetitions=%d" % repeat, "--benchmark_min_time=0.2"],
        check=True, capture_output=True, text=True, env=env).stdout
    times = {}
    usage = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        if b.get("error_occurred"):
            raise SystemExit("%s: %s" % (b["name"], b.get("error_message")))
        name = b["name"].replace("/real_time", "")
        times[name] = min(times.get(name, float("inf")), b["real_time"] / 1000.0)
        if "cpu_ms" in b:
            usage[name] = min(usage.get(name, (float("inf"), 0)), (b["cpu_ms"] / 1000.0, b["faults"]))
    return times, usage


def usage_line(mine, peer, threads=False):
    ratio = peer[0] / mine[0] if threads else mine[0] / peer[0]
    return "%28s cpu %6.1fms %8.1fms %7.2fx   faults %6.0f %6.0f" % (
        "", mine[0] * 1e3, peer[0] * 1e3, ratio, mine[1], peer[1])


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
        load = os.getloadavg()
        times, usage = ours(bench, env, a.repeat)
        cores = os.cpu_count() or 1
        print("24 MP photo (6000 x 4000), best of %d; %d processors; load average %.1f %.1f %.1f" % (
            (a.repeat, cores) + load))
        print("%-28s %10s %10s %8s" % ("case", "ours", "peer", "ratio"))
        USAGE.take()
        for arg, scale in ((1, "1/1"), (2, "1/2"), (3, "1/4"), (4, "1/8")):
            peer = best_of(a.repeat, lambda: run_quiet(["/usr/bin/djpeg", "-scale", scale, "-outfile", "/dev/null",
                                                         jpg]))
            name = "BM_JpegDecode/%d" % arg
            mine = times[name]
            print("%-28s %8.1fms %8.1fms %7.2fx" % ("decode %s vs djpeg" % scale, mine * 1e3, peer * 1e3,
                                                   mine / peer))
            print(usage_line(usage[name], USAGE.take()))
        peer = best_of(a.repeat, lambda: run_quiet(["/usr/bin/cjpeg", "-quality", "80", "-outfile", "/dev/null", ppm]))
        USAGE.take()
        mine = times["BM_JpegEncodeQ80"]
        print("%-28s %8.1fms %8.1fms %7.2fx" % ("encode q80 vs cjpeg", mine * 1e3, peer * 1e3, mine / peer))
        for n in (1, 2, 4, 8):
            peer = best_of(a.repeat, lambda: parallel(["/usr/bin/djpeg", "-outfile", "/dev/null", jpg], n))
            peer_usage = USAGE.take()
            for fresh, how in ((0, "kept"), (1, "new")):
                name = "BM_JpegDecodeThreads/%d/%d" % (n, fresh)
                mine = times[name]
                print("%-28s %6.2f MP/s %6.2f MP/s %7.2fx (throughput)" % (
                    "%d threads vs %d djpeg, %s" % (n, n, how), n * 24 / mine, n * 24 / peer, peer / mine))
                print(usage_line(usage[name], peer_usage, threads=True))
        vips_out = os.path.join(tmp, "out.v")
        mine = times["BM_JpegDecodeCMYKToRGB"]
        peer = best_of(a.repeat, lambda: run_quiet(["/usr/bin/vips", "icc_transform", cmyk, vips_out, "srgb",
                                                    "--input-profile", profile, "--intent", "perceptual"]))
        print("%-28s %8.1fms %8.1fms %7.2fx" % ("CMYK to RGB vs vips", mine * 1e3, peer * 1e3, mine / peer))
        print("(\"kept\": each thread decodes into the bitmap it kept; \"new\": a new bitmap for every photo)")
        print("load average at the end %.1f %.1f %.1f" % os.getloadavg())


if __name__ == "__main__":
    main()
