#!/usr/bin/env python3
"""Writes the ZOO and PAK archives the tests need, where no tool on the
machine writes them.

  old_archives.py zoo OUT MEMBER...   MEMBER is METHOD:FILE[:STORED_NAME]
      METHOD stored, lzw (written here) or lh5 (the stream lha made, from
      an LZH archive of the file beside it, FILE.lzh); a STORED_NAME holding
      '/' gives the entry a directory and a long name (entries of the
      second form). Dates and times are the files' own (local time).
  old_archives.py pak OUT FILE...
      an ARC-layout archive of stored members and a PAK trailer record
      (FEh 01h, a remark) after its end.
"""
import os
import struct
import sys
import time


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def dos_stamp(path):
    t = time.localtime(os.stat(path).st_mtime)
    date = ((t.tm_year - 1980) << 9) | (t.tm_mon << 5) | t.tm_mday
    tm = (t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec // 2)
    return date, tm


class Bits:
    """Codes packed least significant bit first."""

    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, code, width):
        self.acc |= code << self.n
        self.n += width
        while self.n >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.n -= 8

    def done(self):
        if self.n:
            self.out.append(self.acc & 0xFF)
        return bytes(self.out)


def zoo_lzw(data):
    """ZOO's LZW: clear 256, end 257, new strings from 258, 9 to 13 bits;
    the width follows the reader's table, which lags one code behind."""
    bits = Bits()
    table = {}
    free = 258
    rd_free, width, first = 258, 9, True

    def emit(code):
        nonlocal rd_free, width, first
        bits.put(code, width)
        if code == 256:
            rd_free, width, first = 258, 9, True
            return
        if first:
            first = False
            return
        if rd_free < 8192:
            rd_free += 1
            if rd_free >= (1 << width) and width < 13:
                width += 1

    emit(256)
    w = None
    for b in data:
        if w is None:
            w = b
            continue
        if (w, b) in table:
            w = table[(w, b)]
            continue
        emit(w)
        if free < 8192:
            table[(w, b)] = free
            free += 1
        else:
            emit(256)
            table.clear()
            free = 258
        w = b
    if w is not None:
        emit(w)
    emit(257)
    return bits.done()


def lh5_stream(path):
    raw = open(path + '.lzh', 'rb').read()
    assert raw[2:7] == b'-lh5-' and raw[20] == 2, 'a level-2 -lh5- header'
    size, csize = struct.unpack_from('<H', raw, 0)[0], struct.unpack_from('<I', raw, 7)[0]
    return raw[size:size + csize]


def write_zoo(out, members):
    head = b'ZOO 2.10 Archive.\x1a'.ljust(20, b'\0')
    head += struct.pack('<IIiBBBIHB', 0xFDC4A7DC, 42, -42, 2, 0, 1, 0, 0, 0)
    body = bytearray(head.ljust(42, b'\0'))
    for spec in members:
        method, path, *rest = spec.split(':')
        name = rest[0] if rest else os.path.basename(path)
        data = open(path, 'rb').read()
        packed = {'stored': lambda d: d, 'lzw': zoo_lzw, 'lh5': lambda d: lh5_stream(path)}[method](data)
        number = {'stored': 0, 'lzw': 1, 'lh5': 2}[method]
        directory, _, long_name = name.rpartition('/')
        short = long_name.upper()[:12].encode()
        var = b''
        if directory or len(long_name) > 12:
            var = bytes([len(long_name) + 1, len(directory) + 1]) + long_name.encode() + b'\0' + \
                directory.encode() + b'\0' + struct.pack('<H', 2) + b'\0\0\0' + b'\0' + b'\0\0'
        entry_at = len(body)
        entry_size = 56 + len(var)
        data_at = entry_at + entry_size + 5
        nxt = data_at + len(packed)
        date, tm = dos_stamp(path)
        entry = struct.pack('<IBBIIHHHIIBBBBIH', 0xFDC4A7DC, 2, number, nxt, data_at, date, tm, crc16(data),
                            len(data), len(packed), 2 if number == 2 else 1, 0, 0, 0, 0, 0)
        entry += short.ljust(13, b'\0') + struct.pack('<HBH', len(var), 127, 0) + var
        assert len(entry) == entry_size
        body += entry + b'@)#(\0' + packed
    body += struct.pack('<IBBI', 0xFDC4A7DC, 2, 0, 0) + bytes(56 - 10)
    open(out, 'wb').write(body)


def write_pak(out, files):
    body = bytearray()
    for path in files:
        data = open(path, 'rb').read()
        date, tm = dos_stamp(path)
        name = os.path.basename(path).upper().encode()[:12].ljust(13, b'\0')
        body += b'\x1a\x02' + name + struct.pack('<IHHHI', len(data), date, tm, crc16(data), len(data)) + data
    body += b'\x1a\x00'
    remark = b'made by the tests'
    body += b'\xfe\x01' + struct.pack('<HI', 0, len(remark)) + remark + b'\xfe\x00'
    open(out, 'wb').write(body)


if __name__ == '__main__':
    kind, out, *rest = sys.argv[1:]
    {'zoo': write_zoo, 'pak': write_pak}[kind](out, rest)
