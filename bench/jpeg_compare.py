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
above 1 we do more per processor second). Ours and the peer take turns case by case, so both meet the
same load; the load average is printed before and after.

Usage: bench/jpeg_compare.py BUILD_DIR [--repeat N]
Needs /usr/bin/python3 with numpy and Pillow, libjpeg-turbo-progs and libvips-tools."""
import argparse
import json
import os
import subprocess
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


def peer_run(args, n=1):
    """Runs N copies of a peer at once: the wall time, and per process the processor time and minor faults."""
    t = time.perf_counter()
    procs = [subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for _ in range(n)]
    cpu, faults = 0.0, 0
    for p in procs:
        _, status, ru = os.wait4(p.pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            raise SystemExit("%s failed" % args[0])
        cpu += ru.ru_utime + ru.ru_stime
        faults += ru.ru_minflt
    return time.perf_counter() - t, (cpu / n, faults / n)


def ours(bench, env, name):
    """One run of one benchmark case: its wall time per iteration and (processor time, faults) per decode."""
    out = subprocess.run(
        [bench, "--benchmark_format=json", "--benchmark_min_time=0.5",
         "--benchmark_filter=^%s/real_time$" % name],
        check=True, capture_output=True, text=True, env=env).stdout
    for b in json.loads(out)["benchmarks"]:
        if b.get("error_occurred"):
            raise SystemExit("%s: %s" % (b["name"], b.get("error_message")))
        usage = (b["cpu_ms"] / 1000.0, b["faults"]) if "cpu_ms" in b else None
        return b["real_time"] / 1000.0, usage
    raise SystemExit("no benchmark %s" % name)


def side_by_side(repeat, bench, env, name, peer_args, n=1):
    """Ours and the peer taking turns, REPEAT times each, so both meet the same load; the best of each."""
    mine = peer = (float("inf"), None)
    for _ in range(repeat):
        mine = min(mine, ours(bench, env, name), key=lambda r: r[0])
        peer = min(peer, peer_run(peer_args, n), key=lambda r: r[0])
    return mine, peer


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
        peer_run(["/usr/bin/cjpeg", "-quality", "90", "-outfile", jpg, ppm])
        img.convert("CMYK").save(cmyk, quality=90)
        peer_run([bench, "--write-cmyk-profile", profile])
        env = dict(os.environ, VX_JPEG_PHOTO=jpg, VX_JPEG_CMYK=cmyk)
        cores = os.cpu_count() or 1
        print("24 MP photo (6000 x 4000), best of %d; %d processors; load average %.1f %.1f %.1f" % (
            (a.repeat, cores) + os.getloadavg()))
        print("%-28s %10s %10s %8s" % ("case", "ours", "peer", "ratio"))
        for arg, scale in ((1, "1/1"), (2, "1/2"), (3, "1/4"), (4, "1/8")):
            (mine, mine_usage), (peer, peer_usage) = side_by_side(
                a.repeat, bench, env, "BM_JpegDecode/%d" % arg,
                ["/usr/bin/djpeg", "-scale", scale, "-outfile", "/dev/null", jpg])
            print("%-28s %8.1fms %8.1fms %7.2fx" % ("decode %s vs djpeg" % scale, mine * 1e3, peer * 1e3,
                                                   mine / peer))
            print(usage_line(mine_usage, peer_usage))
        (mine, _), (peer, _) = side_by_side(a.repeat, bench, env, "BM_JpegEncodeQ80",
                                            ["/usr/bin/cjpeg", "-quality", "80", "-outfile", "/dev/null", ppm])
        print("%-28s %8.1fms %8.1fms %7.2fx" % ("encode q80 vs cjpeg", mine * 1e3, peer * 1e3, mine / peer))
        for n in (1, 2, 4, 8):
            for fresh, how in ((0, "kept"), (1, "new")):
                (mine, mine_usage), (peer, peer_usage) = side_by_side(
                    a.repeat, bench, env, "BM_JpegDecodeThreads/%d/%d" % (n, fresh),
                    ["/usr/bin/djpeg", "-outfile", "/dev/null", jpg], n)
                print("%-28s %6.2f MP/s %6.2f MP/s %7.2fx (throughput)" % (
                    "%d threads vs %d djpeg, %s" % (n, n, how), n * 24 / mine, n * 24 / peer, peer / mine))
                print(usage_line(mine_usage, peer_usage, threads=True))
        vips_out = os.path.join(tmp, "out.v")
        (mine, _), (peer, _) = side_by_side(a.repeat, bench, env, "BM_JpegDecodeCMYKToRGB",
                                            ["/usr/bin/vips", "icc_transform", cmyk, vips_out, "srgb",
                                             "--input-profile", profile, "--intent", "perceptual"])
        print("%-28s %8.1fms %8.1fms %7.2fx" % ("CMYK to RGB vs vips", mine * 1e3, peer * 1e3, mine / peer))
        print("(\"kept\": each thread decodes into the bitmap it kept; \"new\": a new bitmap for every photo)")
        print("load average at the end %.1f %.1f %.1f" % os.getloadavg())


if __name__ == "__main__":
    main()
