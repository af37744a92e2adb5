#!/usr/bin/env python3
"""Edits a FAT-12/16/32 image in place for the corrupt-input tests.

  fat_edit.py IMG fat N VALUE        set FAT entry N in every FAT copy
  fat_edit.py IMG entry PATH FIELD VALUE
                                     set a field (cluster, size, attr) of the
                                     directory entry PATH (A/B.TXT, upper case);
                                     FIELD name takes the 11 bytes of the name
                                     field in hex
  fat_edit.py IMG longname PATH NAME
                                     rewrite the long-name entries standing
                                     before PATH's short entry to spell NAME,
                                     with the short entry's checksum (NAME
                                     must fit the entries that are there)
  fat_edit.py IMG bpb OFFSET WIDTH VALUE   set a boot sector field
  fat_edit.py IMG cluster NAME       print the first cluster of an entry
  fat_edit.py IMG link N             print FAT entry N (first copy)
"""
import struct
import sys


def geometry(img):
    b = img[:64]
    bps, spc, res, nfats, roots, total16, _media, spf = struct.unpack_from('<HBHBHHBH', b, 11)
    total = total16 or struct.unpack_from('<I', b, 32)[0]
    spf = spf or struct.unpack_from('<I', b, 36)[0]
    root = res + nfats * spf
    data = root + (roots * 32 + bps - 1) // bps
    clusters = (total - data) // spc
    fat32 = clusters >= 65525
    return dict(bps=bps, spc=spc, res=res, nfats=nfats, roots=roots, spf=spf,
                root=root * bps, data=data * bps, clusters=clusters,
                fat12=clusters < 4085, fat32=fat32,
                root_cluster=struct.unpack_from('<I', b, 44)[0] if fat32 else 0)


def set_fat(img, g, n, value):
    for k in range(g['nfats']):
        base = (g['res'] + k * g['spf']) * g['bps']
        if g['fat12']:
            at = base + n * 3 // 2
            word = struct.unpack_from('<H', img, at)[0]
            if n & 1:
                word = (word & 0x000F) | ((value & 0xFFF) << 4)
            else:
                word = (word & 0xF000) | (value & 0xFFF)
            struct.pack_into('<H', img, at, word)
        elif g['fat32']:
            old = struct.unpack_from('<I', img, base + n * 4)[0]
            struct.pack_into('<I', img, base + n * 4, (old & 0xF0000000) | (value & 0x0FFFFFFF))
        else:
            struct.pack_into('<H', img, base + n * 2, value & 0xFFFF)


def fat_link(img, g, n):
    base = g['res'] * g['bps']
    if g['fat32']:
        return struct.unpack_from('<I', img, base + n * 4)[0] & 0x0FFFFFFF
    if g['fat12']:
        word = struct.unpack_from('<H', img, base + n * 3 // 2)[0]
        return word >> 4 if n & 1 else word & 0xFFF
    return struct.unpack_from('<H', img, base + n * 2)[0]


def dir_span(img, g, cluster):
    """The byte ranges of a directory (0 = the root), following its chain."""
    if cluster == 0 and not g['fat32']:
        return [(g['root'], g['roots'] * 32)]
    if cluster == 0:
        cluster = g['root_cluster']
    size = g['spc'] * g['bps']
    spans, seen = [], set()
    while 2 <= cluster <= g['clusters'] + 1 and cluster not in seen:
        seen.add(cluster)
        spans.append((g['data'] + (cluster - 2) * size, size))
        cluster = fat_link(img, g, cluster)
    return spans


def entry_cluster(img, g, at):
    lo = struct.unpack_from('<H', img, at + 26)[0]
    return lo | (struct.unpack_from('<H', img, at + 20)[0] << 16 if g['fat32'] else 0)


def find_entry(img, g, path):
    cluster = 0
    at = None
    for part in path.split('/'):
        name, _, ext = part.partition('.')
        want = (name.ljust(8) + ext.ljust(3)).encode()
        at = next((off for start, length in dir_span(img, g, cluster)
                   for off in range(start, start + length, 32) if img[off:off + 11] == want), None)
        if at is None:
            sys.exit('no entry ' + path)
        cluster = entry_cluster(img, g, at)
    return at


LFN_CHARS = (1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30)


def set_long_name(img, at, name):
    checksum = 0
    for b in img[at:at + 11]:
        checksum = (((checksum & 1) << 7) + (checksum >> 1) + b) & 0xFF
    parts = 0
    while at - 32 * (parts + 1) >= 0 and img[at - 32 * (parts + 1) + 11] == 0x0F:
        parts += 1
        if img[at - 32 * parts] & 0x40:
            break
    units = [ord(c) for c in name] + [0]
    if parts == 0 or len(units) - 1 > 13 * parts:
        sys.exit('no room for the long name ' + name)
    units += [0xFFFF] * (13 * parts - len(units))
    for k in range(parts):  # ordinal k + 1 stands k + 1 entries before the short one
        e = at - 32 * (k + 1)
        img[e] = (k + 1) | (0x40 if k + 1 == parts else 0)
        img[e + 13] = checksum
        for i, off in enumerate(LFN_CHARS):
            struct.pack_into('<H', img, e + off, units[13 * k + i])


def main():
    path, op = sys.argv[1], sys.argv[2]
    img = bytearray(open(path, 'rb').read())
    g = geometry(img)
    if op == 'fat':
        set_fat(img, g, int(sys.argv[3], 0), int(sys.argv[4], 0))
    elif op == 'entry':
        at = find_entry(img, g, sys.argv[3])
        field = sys.argv[4]
        value = 0 if field == 'name' else int(sys.argv[5], 0)
        if field == 'name':
            img[at:at + 11] = bytes.fromhex(sys.argv[5]).ljust(11, b' ')[:11]
        elif field == 'cluster':
            struct.pack_into('<H', img, at + 26, value & 0xFFFF)
            if g['fat32']:
                struct.pack_into('<H', img, at + 20, value >> 16)
        elif field == 'size':
            struct.pack_into('<I', img, at + 28, value)
        elif field == 'attr':
            img[at + 11] = value
    elif op == 'longname':
        set_long_name(img, find_entry(img, g, sys.argv[3]), sys.argv[4])
    elif op == 'bpb':
        off, width, value = (int(x, 0) for x in sys.argv[3:6])
        img[off:off + width] = value.to_bytes(width, 'little')
    elif op == 'cluster':
        print(entry_cluster(img, g, find_entry(img, g, sys.argv[3])))
        return
    elif op == 'link':
        print(fat_link(img, g, int(sys.argv[3], 0)))
        return
    elif op == 'geometry':
        print(g)
        return
    open(path, 'wb').write(img)


main()
