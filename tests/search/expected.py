#!/usr/bin/env python3
# What zorp -t TEXT must find in a tree, computed from the files' bytes:
# each file (its path below the tree, "/" between parts) whose bytes hold
# TEXT without regard to ASCII case, with the first line that holds it
# (bytes between CR or LF, control bytes as ".", at most 199 bytes).
# Usage: expected.py TREE TEXT paths|lines
import os
import sys

tree, text, what = sys.argv[1], sys.argv[2].encode().lower(), sys.argv[3]
out = []
for root, dirs, files in os.walk(tree):
    for name in files:
        path = os.path.join(root, name)
        data = open(path, "rb").read()
        at = data.lower().find(text)
        if at < 0:
            continue
        rel = os.path.relpath(path, tree)
        start = max(data.rfind(b"\r", 0, at), data.rfind(b"\n", 0, at)) + 1
        end = start
        while end < len(data) and data[end] not in b"\r\n" and end - start < 199:
            end += 1
        line = bytes(b if b >= 0x20 and b != 0x7F else 0x2E for b in data[start:end])
        out.append((rel, line))
out.sort()
for rel, line in out:
    if what == "paths":
        sys.stdout.write(rel + "\n")
    else:
        sys.stdout.buffer.write(rel.encode() + b" " + line + b"\n")
