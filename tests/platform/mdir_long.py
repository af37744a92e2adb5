#!/usr/bin/env python3
# Reads `mdir -/ -a` output (UTF-8) on standard input and prints every
# entry's long path as the long-name find-first gives it, one a line:
# A:\Long Dir Name\a very long file name.text. An entry without a long
# name is shown by its short name as mdir prints it (readme.txt keeps its
# small letters). "." and ".." are left out.
import re
import sys

entry = re.compile(r"^(.{8}) (.{3}) +(<DIR>|\d+) +\S+ +\S+(?:  (.+))?$")
directory = ""
for line in sys.stdin.read().splitlines():
    if line.startswith("Directory for ::"):
        directory = line[len("Directory for ::"):].rstrip("/").replace("/", "\\")
        continue
    m = entry.match(line.rstrip())
    if not m:
        continue
    base, ext, _, long_name = m.group(1).rstrip(), m.group(2).rstrip(), m.group(3), m.group(4)
    if base in (".", ".."):
        continue
    name = long_name if long_name else (base + ("." + ext if ext else ""))
    print("A:" + directory + "\\" + name)
