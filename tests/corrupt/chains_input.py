#!/usr/bin/env python3
"""Turns an input of the chains fuzz target into the image it stands for.

  chains_input.py INPUT IMAGE     writes IMAGE, prints the mode byte

The input is the front of a FAT image, then edits (4 bytes each: kind,
index, 16-bit value), their count and the mode byte. Kinds 0 and 1 set the
FAT link of cluster index + 2 in every copy; 2 and 3 point directory entry
slot `index` (from the root of FAT-12/16, or the data area) at a cluster, 3
also making it a directory. The image is then made as long as its boot
sector says, at most 64 MB, with a sparse tail.
"""
import os
import struct
import sys

MAX_IMAGE = 64 << 20


def geometry(img):
    if len(img) < 512:
        return None
    bps, spc, res, fats, roots, total = struct.unpack_from('<HBHBHH', img, 11)
    total = total or struct.unpack_from('<I', img, 32)[0]
    fat_sectors = struct.unpack_from('<H', img, 22)[0] or struct.unpack_from('<I', img, 36)[0]
    if bps < 512 or bps > 4096 or spc == 0 or fats == 0:
        return None
    root_bytes = roots * 32
    data = (res + fats * fat_sectors) * bps + root_bytes
    total_bytes = total * bps
    if data >= total_bytes or data > MAX_IMAGE:
        return None
    clusters = (total_bytes - data) // (bps * spc)
    bits = 12 if clusters < 4085 else 16 if clusters < 65525 else 32
    return dict(bps=bps, res=res, fats=fats, fat_sectors=fat_sectors, root_bytes=root_bytes,
                data=data, bits=bits, total_bytes=total_bytes)


def link_value(g, raw):
    top = {12: 0xFFF, 16: 0xFFFF, 32: 0x0FFFFFFF}[g['bits']]
    kind = raw >> 13
    if kind <= 3:
        return raw & 0xFF
    return {4: top, 5: top - 8, 6: top - 12}.get(kind, raw & 0x1FFF)


def set_link(img, g, cl, v):
    for copy in range(min(g['fats'], 4)):
        base = (g['res'] + copy * g['fat_sectors']) * g['bps']
        at = base + (cl * 3 // 2 if g['bits'] == 12 else cl * g['bits'] // 8)
        if at + 4 > len(img):
            continue
        if g['bits'] == 12:
            w = struct.unpack_from('<H', img, at)[0]
            w = (w & 0x000F) | ((v & 0xFFF) << 4) if cl & 1 else (w & 0xF000) | (v & 0xFFF)
            struct.pack_into('<H', img, at, w)
        elif g['bits'] == 16:
            struct.pack_into('<H', img, at, v & 0xFFFF)
        else:
            old = struct.unpack_from('<I', img, at)[0]
            struct.pack_into('<I', img, at, (old & 0xF0000000) | (v & 0x0FFFFFFF))


def main():
    data = open(sys.argv[1], 'rb').read()
    mode = data[-1] if data else 0
    edits = data[-2] % 33 if len(data) >= 2 else 0
    trailer = min(2 + edits * 4, len(data)) if len(data) >= 2 else len(data)
    img = bytearray(data[:len(data) - trailer])
    g = geometry(img)
    if g:
        e = data[len(data) - trailer:]
        for i in range(0, trailer - 2 - 3, 4):
            kind, index, value = e[i] & 3, e[i + 1], struct.unpack_from('<H', e, i + 2)[0]
            if kind <= 1:
                set_link(img, g, index + 2, link_value(g, value))
                continue
            at = (g['data'] - g['root_bytes'] if g['root_bytes'] else g['data']) + index * 32
            if at + 32 > len(img):
                continue
            cl = link_value(g, value)
            struct.pack_into('<H', img, at + 26, cl & 0xFFFF)
            if g['bits'] == 32:
                struct.pack_into('<H', img, at + 20, cl >> 16)
            if kind == 3:
                img[at + 11] = (img[at + 11] & 0xC7) | 0x10
    with open(sys.argv[2], 'wb') as f:
        f.write(img)
    if g and g['total_bytes'] > len(img):
        os.truncate(sys.argv[2], min(g['total_bytes'], MAX_IMAGE))
    print(mode)


main()
