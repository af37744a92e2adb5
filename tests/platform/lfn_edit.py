#!/usr/bin/env python3
"""Damages the VFAT long-name entries of one file of a FAT image in place.

  lfn_edit.py IMG SHORT11 ACTION
SHORT11 is the short entry's 11 name bytes ("COMMAN~1EXE"); its long-name
entries are the ones just before it. ACTION:
  checksum    the first part's checksum is off by one
  order       the two parts nearest the short entry change places
  unmark      the first part loses its last-part mark
  drop-first  the first part (the name's end) is marked deleted
  surrogate   the name's first character becomes an unpaired high surrogate
  lacking     the name's first character becomes U+4E2D, which no DOS code page has
"""
import struct
import sys

img_path, short, action = sys.argv[1], sys.argv[2].encode('latin-1'), sys.argv[3]
img = bytearray(open(img_path, 'rb').read())
at = next(i for i in range(0, len(img) - 32, 32)
          if img[i:i + 11] == short and img[i + 11] != 0x0F)
parts = []  # offsets of the long-name entries, nearest first (ordinal 1 first)
p = at - 32
while p >= 0 and img[p + 11] == 0x0F:
    parts.append(p)
    p -= 32
assert parts, 'no long-name entries before %r' % short
first = parts[-1]  # the part marked last, first on disk
if action == 'checksum':
    img[first + 13] = (img[first + 13] + 1) & 0xFF
elif action == 'order':
    a, b = parts[0], parts[1]
    img[a:a + 32], img[b:b + 32] = img[b:b + 32], img[a:a + 32]
elif action == 'unmark':
    img[first] &= 0xBF
elif action == 'drop-first':
    img[first] = 0xE5
elif action in ('surrogate', 'lacking'):
    struct.pack_into('<H', img, parts[0] + 1, 0xD800 if action == 'surrogate' else 0x4E2D)
else:
    sys.exit('unknown action ' + action)
open(img_path, 'wb').write(img)
