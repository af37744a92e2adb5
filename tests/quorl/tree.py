#!/usr/bin/env python3
"""Fixtures of the quorl tests: trees of DOS-named files, prepared
duplicate-info files, and the report quorl should print for a tree,
worked out from the files the test made.

    tree.py make DIR SEED FILES        a tree and DIR.manifest
    tree.py edge DIR                   the report's edge cases and DIR.manifest
    tree.py expect MANIFEST [OPTS]     the expected report and counts (-i, -ii, -n, -q)
    tree.py expect-list LIST [OPTS]    the same for a duplicate-info file
    tree.py list OUT MANIFEST          a duplicate-info file for the manifest
    tree.py many OUT FILES             a duplicate-info file of FILES files in groups
    tree.py wide DIR DIRS              DIRS empty directories of two empty files each

A manifest line is: directory text, name, size, date, time, CRC-32 (tabs).
Dates and times are DOS packed, taken in UTC (the tests set TZ=UTC)."""
import calendar
import os
import random
import struct
import sys
import time
import zlib

STAMP = calendar.timegm((1995, 3, 7, 9, 5, 0))


def dos_stamp(t):
    tm = time.gmtime(t)
    date = (tm.tm_year - 1980) * 512 + tm.tm_mon * 32 + tm.tm_mday
    dtime = tm.tm_hour * 2048 + tm.tm_min * 32 + tm.tm_sec // 2
    return date, dtime


def dir_text(rel):
    return "C:" if rel in ("", ".") else "C:\\" + rel.replace("/", "\\")


class Tree:
    def __init__(self, root):
        self.root = root
        self.rows = []

    def put(self, rel_dir, name, data, when=STAMP, size=None):
        d = os.path.join(self.root, rel_dir)
        os.makedirs(d, exist_ok=True)
        path = os.path.join(d, name)
        with open(path, "wb") as f:
            f.write(data)
            if size is not None:
                f.truncate(size)
        os.utime(path, (when, when))
        date, dtime = dos_stamp(when)
        crc = zlib.crc32(data) if size is None else None
        self.rows.append((dir_text(rel_dir), name, len(data) if size is None else size, date, dtime, crc))

    def save(self):
        with open(self.root.rstrip("/") + ".manifest", "w") as f:
            for r in self.rows:
                f.write("\t".join(str(x) for x in r) + "\n")


def make(root, seed, count):
    rng = random.Random(seed)
    tree = Tree(root)
    dirs = [""] + ["D%d" % k for k in range(6)] + ["D%d/S%d" % (k % 6, k) for k in range(8)]
    names = ["F%d.%s" % (k, rng.choice(["TXT", "EXE", "C", "DAT"])) for k in range(count // 3 + 1)]
    names += ["NOEXT%d" % k for k in range(3)]
    contents = [b"", b"alpha\n", b"beta\n", b"gamma gamma\n", b"x" * 5000]
    used = set()
    while len(tree.rows) < count:
        d = rng.choice(dirs)
        n = rng.choice(names)
        if (d, n) in used:
            continue
        used.add((d, n))
        data = rng.choice(contents)
        when = STAMP + rng.randrange(0, 86400 * 3000)
        tree.put(d, n, data, when)
    tree.put("D1", "README.TXT", b"ignored\n")
    tree.put("D2", "README.TXT", b"ignored\n")
    tree.save()


def edge(root, big):
    """Three copies, sizes 10/10/20, one name and size with the contents
    X/Y/X, X/X/Y, X/Y/Y/X and X/Y/X/Y in directory order, two empty files and
    three more in A, B and D, one name alone, a 9-digit size
    (sparse, host trees only)."""
    tree = Tree(root)
    for d in ("C", "A", "B"):
        tree.put(d, "THREE.TXT", b"same\n")
    tree.put("A", "SIZES.DAT", b"0123456789")
    tree.put("B", "SIZES.DAT", b"01234567890123456789")
    tree.put("C", "SIZES.DAT", b"9876543210")
    tree.put("A", "XYX.BIN", b"XXXX")
    tree.put("B", "XYX.BIN", b"YYYY")
    tree.put("C", "XYX.BIN", b"XXXX")
    for name, contents in (("XXY.BIN", "XXY"), ("XYYX.BIN", "XYYX"), ("XYXY.BIN", "XYXY")):
        for d, x in zip("ABCD", contents):
            tree.put(d, name, x.encode() * 4)
    tree.put("A", "EMPTY", b"")
    tree.put("C", "EMPTY", b"")
    for d in "ABD":
        tree.put(d, "ZERO.DAT", b"")
    tree.put("A", "ALONE.TXT", b"alone\n")
    if big:
        tree.put("A", "ABCDEFGH.BIG", b"", size=123456789)
        tree.put("B", "ABCDEFGH.BIG", b"small\n")
    tree.save()


def wide(root, count):
    """count directories P00\\D000 to P..\\D999, a thousand to a parent, each
    with A.TXT and one of 4,000 names F0000.DAT..., all files empty and of
    one date, so that a tree past 131,072 files and 65,535 directories is
    made in seconds."""
    tree = Tree(root)
    for k in range(count):
        rel = "P%02d/D%03d" % (k // 1000, k % 1000)
        os.makedirs(os.path.join(root, rel))
        for name in ("A.TXT", "F%04X.DAT" % (k % 4000)):
            path = os.path.join(root, rel, name)
            open(path, "wb").close()
            os.utime(path, (STAMP, STAMP))
            date, dtime = dos_stamp(STAMP)
            tree.rows.append((dir_text(rel), name, 0, date, dtime, 0))
    tree.save()


def load(manifest):
    rows = []
    with open(manifest) as f:
        for line in f:
            d, n, s, date, t, crc = line.rstrip("\n").split("\t")
            rows.append((d, n, int(s), int(date), int(t), None if crc == "None" else int(crc)))
    return rows


IGNORED = {"DESC.SDI", "DESCRIPT.ION", "FILE_ID.DIZ", "MAKEFILE.", "MAKEFILE.BAK", "READ.ME",
           "README.", "README.1ST", "README.COM", "README.DOC", "README.EXE", "README.TXT",
           "WHATS.NEW"}


def put_digits(line, value, last):
    at = last
    while True:
        line[at] = chr(ord("0") + value % 10)
        value //= 10
        at -= 1
        if value == 0:
            break


def entry_line(row, names_only):
    d, n, s, date, t, _ = row
    line = [" "] * 25 + [""] * 11
    for k, ch in enumerate(n[:12]):
        line[k] = ch
    line[23:36] = list("-00-00  0:00 ")
    put_digits(line, s, 19)
    put_digits(line, (date >> 5) & 15, 22)
    put_digits(line, date & 31, 25)
    put_digits(line, ((date >> 9) + 80) % 100, 28)
    put_digits(line, t >> 11, 31)
    put_digits(line, (t >> 5) & 63, 34)
    text = "".join(line)
    return text[:12] if names_only else text + " " + d


def load_list(path):
    """The rows of a duplicate-info file, as a manifest would give them."""
    b = open(path, "rb").read()
    rows, at, current = [], 0, ""
    while at < len(b):
        n = b[at] & 0x7F
        if b[at] & 0x80:
            t, date, size = struct.unpack_from("<HHI", b, at + 1)
            rows.append((current, b[at + 9:at + 9 + n].decode("latin-1"), size, date, t, None))
            at += 9 + n
        else:
            current = b[at + 1:at + 1 + n].decode("latin-1")
            at += 1 + n
    return rows


def expect(rows, opts):
    """Runs of equal names (-i: and sizes) are groups; under -ii a run is
    split by CRC-32, its groups in the order of their first copies."""
    i = opts.count("i")
    rows = [r for r in rows if r[1] not in IGNORED]
    key = lambda r: (r[1].encode()[:12].ljust(12, b"\0"), r[2] if i else 0, r[0].encode())
    rows.sort(key=key)
    runs = []
    for r in rows:
        if runs and runs[-1][0][1][:12] == r[1][:12] and (i == 0 or runs[-1][0][2] == r[2]):
            runs[-1].append(r)
        else:
            runs.append([r])
    out = []
    dup = extra = unique = 0
    for run in runs:
        groups = {}
        for r in run:
            groups.setdefault(r[5] if i >= 2 and len(run) > 1 else None, []).append(r)
        for group in groups.values():  # in the order of their first copies
            if len(group) == 1:
                unique += 1
                continue
            dup += 1
            extra += len(group) - 1
            if "q" in opts:
                continue
            out.append(entry_line(group[0], "n" in opts))
            if "n" not in opts:
                out.extend(entry_line(r, False) for r in group[1:])
    out.append("# of duplicated filenames: %d.   %d `extra' files." % (dup, extra))
    out.append("# of unique filenames: %d." % unique)
    print("\n".join(out))


def dir_record(text):
    b = text.encode("latin-1")
    return bytes([len(b)]) + b


def file_record(name, size, date=0x1E67, dtime=0x4820):
    b = name.encode("latin-1")
    return bytes([0x80 + len(b)]) + struct.pack("<HHI", dtime, date, size) + b


def write_list(out, manifest):
    parts = []
    current = None
    for d, n, s, date, t, _ in load(manifest):
        if d != current:
            parts.append(dir_record(d))
            current = d
        parts.append(file_record(n, s, date, t))
    with open(out, "wb") as f:
        f.write(b"".join(parts))


def many(out, count):
    """count files in directories of 500: file k and file k + count / 2 share
    a name, and their sizes too unless the name's number is a multiple of 7."""
    parts = []
    half = count // 2
    for k in range(count):
        if k % 500 == 0:
            parts.append(dir_record("C:\\DIR%03d\\SUB" % (k // 500)))
        n = (k % half) * 7919 % half
        size = n % 5 + (1 if k >= half and n % 7 == 0 else 0)
        parts.append(file_record("F%05X.%s" % (n, "TXT" if n % 3 else "EXE"), size))
    with open(out, "wb") as f:
        f.write(b"".join(parts))


def main():
    cmd = sys.argv[1]
    if cmd == "make":
        make(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    elif cmd == "edge":
        edge(sys.argv[2], len(sys.argv) > 3 and sys.argv[3] == "big")
    elif cmd == "expect":
        expect(load(sys.argv[2]), "".join(a.lstrip("-") for a in sys.argv[3:]))
    elif cmd == "expect-list":
        expect(load_list(sys.argv[2]), "".join(a.lstrip("-") for a in sys.argv[3:]))
    elif cmd == "list":
        write_list(sys.argv[2], sys.argv[3])
    elif cmd == "wide":
        wide(sys.argv[2], int(sys.argv[3]))
    elif cmd == "many":
        many(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main()
