#!/usr/bin/env python3
"""Edits of virtual hard-disk images for the tests.

  vdisk_edit.py child PARENT.vhd SOURCE.vhd OUT.vhd NAME
      A differencing VHD (which no tool here writes): SOURCE, a dynamic VHD
      of the changed disk made by qemu-img, becomes a child of PARENT (a
      dynamic VHD of the disk before), named NAME in its header. Blocks the
      two share are dropped from the child; in the other blocks every
      sector equal to the parent's has its bitmap bit cleared and its bytes
      overwritten, so that only a reader that takes them from the parent
      sees the changed disk.
  vdisk_edit.py vhd FILE footer|header OFFSET VALUE
      Sets the 4-byte (8 bytes at the footer's 16, 40 and 48 and the header's 8 and 16)
      big-endian field of the footer (both copies) or the dynamic header
      and writes its checksum anew, so that only the field is wrong.
  vdisk_edit.py poke FILE OFFSET FORMAT VALUE
      Packs VALUE with the struct FORMAT (">I", "<Q", ...) at OFFSET.
"""
import struct
import sys

FOOTER = 512
HEADER = 1024
EIGHT_BYTE = {"footer": {16, 40, 48}, "header": {8, 16}}


def checksum(block, at):
    total = sum(b for i, b in enumerate(block) if not at <= i < at + 4)
    return (~total) & 0xFFFFFFFF


def seal(block, at):
    block[at:at + 4] = struct.pack(">I", checksum(block, at))


def footer_of(data):
    return bytearray(data[-FOOTER:])


def put_footer(data, footer):
    seal(footer, 64)
    data[-FOOTER:] = footer
    data[0:FOOTER] = footer


def header_at(data):
    return struct.unpack(">Q", data[-FOOTER + 16:-FOOTER + 24])[0]


def blocks(data):
    h = header_at(data)
    table = struct.unpack(">Q", data[h + 16:h + 24])[0]
    count, size = struct.unpack(">II", data[h + 28:h + 36])
    bitmap = ((size // 512 + 7) // 8 + 511) // 512 * 512
    return h, table, count, size, bitmap


def block_bytes(data, table, index, size, bitmap):
    entry = struct.unpack(">I", data[table + 4 * index:table + 4 * index + 4])[0]
    if entry == 0xFFFFFFFF:
        return None, bytes(size)
    at = entry * 512
    return at, data[at + bitmap:at + bitmap + size]


def child(parent_path, source_path, out_path, name):
    parent = bytearray(open(parent_path, "rb").read())
    data = bytearray(open(source_path, "rb").read())
    _, ptable, _, psize, pbitmap = blocks(parent)
    h, table, count, size, bitmap = blocks(data)
    assert size == psize and bitmap == pbitmap
    for i in range(count):
        at, mine = block_bytes(data, table, i, size, bitmap)
        _, theirs = block_bytes(parent, ptable, i, size, bitmap)
        if at is None:
            assert mine == theirs, "block %d: the child drops what the parent holds" % i
            continue
        if mine == theirs:
            data[table + 4 * i:table + 4 * i + 4] = b"\xff\xff\xff\xff"
            continue
        for s in range(size // 512):
            if mine[s * 512:(s + 1) * 512] == theirs[s * 512:(s + 1) * 512]:
                data[at + s // 8] &= ~(0x80 >> (s % 8)) & 0xFF
                off = at + bitmap + s * 512
                data[off:off + 512] = b"\xa5" * 512
    footer = footer_of(data)
    footer[60:64] = struct.pack(">I", 4)
    put_footer(data, footer)
    header = bytearray(data[h:h + HEADER])
    header[40:56] = parent[-FOOTER + 68:-FOOTER + 84]
    encoded = name.encode("utf-16-be")
    header[64:576] = encoded + bytes(512 - len(encoded))
    seal(header, 36)
    data[h:h + HEADER] = header
    open(out_path, "wb").write(data)


def vhd_field(path, where, offset, value):
    data = bytearray(open(path, "rb").read())
    width = 8 if offset in EIGHT_BYTE[where] else 4
    fmt = ">Q" if width == 8 else ">I"
    if where == "footer":
        footer = footer_of(data)
        footer[offset:offset + width] = struct.pack(fmt, value)
        seal(footer, 64)
        data[-FOOTER:] = footer
        if data[0:8] == b"conectix":
            data[0:FOOTER] = footer
    else:
        h = header_at(data)
        header = bytearray(data[h:h + HEADER])
        header[offset:offset + width] = struct.pack(fmt, value)
        seal(header, 36)
        data[h:h + HEADER] = header
    open(path, "wb").write(data)


def poke(path, offset, fmt, value):
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(struct.pack(fmt, value))


def main(argv):
    if argv[1] == "child":
        child(argv[2], argv[3], argv[4], argv[5])
    elif argv[1] == "vhd":
        vhd_field(argv[2], argv[3], int(argv[4], 0), int(argv[5], 0))
    elif argv[1] == "poke":
        poke(argv[2], int(argv[3], 0), argv[4], int(argv[5], 0))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
