#!/usr/bin/env python3
"""Writes a RAR multi-volume set of stored members in the RAR 2.0 form,
named as the DOS versions named them (NAME.RAR, NAME.R00, NAME.R01 ...);
no tool here writes RAR.

  rar_volumes.py FIRST VOLUME_SIZE FILE...
      the files' bytes, in order, are shared out between volumes of at
      most VOLUME_SIZE bytes of data each, a file whose bytes run over a
      volume's end going on in the next (its header there marked as
      continued from the one before, and the part before marked as going
      on). A part that goes on carries the CRC-32 of its own bytes, the
      last part that of the whole file. Dates and times are the files'
      own (local time).
"""
import os
import struct
import sys
import time
import zlib

MARKER = b'Rar!\x1a\x07\x00'
SPLIT_BEFORE, SPLIT_AFTER, LONG = 0x01, 0x02, 0x8000
MAIN_VOLUME = 0x0001
END_NEXT_VOLUME = 0x0001


def block(kind, flags, body):
    head = struct.pack('<BHH', kind, flags, 7 + len(body)) + body
    return struct.pack('<H', zlib.crc32(head) & 0xFFFF) + head


def dos_stamp(path):
    t = time.localtime(os.stat(path).st_mtime)
    return (((t.tm_year - 1980) << 9) | (t.tm_mon << 5) | t.tm_mday) << 16 | \
        (t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec // 2)


def file_block(name, flags, part, whole, crc, stamp):
    body = struct.pack('<IIBIIBBHI', len(part), len(whole), 0, crc, stamp, 20, 0x30, len(name), 0x20) + name
    return block(0x74, flags | LONG, body) + part


def volume_name(first, n):
    return first if n == 0 else first[:-2] + '%02d' % (n - 1)


def main():
    first, size, *paths = sys.argv[1:]
    size = int(size)
    volumes = [[]]  # each: the file blocks
    room = size
    for path in paths:
        data = open(path, 'rb').read()
        name = os.path.basename(path).upper().encode()
        stamp = dos_stamp(path)
        at = 0
        while True:
            take = min(room, len(data) - at)
            part = data[at:at + take]
            flags = SPLIT_BEFORE if at > 0 else 0
            last = at + take == len(data)
            if not last:
                flags |= SPLIT_AFTER
            crc = zlib.crc32(data if last else part)
            volumes[-1].append(file_block(name, flags, part, data, crc, stamp))
            room -= take
            at += take
            if last:
                break
            volumes.append([])
            room = size
    for n, blocks in enumerate(volumes):
        more = n + 1 < len(volumes)
        out = MARKER + block(0x73, MAIN_VOLUME, bytes(6)) + b''.join(blocks)
        out += block(0x7B, END_NEXT_VOLUME if more else 0, b'')
        open(volume_name(first, n), 'wb').write(out)


if __name__ == '__main__':
    main()
