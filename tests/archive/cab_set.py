#!/usr/bin/env python3
"""Writes a set of two stored cabinets (no tool here makes one: gcab writes
a single cabinet), as cabinet writers split a folder between cabinets.

  cab_set.py OUT1 OUT2 FILE... [-- FILE...]
      the files before -- fill one folder of stored data blocks (32 KB),
      the last of them spanning the two cabinets: the folder is cut in the
      middle of its bytes, the data block there split in two (the first
      part, in OUT1, declaring no plain bytes; the second, in OUT2, all of
      them), the file listed in OUT1 as going on into the next cabinet and
      in OUT2 as going on from the one before. The files after -- are a
      second folder of OUT2. Dates and times are the files' own (local
      time).
"""
import os
import struct
import sys
import time

PREV, NEXT = 1, 2
TO_NEXT, FROM_PREV = 0xFFFE, 0xFFFD
BLOCK = 32768


def checksum(data, seed):
    csum = seed
    n = len(data) // 4
    for i in range(n):
        csum ^= struct.unpack_from('<I', data, 4 * i)[0]
    ul, p = 0, 4 * n
    rem = len(data) & 3
    if rem == 3:
        ul |= data[p] << 16
        p += 1
    if rem >= 2:
        ul |= data[p] << 8
        p += 1
    if rem >= 1:
        ul |= data[p]
    return csum ^ ul


def dos_stamp(path):
    t = time.localtime(os.stat(path).st_mtime)
    return (((t.tm_year - 1980) << 9) | (t.tm_mon << 5) | t.tm_mday,
            (t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec // 2))


def data_block(data, plain):
    head = struct.pack('<HH', len(data), plain)
    return struct.pack('<I', checksum(head, checksum(data, 0))) + head + data


def cabinet(index, flags, names, folders, files):
    """folders: lists of (data, plain size) blocks; files: (name, length,
    offset in its folder, folder index or mark, path)."""
    links = b''
    if flags & PREV:
        links += names[index - 1].encode() + b'\0DISK\0'
    if flags & NEXT:
        links += names[index + 1].encode() + b'\0DISK\0'
    files_at = 36 + len(links) + 8 * len(folders)
    entries = b''
    for name, length, offset, folder, path in files:
        date, tm = dos_stamp(path)
        entries += struct.pack('<IIHHHH', length, offset, folder, date, tm, 0x20) + name.encode() + b'\0'
    at = files_at + len(entries)
    folder_entries, data = b'', b''
    for blocks in folders:
        folder_entries += struct.pack('<IHH', at + len(data), len(blocks), 0)
        for block, plain in blocks:
            data += data_block(block, plain)
    size = files_at + len(entries) + len(data)
    header = b'MSCF' + struct.pack('<IIIIIBBHHHHH', 0, size, 0, files_at, 0, 3, 1, len(folders), len(files),
                                   flags, 0x1234, index)
    return header + links + folder_entries + entries + data


def blocks_of(stream):
    return [stream[i:i + BLOCK] for i in range(0, len(stream), BLOCK)] or [b'']


def main():
    out1, out2, *rest = sys.argv[1:]
    spanning, after = (rest[:rest.index('--')], rest[rest.index('--') + 1:]) if '--' in rest else (rest, [])
    contents = [open(p, 'rb').read() for p in spanning]
    stream = b''.join(contents)
    last_start = len(stream) - len(contents[-1])
    cut = last_start + len(contents[-1]) // 2
    blocks = blocks_of(stream)
    k = cut // BLOCK  # the block split between the cabinets
    left = [(b, len(b)) for b in blocks[:k]] + [(blocks[k][:cut - k * BLOCK], 0)]
    right = [(blocks[k][cut - k * BLOCK:], len(blocks[k]))] + [(b, len(b)) for b in blocks[k + 1:]]
    names = [os.path.basename(out1).upper(), os.path.basename(out2).upper()]
    first, offset = [], 0
    for path, data in zip(spanning, contents):
        mark = TO_NEXT if offset == last_start else 0
        first.append((os.path.basename(path).upper(), len(data), offset, mark, path))
        offset += len(data)
    second = [first[-1][:3] + (FROM_PREV, spanning[-1])]
    folders2 = [right]
    if after:
        more = [open(p, 'rb').read() for p in after]
        offset = 0
        for path, data in zip(after, more):
            second.append((os.path.basename(path).upper(), len(data), offset, 1, path))
            offset += len(data)
        folders2.append([(b, len(b)) for b in blocks_of(b''.join(more))])
    open(out1, 'wb').write(cabinet(0, NEXT, names, [left], first))
    open(out2, 'wb').write(cabinet(1, PREV, names, folders2, second))


if __name__ == '__main__':
    main()
