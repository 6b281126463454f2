#!/usr/bin/python3
"""Times blur, sharpen and the adjustment chain on the same raw 24 MP pixels with our operations and with
vips (its library, in this process), in one run. Prints each side's thread count and our speed as a ratio
(above 1: we are faster) thread for thread (one core against one vips thread) and all cores against all.

The blur is compared with vips's separable integer convolution (what its gaussblur runs) given our own
mask: the same taps, the same length. vips's gaussblur itself cannot keep a mask that long at sigma 2 (its
smallest amplitude is bounded), so its own, shorter, mask is timed as well. vips's sharpen is a different filter (in Lab, on lightness): it is shown as the
peer's own sharpening, not as the same work. The chain has no peer: only our speed-up over one core. CMYK to RGB goes through the same
CMYK profile (ours, written out by the benchmark) on both sides, perceptual intent, into sRGB
(vips's icc_transform).

Usage: bench/operations_compare.py BUILD_DIR [--repeat N]
Needs /usr/bin/python3 with numpy and Pillow, and the vips library (libvips42)."""
import argparse
import ctypes
import math
import os
import shutil
import sys
import tempfile

import numpy as np

from resample_compare import VipsLibrary, bench_runs, best_of, built_bench, photo

WIDTH, HEIGHT = 6000, 4000
SIGMA = 2.0


def our_mask(radius):
    """Our blur mask: 16.16 taps for offsets -100..100, trimmed where both ends are 0."""
    g = [math.exp(-((i - 100) / radius) ** 2 / 2.0) for i in range(201)]
    total = sum(g)
    # Halves to even, as the library rounds.
    w = [int(round(v * 65536.0 / total)) for v in g]
    h = 100
    while h > 1 and w[100 + h] == 0 and w[100 - h] == 0:
        h -= 1
    return w[100 - h:100 + h + 1]


class VipsOperations(VipsLibrary):
    def mask(self, taps):
        """A 1 x n integer mask whose scale is the sum of its taps."""
        self.lib.vips_image_new_matrix_from_array.restype = ctypes.c_void_p
        array = (ctypes.c_double * len(taps))(*taps)
        m = self.lib.vips_image_new_matrix_from_array(len(taps), 1, array, len(taps))
        self.lib.vips_image_set_double(ctypes.c_void_p(m), b"scale", ctypes.c_double(sum(taps)))
        return m

    def convsep(self, image, mask):
        out = ctypes.c_void_p()
        if self.lib.vips_convsep(ctypes.c_void_p(image), ctypes.byref(out), ctypes.c_void_p(mask), b"precision",
                                 ctypes.c_int(0), None) != 0:
            raise SystemExit("vips_convsep failed")
        self.finish(out)

    def gaussblur(self, image, sigma, min_ampl):
        out = ctypes.c_void_p()
        if self.lib.vips_gaussblur(ctypes.c_void_p(image), ctypes.byref(out), ctypes.c_double(sigma),
                                   b"min_ampl", ctypes.c_double(min_ampl), b"precision", ctypes.c_int(0),
                                   None) != 0:
            raise SystemExit("vips_gaussblur failed")
        self.finish(out)

    def sharpen(self, image):
        out = ctypes.c_void_p()
        if self.lib.vips_sharpen(ctypes.c_void_p(image), ctypes.byref(out), None) != 0:
            raise SystemExit("vips_sharpen failed")
        self.finish(out)

    def cmyk_image(self, inks):
        """4-band CMYK pixels held in memory."""
        h, w, _ = inks.shape
        buf = inks.tobytes()
        image = self.lib.vips_image_new_from_memory(buf, len(buf), w, h, 4, 0)
        out = ctypes.c_void_p()
        # VIPS_INTERPRETATION_CMYK
        if self.lib.vips_copy(ctypes.c_void_p(image), ctypes.byref(out), b"interpretation", ctypes.c_int(15),
                              None) != 0:
            raise SystemExit("vips_copy failed")
        return buf, image, out.value

    def icc_transform(self, image, profile):
        out = ctypes.c_void_p()
        # VIPS_INTENT_PERCEPTUAL
        if self.lib.vips_icc_transform(ctypes.c_void_p(image), ctypes.byref(out), b"srgb", b"input_profile",
                                       profile.encode(), b"intent", ctypes.c_int(0), None) != 0:
            raise SystemExit("vips_icc_transform failed")
        self.finish(out)

    def finish(self, out):
        n = ctypes.c_size_t()
        self.lib.g_free(self.lib.vips_image_write_to_memory(out, ctypes.byref(n)))
        self.lib.g_object_unref(out)


def ours(bench, raw, name, cores, repeat, extra=None):
    env = dict(os.environ, VX_ADJUST_SOURCE="%s:%dx%d" % (raw, WIDTH, HEIGHT), **(extra or {}))
    # Some steps take most of a second: two seconds a repetition keeps several iterations in each.
    times, label = bench_runs(bench, "^%s/%d/real_time$" % (name, cores), env, repeat, min_time=2.0)
    return times[0], times[len(times) // 2], label


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build_dir")
    ap.add_argument("--repeat", type=int, default=3)
    a = ap.parse_args()
    bench = built_bench(a.build_dir, "AdjustmentChainBench")
    lib = VipsOperations()
    tmp = tempfile.mkdtemp(prefix="vx-operations-")
    try:
        pixels = photo(WIDTH, HEIGHT, WIDTH)
        raw = os.path.join(tmp, "src.rgb")
        pixels.tofile(raw)
        held = lib.image(pixels) if lib.lib else None
        # Inks from the same pixels: each 255 - channel, black half their shared part.
        inks = 255 - pixels
        inks = np.concatenate([inks, (inks.min(axis=2, keepdims=True) // 2)], axis=2).astype(np.uint8)
        cmyk_raw = os.path.join(tmp, "src.cmyk")
        inks.tofile(cmyk_raw)
        profile = os.path.join(tmp, "cmyk.icc")
        cmyk_env = {"VX_CMYK_SOURCE": "%s:%dx%d" % (cmyk_raw, WIDTH, HEIGHT), "VX_CMYK_PROFILE": profile}
        cmyk_held = lib.cmyk_image(inks) if lib.lib else None
        taps = our_mask(SIGMA)
        mask = lib.mask(taps) if held else None
        cores = os.cpu_count()
        print("24 MP, blur sigma %.1f, a %d-tap mask on both sides (vips gaussblur: its own, min_ampl 0.2); "
              "times min / median of %d" % (SIGMA, len(taps), a.repeat))
        print("%-16s %-22s %-22s %-18s %-18s %s" % (
            "operation", "ours 1 core", "ours all", "vips 1 thread", "vips all", "per thread, all vs all"))
        for label, name, peer in [("blur", "Blur", "convsep"), ("blur", "Blur", "gaussblur"),
                                  ("sharpen", "Sharpen", "sharpen"), ("chain", "FullChain", None),
                                  ("cmyk", "CMYKToRGB", "icc_transform")]:
            extra = cmyk_env if name == "CMYKToRGB" else None
            one, one_med, _ = ours(bench, raw, name, 1, a.repeat, extra)
            allc, all_med, all_label = ours(bench, raw, name, 0, a.repeat, extra)
            v1 = vall = float("nan")
            threads = "-"
            if peer and held:
                run = {"convsep": lambda: lib.convsep(held[1], mask),
                       "gaussblur": lambda: lib.gaussblur(held[1], SIGMA, 0.2),
                       "sharpen": lambda: lib.sharpen(held[1]),
                       "icc_transform": lambda: lib.icc_transform(cmyk_held[2], profile)}[peer]
                lib.threads(1)
                v1 = best_of(a.repeat, run)
                lib.threads(0)
                run()  # starts its threads
                vall = best_of(a.repeat, run)
                threads = str(cores)
            ratios = ("%.2fx, %.2fx; " % (v1 / one, vall / allc) if peer else "") + "speed-up over 1 core %.2fx" % (
                one / allc)
            print("%-16s %6.0f/%6.0fms (1) %6.0f/%6.0fms (%s) %7.0fms (1) %7.0fms (%s)  %s" % (
                "%s/%s" % (label, peer) if peer else label, one * 1e3, one_med * 1e3, allc * 1e3, all_med * 1e3, all_label.replace("cores ", ""),
                v1 * 1e3, vall * 1e3, threads, ratios), flush=True)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
