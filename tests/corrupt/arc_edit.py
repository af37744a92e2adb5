#!/usr/bin/env python3
"""Edits the size fields of an archive's member headers for the
corrupt-input tests.

  arc_edit.py ARCHIVE KIND MEMBER FIELD VALUE
    KIND zip, arj or lzh (level 0 or 1 headers); MEMBER counts from 0 in
    file order; FIELD csize (the packed size: where the next header is) or
    hsize (the header's own length); VALUE a number, or "self" for the packed
    size that brings the next header back onto this one (32-bit wrap), or
    "back" for one that points before the archive's start.
"""
import struct
import sys


def zip_headers(a):
    at = 0
    while a[at:at + 4] == b'PK\x03\x04':
        n, x = struct.unpack_from('<HH', a, at + 26)
        c = struct.unpack_from('<I', a, at + 18)[0]
        yield at, 30 + n + x
        at += 30 + n + x + c


def arj_headers(a):
    at = 0
    first = True
    while a[at:at + 2] == b'\x60\xea':
        size = struct.unpack_from('<H', a, at + 2)[0]
        if size == 0:
            return
        end = at + 4 + size + 4
        while True:
            ext = struct.unpack_from('<H', a, end)[0]
            end += 2 + (ext + 4 if ext else 0)
            if not ext:
                break
        c = 0 if first else struct.unpack_from('<I', a, at + 16)[0]
        if not first:
            yield at, end - at
        first = False
        at = end + c


def lzh_headers(a):
    at = 0
    while at < len(a) and a[at] != 0:
        h = a[at]
        c = struct.unpack_from('<I', a, at + 7)[0]
        yield at, 2 + h
        at += 2 + h + c


def main():
    path, kind, member, field, value = sys.argv[1:6]
    a = bytearray(open(path, 'rb').read())
    headers = list({'zip': zip_headers, 'arj': arj_headers, 'lzh': lzh_headers}[kind](a))
    at, hlen = headers[int(member)]
    if value == 'self':
        v = (1 << 32) - hlen
    elif value == 'back':
        v = (1 << 32) - hlen - at - 64
    else:
        v = int(value, 0)
    if field == 'csize':
        off = {'zip': 18, 'arj': 16, 'lzh': 7}[kind]
        struct.pack_into('<I', a, at + off, v & 0xFFFFFFFF)
    elif field == 'hsize':
        if kind == 'arj':
            struct.pack_into('<H', a, at + 2, v & 0xFFFF)
        elif kind == 'lzh':
            a[at] = v & 0xFF
        else:
            struct.pack_into('<H', a, at + 26, v & 0xFFFF)
    open(path, 'wb').write(a)


main()
