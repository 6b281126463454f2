#!/usr/bin/python3
"""Times the same resizes of the same raw pixels with our resampler, Pillow and `vips resize`, in one run,
and prints our speed as a ratio to each (above 1: we are faster).

vips is timed twice: the `vips resize` command (its start-up and file I/O included) and the same resize
operation called in this process through the vips library, which is the fair figure for the work itself.

Usage: bench/resample_compare.py BUILD_DIR [--repeat N]
Needs /usr/bin/python3 with numpy and Pillow, and vips (libvips-tools)."""
import argparse
import ctypes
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


class VipsLibrary:
    """The vips resize operation in this process, on pixels held in memory."""
    KERNELS = {"nearest": 0, "linear": 1, "cubic": 2, "mitchell": 3, "lanczos2": 4, "lanczos3": 5}

    def __init__(self):
        try:
            lib = ctypes.CDLL("libvips.so.42")
        except OSError:
            self.lib = None
            return
        lib.vips_init(b"resample_compare")
        lib.vips_cache_set_max(0)
        lib.vips_image_new_from_memory.restype = ctypes.c_void_p
        lib.vips_image_new_from_memory.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_int, ctypes.c_int]
        lib.vips_image_write_to_memory.restype = ctypes.c_void_p
        lib.vips_image_write_to_memory.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_size_t)]
        lib.g_object_unref.argtypes = [ctypes.c_void_p]
        lib.g_free.argtypes = [ctypes.c_void_p]
        self.lib = lib

    def image(self, pixels):
        h, w, _ = pixels.shape
        buf = pixels.tobytes()
        return buf, self.lib.vips_image_new_from_memory(buf, len(buf), w, h, 3, 0)

    def threads(self, n):
        """n worker threads for the following operations; 0 gives back the default (one per processor)."""
        self.lib.vips_concurrency_set(n if n else os.cpu_count())

    def resize(self, image, scale, kernel):
        out = ctypes.c_void_p()
        if self.lib.vips_resize(ctypes.c_void_p(image), ctypes.byref(out), ctypes.c_double(scale), b"kernel",
                                ctypes.c_int(self.KERNELS[kernel]), None) != 0:
            raise SystemExit("vips_resize failed")
        n = ctypes.c_size_t()
        self.lib.g_free(self.lib.vips_image_write_to_memory(out, ctypes.byref(n)))
        self.lib.g_object_unref(out)


def run_quiet(args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def bench_runs(bench, pattern, env, repeat, min_time=0.3):
    """Real times in seconds, sorted, of every repetition of the one benchmark matching pattern, and its label.
    Each repetition runs for at least min_time seconds: long enough that its first iteration (pool threads
    started, memory first touched) does not make up the figure."""
    out = subprocess.run(
        [bench, "--benchmark_filter=%s" % pattern, "--benchmark_format=json",
         "--benchmark_repetitions=%d" % repeat, "--benchmark_min_time=%g" % min_time],
        check=True, capture_output=True, text=True, env=env).stdout
    runs = [b for b in json.loads(out)["benchmarks"] if b.get("run_type") == "iteration"]
    if not runs:
        raise SystemExit("no benchmark result for %s" % pattern)
    return sorted(b["real_time"] / 1000.0 for b in runs), runs[0].get("label", "")  # milliseconds to seconds


def built_bench(build_dir, name):
    bench = os.path.join(build_dir, "bench", name)
    if not os.access(bench, os.X_OK):
        raise SystemExit("build the %s target first: %s" % (name, bench))
    return bench


def ours(bench, raw, size, width, filt, cores, repeat):
    name = "BM_Resample24MPTo1920" if size == (6000, 4000) else "BM_Resample12MPTo160"
    env = dict(os.environ, VX_RESAMPLE_SOURCE="%s:%dx%d" % (raw, size[0], size[1]))
    return bench_runs(bench, "^%s/%d/%d/real_time$" % (name, filt, cores), env, repeat)[0][0]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build_dir")
    ap.add_argument("--repeat", type=int, default=3)
    a = ap.parse_args()
    bench = built_bench(a.build_dir, "ResampleBench")
    vips = shutil.which("vips")
    tmp = tempfile.mkdtemp(prefix="vx-resample-")
    try:
        lib = VipsLibrary()
        sources = {}
        for size in sorted({c[1] for c in CASES}):
            pixels = photo(size[0], size[1], size[0])
            raw = os.path.join(tmp, "src%dx%d.rgb" % size)
            pixels.tofile(raw)
            v = os.path.join(tmp, "src%dx%d.v" % size)
            if vips:
                run_quiet([vips, "rawload", raw, v, str(size[0]), str(size[1]), "3"])
            held = lib.image(pixels) if lib.lib else None
            sources[size] = (raw, v, Image.fromarray(pixels, "RGB"), held)
        cores = subprocess.run([bench, "--benchmark_filter=^BM_Resample12MPTo160/1/0/real_time$",
                                "--benchmark_min_time=0.01", "--benchmark_format=json"], check=True,
                               capture_output=True, text=True).stdout
        ours_all = json.loads(cores)["benchmarks"][0].get("label", "").replace("cores ", "") or "?"
        print("threads: ours 1 and %s (physical cores), Pillow 1 (its resize has one thread), vips lib 1 and %d, "
              "vips cmd %d" % (ours_all, os.cpu_count(), os.cpu_count()))
        print("%-20s %9s %9s %9s %9s %9s %9s   %s" % (
            "resize", "ours 1c", "ours all", "Pillow", "vips lib", "vips 1t", "vips cmd",
            "all against all: our speed / Pillow, vips lib, vips cmd; thread for thread: / Pillow, vips lib; "
            "our speed-up over 1 core"))
        for label, size, width, filt, pil, kernel in CASES:
            raw, v, im, held = sources[size]
            height = width * size[1] // size[0]
            scale = width / size[0]
            one = ours(bench, raw, size, width, filt, 1, a.repeat)
            allc = ours(bench, raw, size, width, filt, 0, a.repeat)
            tp = best_of(a.repeat, lambda: im.resize((width, height), getattr(Image.Resampling, pil)))
            tl = tl1 = tc = float("nan")
            if held:
                lib.threads(1)
                tl1 = best_of(a.repeat, lambda: lib.resize(held[1], scale, kernel))
                lib.threads(0)
                lib.resize(held[1], scale, kernel)  # starts its threads
                tl = best_of(a.repeat, lambda: lib.resize(held[1], scale, kernel))
            if vips:
                out = os.path.join(tmp, "out.v")
                tc = best_of(a.repeat, lambda: run_quiet([vips, "resize", v, out, str(scale), "--kernel", kernel]))
            print("%-20s %7.1fms %7.1fms %7.1fms %7.1fms %7.1fms %7.1fms   %.2fx, %.2fx, %.2fx; %.2fx, %.2fx; %.2fx" % (
                label, one * 1e3, allc * 1e3, tp * 1e3, tl * 1e3, tl1 * 1e3, tc * 1e3, tp / allc, tl / allc,
                tc / allc, tp / one, tl1 / one, one / allc), flush=True)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
