#!/usr/bin/env python3
"""Writes the ZOO and PAK archives the tests need, where no tool on the
machine writes them.

  old_archives.py zoo OUT MEMBER...   MEMBER is METHOD:FILE[:STORED_NAME]
      METHOD stored, lzw (written here) or lh5 (the stream lha made, from
      an LZH archive of the file beside it, FILE.lzh); a STORED_NAME holding
      '/' gives the entry a directory and a long name (entries of the
      second form). Dates and times are the files' own (local time).
  old_archives.py pak OUT MEMBER...   MEMBER is [METHOD:]FILE[=DIR]
      an ARC-layout archive and PAK's records after its end: a remark
      (FEh 01h) and, for a member given a DIR, a path record (FEh 02h)
      holding it ('\\' between its parts); METHOD stored (the default), crushed (PAK's method
      10) or distilled (method 11), both written here: crushed by the
      longest string its reader's table holds, the table kept as the reader
      keeps it; distilled with greedy matches and a Huffman tree of the
      symbols used (crushed, as crunched, over the run-length layer). crunched5, crunched6 and crunched7 are ARC's first
      crunched methods (12-bit LZW, each string's code the slot a hash
      picks; 6 and 7 over the runs of packed, 7 with the faster hash),
      written here as no tool here writes them; the archive is then an ARC
      as much as a PAK (name it .ARC).
"""
import heapq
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
    for member in members:
        method, path, *rest = member.split(':')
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


DISTANCE_LENGTHS = [3, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7,
                    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8]
DISTANCE_CODES = [0x00, 0x02, 0x04, 0x0c, 0x01, 0x06, 0x0a, 0x0e, 0x11, 0x16, 0x1a, 0x1e, 0x05, 0x09, 0x0d, 0x15,
                  0x19, 0x1d, 0x25, 0x29, 0x2d, 0x35, 0x39, 0x3d, 0x03, 0x07, 0x0b, 0x13, 0x17, 0x1b, 0x23, 0x27,
                  0x2b, 0x33, 0x37, 0x3b, 0x43, 0x47, 0x4b, 0x53, 0x57, 0x5b, 0x63, 0x67, 0x6b, 0x73, 0x77, 0x7b,
                  0x0f, 0x1f, 0x2f, 0x3f, 0x4f, 0x5f, 0x6f, 0x7f, 0x8f, 0x9f, 0xaf, 0xbf, 0xcf, 0xdf, 0xef, 0xff]


def distill_extra_bits(made):
    for start, n in ((0x1000, 7), (0x800, 6), (0x400, 5), (0x200, 4), (0x100, 3), (0x80, 2), (0x40, 1)):
        if made >= start - 0x3c:
            return n
    return 0


def distill(data):
    """PAK's distilled method: greedy matches of 3 to 30 bytes within the
    distance the output made so far allows, a Huffman tree of the symbols
    used, numbered as the method wants (node n's children are words n and
    n + 1, the root last)."""
    tokens, i = [], 0
    while i < len(data):
        best, at = 0, 0
        for d in range(1, min(i, 64 << distill_extra_bits(i), 8192) + 1):
            n = 0
            while n < 30 and i + n < len(data) and data[i + n] == data[i + n - d]:
                n += 1
            if n > best:
                best, at = n, d
        tokens.append((best, at) if best >= 3 else (0, data[i]))
        i += best if best >= 3 else 1
    symbol = lambda t: 257 + t[0] - 3 if t[0] else t[1]
    count = {256: 1}
    for t in tokens:
        count[symbol(t)] = count.get(symbol(t), 0) + 1
    heap = [(c, k, ('leaf', s)) for k, (s, c) in enumerate(sorted(count.items()))]
    if len(heap) == 1:
        heap.append((0, 1, ('leaf', 0)))
    heapq.heapify(heap)
    k = len(heap)
    while len(heap) > 1:
        a, b = heapq.heappop(heap), heapq.heappop(heap)
        heapq.heappush(heap, (a[0] + b[0], k, ('node', a[2], b[2])))
        k += 1
    root = heap[0][2]
    inner = []
    todo = [root]
    while todo:
        t = todo.pop()
        if t[0] == 'node':
            inner.append(t)
            todo += [t[1], t[2]]
    inner.reverse()
    count_words = 2 * len(inner)
    place = {id(t): 2 * n for n, t in enumerate(inner)}
    words = [place[id(c)] if c[0] == 'node' else count_words + c[1] for t in inner for c in (t[1], t[2])]
    codes = {}
    todo = [(root, 0, 0)]
    while todo:
        t, code, n = todo.pop()
        if t[0] == 'leaf':
            codes[t[1]] = (code, n)
        else:
            todo += [(t[1], code, n + 1), (t[2], code | 1 << n, n + 1)]
    width = max(words).bit_length()
    bits = Bits()
    for w in words:
        bits.put(w, width)
    made = 0
    for t in tokens:
        bits.put(*codes[symbol(t)])
        if t[0]:
            extra, v = distill_extra_bits(made), t[1] - 1
            bits.put(DISTANCE_CODES[v >> extra], DISTANCE_LENGTHS[v >> extra])
            bits.put(v & ((1 << extra) - 1), extra)
            made += t[0]
        else:
            made += 1
    bits.put(*codes[256])
    return struct.pack('<HB', count_words, width) + bits.done() + b'\0\0'


def crush(data):
    """PAK's crushed method: LZW whose reader's table (8192 codes, 256 the
    end, the least used string replaced once full) is kept here step by
    step, each code the longest string it holds (over the bytes the
    run-length layer made)."""
    size = 8192
    parent, last, usage = [-1] * size, [c & 255 for c in range(size)], [0] * size
    ring, child = [False] * 500, {}
    s = dict(made=257, previous=-1, width=1, bump=2, recent=0, at=0, search=257, byte_bit=True)
    bits = Bits()

    def first_byte(c):
        while parent[c] >= 0:
            c = parent[c]
        return last[c]

    def string_of(c):
        out = []
        while c >= 0:
            out.append(last[c])
            c = parent[c]
        return bytes(reversed(out))

    def put(code):
        if s['byte_bit']:
            bits.put(1 if code >= 256 else 0, 1)
            bits.put(code - 256, s['width']) if code >= 256 else bits.put(code, 8)
        else:
            bits.put(code ^ 0xFF if code < 256 else code, s['width'])

    def step(code):
        m = code
        while m >= 0:
            usage[m] = 4
            m = parent[m]
        s['recent'] -= ring[s['at']]
        ring[s['at']] = code >= 256
        s['recent'] += code >= 256
        s['at'] = (s['at'] + 1) % 500
        many = s['recent'] < 375
        if many != s['byte_bit']:
            s['byte_bit'] = many
            s['bump'] = (1 << s['width']) - (0 if many else 256)
        if s['made'] < size:
            if s['previous'] >= 0:
                n = s['made']
                parent[n], last[n] = s['previous'], first_byte(code)
                child[(parent[n], last[n])] = n
                s['made'] += 1
            usage[s['made'] - 1] = 2
        else:
            least, least_usage, at = s['search'], 1 << 40, s['search']
            while True:
                at = 257 if at + 1 == size else at + 1
                if usage[at] < least_usage:
                    least, least_usage = at, usage[at]
                usage[at] -= 1
                if usage[at] == 0 or at == s['search']:
                    break
            s['search'] = at
            if child.get((parent[least], last[least])) == least:
                del child[(parent[least], last[least])]
            parent[least] = s['previous']
            last[least] = first_byte(code)
            child[(parent[least], last[least])] = least
            usage[least] = 2
        s['previous'] = code
        if s['made'] - 257 >= s['bump'] and s['width'] < 13:
            s['width'] += 1
            s['bump'] = (1 << s['width']) - (0 if s['byte_bit'] else 256)
        return string_of(code)

    i = 0
    while i < len(data):
        code, j = data[i], i + 1
        while j < len(data) and (code, data[j]) in child:
            code, j = child[(code, data[j])], j + 1
        put(code)
        out = step(code)
        assert out == data[i:i + len(out)], 'the table went astray'
        i += len(out)
    put(256)
    return bits.done() + b'\0\0'


def runs(data):
    """ARC's run-length layer: a byte repeated 3 to 255 times is the byte,
    90h and the count; 90h itself is 90h 00h, each time (a run after it
    would repeat the byte before it)."""
    out = bytearray()
    i = 0
    while i < len(data):
        c, n = data[i], 1
        if c == 0x90:
            out += b'\x90\x00'
            i += 1
            continue
        while i + n < len(data) and data[i + n] == c and n < 255:
            n += 1
        out += bytes([c])
        if n >= 3:
            out += bytes([0x90, n])
        elif n == 2:
            out += bytes([c])
        i += n
    return bytes(out)


def crunch_hashed(data, fast_hash):
    """12-bit codes, two to three bytes, most significant bits first; the
    table placed as the reader places it."""
    used, nxt = [False] * 4096, [0] * 4096

    def h(prefix, byte):
        key = (prefix + byte) & 0xFFFF
        if fast_hash:
            return (key * 15073) & 0xFFF
        key |= 0x800
        return ((key * key) >> 6) & 0xFFF

    def add(prefix, byte):
        at = h(prefix, byte)
        if used[at]:
            while nxt[at]:
                at = nxt[at]
            last, at = at, (at + 101) & 0xFFF
            while used[at]:
                at = (at + 1) & 0xFFF
            nxt[last] = at
        used[at] = True
        return at

    child = {}
    for b in range(256):
        child[(0xFFFF, b)] = add(0xFFFF, b)
    codes, left = [], 4096 - 256
    if data:
        w = child[(0xFFFF, data[0])]
        for c in data[1:]:
            if (w, c) in child:
                w = child[(w, c)]
                continue
            codes.append(w)
            if left:
                child[(w, c)] = add(w, c)
                left -= 1
            w = child[(0xFFFF, c)]
        codes.append(w)
    out = bytearray()
    for k in range(0, len(codes), 2):
        if k + 1 < len(codes):
            a, b = codes[k], codes[k + 1]
            out += bytes([a >> 4, (a & 0xF) << 4 | b >> 8, b & 0xFF])
        else:
            out += bytes([codes[k] >> 4, (codes[k] & 0xF) << 4])
    return bytes(out)


def write_pak(out, members):
    body = bytearray()
    paths = []
    for number, member in enumerate(members, 1):
        member, _, directory = member.partition('=')
        if directory:
            paths.append((number, directory.encode()))
        method, _, path = member.rpartition(':')
        data = open(path, 'rb').read()
        packed, code = {'distilled': (distill, 11), 'crushed': (lambda d: crush(runs(d)), 10),
                          'crunched5': (lambda d: crunch_hashed(d, False), 5),
                          'crunched6': (lambda d: crunch_hashed(runs(d), False), 6),
                          'crunched7': (lambda d: crunch_hashed(runs(d), True), 7)}.get(method, (lambda d: d, 2))
        packed = packed(data)
        date, tm = dos_stamp(path)
        name = os.path.basename(path).upper().encode()[:12].ljust(13, b'\0')
        body += bytes([0x1a, code]) + name + struct.pack('<IHHHI', len(packed), date, tm, crc16(data), len(data))
        body += packed
    body += b'\x1a\x00'
    remark = b'made by the tests'
    body += b'\xfe\x01' + struct.pack('<HI', 0, len(remark)) + remark
    for number, directory in paths:
        body += b'\xfe\x02' + struct.pack('<HI', number, len(directory)) + directory
    body += b'\xfe\x00'
    open(out, 'wb').write(body)


if __name__ == '__main__':
    kind, out, *rest = sys.argv[1:]
    {'zoo': write_zoo, 'pak': write_pak}[kind](out, rest)
