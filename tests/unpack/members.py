#!/usr/bin/env python3
"""Lists the members of a ZIP, ARJ, LZH (header levels 0 to 2), ARC or ZOO
archive for the decoder tests, one line each:
  METHOD|SIZE|CRC|OFFSET|LENGTH|NAME
METHOD as unpack_tool takes it (zip:N:FLAGS, arj:N, lzh:-lh5-, arc:N,
zoo:N), CRC in hex, OFFSET and LENGTH the packed bytes. Directories are
left out.

  members.py ARCHIVE zip|arj|lzh|arc|zoo
"""
import struct
import sys


def zip_members(a):
    at = 0
    while a[at:at + 4] == b'PK\x03\x04':
        flags, method = struct.unpack_from('<HH', a, at + 6)
        crc, c, u, n, x = struct.unpack_from('<IIIHH', a, at + 14)
        name = a[at + 30:at + 30 + n].decode('latin-1')
        data = at + 30 + n + x
        if not name.endswith('/'):
            yield 'zip:%d:%d' % (method, flags), u, crc, data, c, name
        at = data + c


def arj_members(a):
    at = 0
    first = True
    while a[at:at + 2] == b'\x60\xea':
        size = struct.unpack_from('<H', a, at + 2)[0]
        if size == 0:
            return
        fh = a[at + 4]
        method, ftype = a[at + 9], a[at + 10]
        c, u, crc = struct.unpack_from('<III', a, at + 16)
        name = a[at + 4 + fh:a.index(b'\0', at + 4 + fh)].decode('latin-1')
        end = at + 4 + size + 4
        while True:
            ext = struct.unpack_from('<H', a, end)[0]
            end += 2 + (ext + 4 if ext else 0)
            if not ext:
                break
        if first:
            c = 0
        elif ftype != 3:
            yield 'arj:%d' % method, u, crc, end, c, name
        first = False
        at = end + c


def lzh_members(a):
    at = 0
    while at < len(a) and a[at] != 0:
        method = a[at + 2:at + 7].decode('latin-1')
        c, u = struct.unpack_from('<II', a, at + 7)
        level = a[at + 20]
        if level == 2:
            total = struct.unpack_from('<H', a, at)[0]
            crc = struct.unpack_from('<H', a, at + 21)[0]
            name = ''
            e = at + 24
            while True:
                s = struct.unpack_from('<H', a, e)[0]
                if s == 0:
                    break
                if a[e + 2] == 1:
                    name = a[e + 3:e + s].decode('latin-1')
                e += s
            data = at + total
        else:
            h = a[at]
            n = a[at + 21]
            name = a[at + 22:at + 22 + n].decode('latin-1')
            crc = struct.unpack_from('<H', a, at + 22 + n)[0]
            data = at + 2 + h
            if level == 1:
                e = at + 2 + h - 2
                while True:
                    s = struct.unpack_from('<H', a, e)[0]
                    if s == 0:
                        break
                    if a[e + 2] == 1:
                        name = a[e + 3:e + 3 + s - 3].decode('latin-1')
                    data += s
                    c -= s
                    e = data - 2
        if method != '-lhd-':
            yield 'lzh:' + method, u, crc, data, c, name
        at = data + c


def arc_members(a):
    at = 0
    while at + 2 <= len(a) and a[at] == 0x1A and a[at + 1] != 0:
        method = a[at + 1]
        name = a[at + 2:at + 15].split(b'\0')[0].decode('latin-1')
        c, _, _, crc = struct.unpack_from('<IHHH', a, at + 15)
        u = c if method == 1 else struct.unpack_from('<I', a, at + 25)[0]
        data = at + (25 if method == 1 else 29)
        if method < 20:
            yield 'arc:%d' % method, u, crc, data, c, name
        at = data + c


def zoo_members(a):
    at = struct.unpack_from('<I', a, 24)[0]
    while True:
        method, nxt, data, _, _, crc, u, c = struct.unpack_from('<BIIHHHII', a, at + 5)
        if nxt == 0:
            return
        if a[at + 30] == 0:
            yield 'zoo:%d' % method, u, crc, data, c, a[at + 38:at + 51].split(b'\0')[0].decode('latin-1')
        at = nxt


def main():
    a = open(sys.argv[1], 'rb').read()
    lister = {'zip': zip_members, 'arj': arj_members, 'lzh': lzh_members, 'arc': arc_members,
              'zoo': zoo_members}[sys.argv[2]]
    for m in lister(a):
        print('%s|%d|%x|%d|%d|%s' % m)


main()
