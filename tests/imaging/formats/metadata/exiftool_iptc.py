#!/usr/bin/env python3
"""Prints the IPTC application records exiftool reads from a file, one "dataset hex-of-value" line each,
datasets ascending, repeated datasets in file order, so a C++ test can compare them with its own list.
Only for files without a coded character set (dataset 1:90)."""
import json
import subprocess
import sys

out = subprocess.run(["exiftool", "-j", "-D", "-IPTC:all", sys.argv[1]], check=True, capture_output=True).stdout
tags = json.loads(out)[0]
lines = []
for name, tag in tags.items():
    if name == "SourceFile":
        continue
    values = tag["val"] if isinstance(tag["val"], list) else [tag["val"]]
    for v in values:
        # Without a coded character set exiftool reads IPTC text as Latin-1: encoding it back gives the
        # stored bytes.
        lines.append((int(tag["id"]), str(v).encode("latin-1").hex()))
for dataset, value in sorted(lines, key=lambda item: item[0]):
    print(dataset, value)
