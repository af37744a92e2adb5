#!/usr/bin/env python3
"""Helpers of the CD-ROM tests.

  cd_tools.py raw MODE IN OUT    writes IN (2048-byte sectors) as raw 2352-byte
                                 sectors of mode 1 or mode 2 form 1: sync,
                                 header (BCD minute, second, frame from 00:02:00),
                                 subheader for mode 2, data; EDC and ECC zero
  cd_tools.py isoinfo            isoinfo -l on standard input, as canonical lines
  cd_tools.py probe              zq_probe tree on standard input, as canonical lines
  cd_tools.py highsierra IN OUT  writes IN (an ISO 9660 image without Rock
                                 Ridge) in the High Sierra layout: "CDROM"
                                 descriptors, records without the offset from
                                 Greenwich, their flags one byte earlier
  cd_tools.py setextent IMG NAME LBA [SIZE]   points the directory record
                                 named NAME (its identifier as recorded) at
                                 block LBA, and gives it SIZE bytes; "end"
                                 stands for the image's own length (LBA:
                                 the first block past it)

A canonical line is "DIR|NAME|SIZE|DATE|ATTR", one per entry with "." and
".." left out, grouped by directory (directories sorted, the entries of
each in directory order). Names are as DOS shows them; a name DOS has to
alias, and a probe name that is an alias, both read "~ALIAS~", and so does
such a component of a directory path. SIZE is "DIR" for directories. The
parts of a multi-extent file are one entry of the summed size, held to
4294967295; associated files are left out.
"""
import re
import sys

VALID = re.compile(r"^[A-Z0-9!#$%&'()@^_`{}~-]{1,8}(\.[A-Z0-9!#$%&'()@^_`{}~-]{1,3})?$")
ALIAS = re.compile(r"^[^.]{0,2}[0-9A-F]{4}~[0-9]+(\.[^.]{1,3})?$")
MONTHS = {m: i + 1 for i, m in enumerate("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split())}


def raw(mode, src, dst):
    data = open(src, "rb").read()
    out = bytearray()
    bcd = lambda v: (v // 10) * 16 + v % 10
    for n in range(len(data) // 2048):
        lba = n + 150
        header = bytes([bcd(lba // 4500), bcd(lba // 75 % 60), bcd(lba % 75), mode])
        sector = b"\x00" + b"\xff" * 10 + b"\x00" + header
        if mode == 2:
            sector += b"\x00\x00\x08\x00" * 2
        sector += data[n * 2048:(n + 1) * 2048]
        out += sector + b"\x00" * (2352 - len(sector))
    open(dst, "wb").write(out)


def dos_name(iso_name):
    name = iso_name.split(";")[0].rstrip(".").upper()
    return name if VALID.match(name) else "~ALIAS~"


def probe_name(name):
    return "~ALIAS~" if ALIAS.match(name) else name


def emit(rows):
    """rows: (dir, name, size, date, attr, not_final) in listing order."""
    merged = []
    for r in rows:
        prev = merged[-1] if merged else None
        if prev and prev[5] and prev[0] == r[0] and prev[1] == r[1] and prev[2] != "DIR":
            merged[-1] = (r[0], r[1], min(prev[2] + r[2], 4294967295), prev[3], prev[4], r[5])
        else:
            merged.append(r)
    dirs = {}
    for r in merged:
        dirs.setdefault(r[0], []).append(r)
    for d in sorted(dirs):
        for r in dirs[d]:
            print("%s|%s|%s|%s|%02X" % r[:5])


def from_isoinfo():
    rows, cur = [], None
    for line in sys.stdin:
        m = re.match(r"^Directory listing of (.*)$", line.rstrip("\n"))
        if m:
            parts = [p for p in m.group(1).split("/") if p]
            cur = "\\".join(dos_name(p) for p in parts)
            continue
        m = re.match(r"^(\S{10})\s+\d+\s+\d+\s+\d+\s+(\d+) (\w{3}) +(\d+) (\d{4}) \[\s*\d+ ([0-9A-Fa-f]+)\]? +(.*) $",
                     line.rstrip("\n"))
        if not m or cur is None:
            continue
        size, mon, day, year, flags, name = m.group(2, 3, 4, 5, 6, 7)
        # isoinfo prints flags with bit 7 set (more extents follow) as a
        # sign-extended number, cut short: only that bit can be told.
        flags = int(flags, 16) if len(flags) == 2 else 0x80
        if name in (".", "..") or flags & 4:
            continue
        is_dir = flags & 2
        attr = 0x01 | (0x10 if is_dir else 0) | (0x02 if flags & 1 else 0)
        date = "%s-%02d-%02d" % (year, MONTHS[mon], int(day))
        rows.append((cur, dos_name(name), "DIR" if is_dir else int(size), date, attr, bool(flags & 0x80)))
    emit(rows)


def from_probe():
    rows = []
    for line in sys.stdin:
        m = re.match(r"^(.*)\\([^\\ ]+) (\d+) (\S+) \S+ ([0-9A-F]{2})$", line.rstrip("\n"))
        if not m:
            continue
        path, name, size, date, attr = m.groups()
        parts = path.split("\\")[1:]
        cur = "\\".join(probe_name(p) for p in parts)
        attr = int(attr, 16)
        rows.append((cur, probe_name(name), "DIR" if attr & 0x10 else int(size), date, attr, False))
    emit(rows)


def set_extent(img, name, lba, size=None):
    data = bytearray(open(img, "rb").read())
    lba = (len(data) + 2047) // 2048 if lba == "end" else int(lba)
    size = len(data) if size == "end" else None if size is None else int(size)
    ident = name.encode()
    hits = 0
    for sector in range(16, len(data) // 2048):
        base = sector * 2048
        p = 0
        while p + 34 <= 2048:
            length = data[base + p]
            if length < 34 or p + length > 2048:
                break
            n = data[base + p + 32]
            if bytes(data[base + p + 33:base + p + 33 + n]) == ident:
                data[base + p + 2:base + p + 6] = lba.to_bytes(4, "little")
                data[base + p + 6:base + p + 10] = lba.to_bytes(4, "big")
                if size is not None:
                    data[base + p + 10:base + p + 14] = size.to_bytes(4, "little")
                    data[base + p + 14:base + p + 18] = size.to_bytes(4, "big")
                hits += 1
            p += length
    if hits == 0:
        sys.exit("no record named " + name)
    open(img, "wb").write(data)


def high_sierra_descriptor(lba, kind):
    """A High Sierra volume descriptor's fixed head: its own sector number in
    both byte orders, its kind (1 standard, 255 terminator), CDROM, version 1."""
    d = bytearray(2048)
    d[0:4] = lba.to_bytes(4, "little")
    d[4:8] = lba.to_bytes(4, "big")
    d[8] = kind
    d[9:14] = b"CDROM"
    d[14] = 1
    return d


def high_sierra(src, dst):
    data = bytearray(open(src, "rb").read())
    iso_pvd = bytes(data[16 * 2048:17 * 2048])
    hs = high_sierra_descriptor(16, 1)
    hs[88:96] = iso_pvd[80:88]      # volume space size
    hs[128:136] = iso_pvd[120:128]  # volume set size, sequence number
    hs[136:140] = iso_pvd[128:132]  # logical block size
    hs[140:148] = iso_pvd[132:140]  # path table size
    hs[180:214] = iso_pvd[156:190]  # root directory record
    data[16 * 2048:17 * 2048] = hs
    term = high_sierra_descriptor(17, 255)
    data[17 * 2048:18 * 2048] = term

    def convert(rec):
        flags = rec[25]
        rec[24] = flags
        rec[25] = 0

    root = bytearray(hs[180:214])
    pending, seen = [(int.from_bytes(root[2:6], "little"), int.from_bytes(root[10:14], "little"))], set()
    convert(root)
    data[16 * 2048 + 180:16 * 2048 + 214] = root
    while pending:
        lba, size = pending.pop()
        if lba in seen:
            continue
        seen.add(lba)
        for sector in range(lba, lba + (size + 2047) // 2048):
            p = sector * 2048
            while p < (sector + 1) * 2048 and data[p] >= 34:
                length = data[p]
                rec = bytearray(data[p:p + length])
                name = rec[33:33 + rec[32]]
                if rec[25] & 2 and name not in (b"\0", b"\1"):
                    pending.append((int.from_bytes(rec[2:6], "little"), int.from_bytes(rec[10:14], "little")))
                convert(rec)
                data[p:p + length] = rec
                p += length
    open(dst, "wb").write(data)


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "raw":
        raw(int(sys.argv[2]), sys.argv[3], sys.argv[4])
    elif cmd == "isoinfo":
        from_isoinfo()
    elif cmd == "probe":
        from_probe()
    elif cmd == "highsierra":
        high_sierra(sys.argv[2], sys.argv[3])
    elif cmd == "setextent":
        set_extent(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5] if len(sys.argv) > 5 else None)
    else:
        sys.exit("unknown command " + cmd)
