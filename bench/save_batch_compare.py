#!/usr/bin/python3
"""Times the batch save engine beside vips on the same camera-like 24 MP JPEGs, in one run.

Every side turns each photo into a 1920-pixel-wide JPEG at quality 80 with its EXIF block kept:
- ours: SaveBatchBench, the real engine with one save thread per processor (full-size decode, resize,
  EXIF thumbnail rebuilt, one temporary file named per target);
- `vips resize` (full-size decode) and `vips thumbnail` (decodes at a reduced size, which our pipeline
  must not do), one process per photo through `xargs -P $(nproc)`; vips keeps the EXIF block itself;
- the floor: the same photos decoded by djpeg, $(nproc) at once, written nowhere.
Wall time is the best of --repeat runs; peak memory is the most the whole process tree held at once
(summed resident memory, sampled every 10 ms). Ratios: ours / theirs (below 1 we are faster).

With --baseline OTHER_BUILD_DIR, that build's SaveBatchBench (an earlier version of ours) runs in the same
run on the same photos, its repeats interleaved with ours, and the ratio ours / baseline is printed.

Usage: bench/save_batch_compare.py BUILD_DIR [--photos DIR] [--count 32] [--repeat 3] [--baseline DIR]
Needs exiftool and ImageMagick (photos), libvips-tools, libjpeg-turbo-progs."""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def tree_rss_kib(root):
    """Summed resident memory of root and every process below it."""
    children = {}
    rss = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        pid = int(name)
        children.setdefault(int(fields[1]), []).append(pid)
        rss[pid] = int(fields[21]) * os.sysconf("SC_PAGE_SIZE") // 1024
    total = 0
    todo = [root]
    while todo:
        pid = todo.pop()
        total += rss.get(pid, 0)
        todo.extend(children.get(pid, []))
    return total


def measure(args, env=None):
    """Wall seconds and peak summed memory (KiB) of a command and its children."""
    start = time.perf_counter()
    proc = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    peak = [0]
    done = threading.Event()

    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], tree_rss_kib(proc.pid))
            done.wait(0.01)

    sampler = threading.Thread(target=sample)
    sampler.start()
    out = proc.stdout.read()
    code = proc.wait()
    seconds = time.perf_counter() - start
    done.set()
    sampler.join()
    if code != 0:
        raise SystemExit("%s failed (%d)" % (" ".join(args[:3]), code))
    return seconds, peak[0], out.decode(errors="replace")


def xargs(files, command):
    """command (a list with {} for the file) over files, nproc processes at once."""
    return ["xargs", "-P", str(os.cpu_count()), "-I{}", "-a", files] + command


def best(repeat, make_args, fresh=None, env=None):
    result = None
    for _ in range(repeat):
        if fresh:
            fresh()
        seconds, peak, out = measure(make_args(), env)
        if result is None or seconds < result[0]:
            result = (seconds, peak, out)
    return result


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build")
    p.add_argument("--photos", default=os.path.join(tempfile.gettempdir(), "vx-save-bench-photos"))
    p.add_argument("--count", type=int, default=32)
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--baseline")
    a = p.parse_args()
    bench = os.path.join(a.build, "bench", "SaveBatchBench")
    base_bench = os.path.join(a.baseline, "bench", "SaveBatchBench") if a.baseline else None
    for b in filter(None, (bench, base_bench)):
        if not os.path.exists(b):
            raise SystemExit("build SaveBatchBench first: " + b)
    subprocess.run([os.path.join(HERE, "make-camera-jpegs.sh"), str(a.count), a.photos], check=True)
    photos = sorted(os.path.join(a.photos, n) for n in os.listdir(a.photos) if n.endswith(".JPG"))[:a.count]
    work = tempfile.mkdtemp(prefix="vx-save-bench-")
    try:
        inputs = os.path.join(work, "in")
        os.makedirs(inputs)
        for f in photos:
            os.symlink(f, os.path.join(inputs, os.path.basename(f)))
        listing = os.path.join(work, "files")
        with open(listing, "w") as f:
            f.write("\n".join(photos) + "\n")
        home = os.path.join(work, "home")
        os.makedirs(home)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
        outs = {k: os.path.join(work, k) for k in ("ours", "base", "resize", "thumb")}

        def fresh(side):
            def clear():
                shutil.rmtree(outs[side], ignore_errors=True)
                os.makedirs(outs[side])
            return clear

        # Warm the page cache so every side reads from memory.
        measure(xargs(listing, ["cat", "{}"]))
        n = os.cpu_count()
        floor = best(a.repeat, lambda: xargs(listing, ["djpeg", "-outfile", "/dev/null", "{}"]))
        if base_bench:
            # One repeat of each in turn, so a change in the machine's load falls on both sides alike.
            ours = base = None
            for _ in range(a.repeat):
                o = best(1, lambda: [bench, inputs, outs["ours"]], fresh("ours"), env)
                b = best(1, lambda: [base_bench, inputs, outs["base"]], fresh("base"), env)
                ours = o if ours is None or o[0] < ours[0] else ours
                base = b if base is None or b[0] < base[0] else base
        else:
            ours = best(a.repeat, lambda: [bench, inputs, outs["ours"]], fresh("ours"), env)
        scale = 1920 / 6000
        resize = best(a.repeat, lambda: xargs(listing, ["sh", "-c", 'vips resize "$0" "$1/$(basename "$0")[Q=80]" %s'
                                                         % scale, "{}", outs["resize"]]), fresh("resize"))
        thumb = best(a.repeat, lambda: xargs(listing, ["sh", "-c", 'vips thumbnail "$0" "$1/$(basename "$0")[Q=80]" 1920',
                                                        "{}", outs["thumb"]]), fresh("thumb"))
        info = json.loads(ours[2].strip().splitlines()[-1])
        # What came out: size, quality and the camera's make on one file of each side.
        for side in ("ours", "base", "resize", "thumb") if base_bench else ("ours", "resize", "thumb"):
            sample = os.path.join(outs[side], sorted(os.listdir(outs[side]))[0])
            ident = subprocess.run(["identify", "-format", "%w x %h q%Q", sample], capture_output=True,
                                   text=True).stdout
            make = subprocess.run(["exiftool", "-s3", "-Make", sample], capture_output=True, text=True).stdout.strip()
            print("%-7s %d files, first: %s, Make=%s" % (side, len(os.listdir(outs[side])), ident, make or "-"))
        print("%d photos 6000 x 4000 -> 1920 wide, JPEG q80, EXIF kept; %d processors" % (len(photos), n))
        rows = [("ours (engine, %d save threads)" % info["threads"], ours)]
        if base_bench:
            base_info = json.loads(base[2].strip().splitlines()[-1])
            rows.append(("baseline (engine, %d save threads)" % base_info["threads"], base))
        rows += [
            ("vips resize (xargs -P %d)" % n, resize),
            ("vips thumbnail (xargs -P %d)" % n, thumb),
            ("djpeg decode floor (xargs -P %d)" % n, floor),
        ]
        for name, (seconds, peak, _) in rows:
            print("%-40s %7.3f s  peak %7.0f MiB" % (name, seconds, peak / 1024))
        if info["failed"]:
            print("ours: %d photos failed" % info["failed"])
        if base_bench:
            print("ratio ours / baseline:       %.3f (goal <= 1)" % (ours[0] / base[0]))
        print("ratio ours / vips resize:    %.2f (goal < 1)" % (ours[0] / resize[0]))
        print("ratio ours / decode floor:   %.2f (moonshot <= 2)" % (ours[0] / floor[0]))
        print("ratio ours / vips thumbnail: %.2f (reduced-size decode, told only)" % (ours[0] / thumb[0]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
