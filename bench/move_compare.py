#!/usr/bin/python3
"""Times moving 200 photos of 5 MB across file systems, ours beside an earlier build of ours, in one run.

MoveBench moves every photo from VX_MOVE_FROM to VX_MOVE_TO and back (two passes), as the browser's move
does across file systems: a copy into a temporary file beside the target, flushed, compared with the
source through fresh opens of both (their cached pages dropped), named, and only then the source removed.
Both sides run single-threaded on the same folders, their repeats interleaved; the figures are the best
wall time per photo of --repeat runs and the bytes read and written per photo moved, in photo sizes
(from /proc/self/io): the copy reads the source once, the check each side once more.

Usage: bench/move_compare.py BUILD_DIR --baseline OTHER_BUILD_DIR [--from DIR] [--to DIR] [--repeat 3]
Each build dir needs bench/MoveBench (configure with -DVX_BENCH=ON; for an earlier version, put this
tree's bench/MoveBench.cpp into its bench/ first). --from and --to must lie on different file systems
(by default a tmpfs and a folder beside BUILD_DIR)."""
import argparse
import json
import os
import subprocess
import sys


def run(binary, source, target):
    env = dict(os.environ, VX_MOVE_FROM=source, VX_MOVE_TO=target)
    out = subprocess.run([binary, "--benchmark_format=json"], env=env, check=True, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL).stdout
    b = json.loads(out)["benchmarks"][0]
    if b["failed"] != 0:
        raise SystemExit("%s: %d photos were not moved" % (binary, b["failed"]))
    # real_time is per iteration (one pass over every photo), in milliseconds.
    return {"ms_per_photo": b["real_time"] / (b["photos"] / b["iterations"]),
            "reads": b["reads_per_photo"], "writes": b["writes_per_photo"], "label": b.get("label", "")}


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("build")
    p.add_argument("--baseline", required=True)
    p.add_argument("--from", dest="source", default="/dev/shm/vx-move-bench")
    p.add_argument("--to", dest="target")
    p.add_argument("--repeat", type=int, default=3)
    a = p.parse_args()
    target = a.target or os.path.join(os.path.abspath(a.build), "vx-move-bench")
    parent = os.path.dirname(os.path.abspath(target))
    os.makedirs(a.source, exist_ok=True)
    if os.stat(a.source).st_dev == os.stat(parent).st_dev:
        raise SystemExit("--from and --to lie on one file system: a move there is a rename")
    sides = {"ours": os.path.join(a.build, "bench", "MoveBench"),
             "baseline": os.path.join(a.baseline, "bench", "MoveBench")}
    best = {}
    for _ in range(a.repeat):
        for name, binary in sides.items():
            r = run(binary, a.source, target)
            if name not in best or r["ms_per_photo"] < best[name]["ms_per_photo"]:
                best[name] = r
    print("200 photos of 5 MB, %s -> %s and back, best of %d" % (a.source, target, a.repeat))
    print("%-9s %-10s %13s %16s %17s" % ("side", "threads", "ms per photo", "reads per photo", "writes per photo"))
    for name in sides:
        r = best[name]
        print("%-9s %-10s %13.2f %16.2f %17.2f" % (name, r["label"].replace("threads ", ""), r["ms_per_photo"],
                                                  r["reads"], r["writes"]))
    print("ours / baseline: time %.3f, reads %.3f" % (best["ours"]["ms_per_photo"] / best["baseline"]["ms_per_photo"],
                                                      best["ours"]["reads"] / best["baseline"]["reads"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
