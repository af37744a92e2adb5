#!/usr/bin/env python3
"""Helpers of the floppy image kind tests: image files that dsktrans does not
write, made from a raw floppy image.

  floppy_tools.py imd RAW OUT SPT HEADS
        writes RAW (512-byte sectors, SPT a track, HEADS sides) as an
        ImageDisk file that uses every kind of sector record and header
        field: normal (01h), compressed (02h) for sectors of one byte
        value, deleted-data (03h, 04h) on cylinder 1, a size table (FFh)
        and cylinder and head maps on cylinder 2, sectors in interleaved
        order. On the last cylinder, head 0: sector 1 has no data (00h),
        sector 2 a data error (05h), sector 3 a compressed data error
        (06h), sector 4 is recorded twice (first without data, then with
        it), sector 5 is missing, and a sector numbered SPT+1 is added (a
        copy protection's extra sector). Prints the raw sector numbers
        that must read as read faults, one a line.
  floppy_tools.py td0pack IN OUT
        writes a Teledisk file IN ("TD") with its body compressed ("td"):
        LZSS with a 4096-byte window preset to blanks, its literals and
        lengths in the adaptive Huffman code, matches of runs (the byte
        before repeated) and of the bytes 512 back.
"""
import struct
import sys


def imd(raw_path, out_path, spt, heads):
    raw = open(raw_path, "rb").read()
    spt, heads = int(spt), int(heads)
    cylinders = len(raw) // (512 * spt * heads)
    out = bytearray(b"IMD 1.18: 31/12/2026 12:00:00\r\ntest image\x1a")
    faults = []
    for c in range(cylinders):
        for h in range(heads):
            lba0 = (c * heads + h) * spt
            order = list(range(1, spt + 1, 2)) + list(range(2, spt + 1, 2))  # interleaved
            records = []  # (number, type byte, payload)
            for n in order:
                data = raw[(lba0 + n - 1) * 512:(lba0 + n) * 512]
                same = data.count(data[0]) == len(data)
                deleted = 2 if c == 1 else 0
                if same:
                    records.append((n, bytes([2 + deleted, data[0]])))
                else:
                    records.append((n, bytes([1 + deleted]) + data))
            if c == cylinders - 1 and h == 0:
                kept = []
                for n, rec in records:
                    lba = lba0 + n - 1
                    data = raw[lba * 512:(lba + 1) * 512]
                    if n == 1:
                        kept.append((n, b"\x00")); faults.append(lba)
                    elif n == 2:
                        kept.append((n, b"\x05" + data)); faults.append(lba)
                    elif n == 3:
                        kept.append((n, b"\x06\xe5")); faults.append(lba)
                    elif n == 4:
                        kept.append((n, b"\x00")); kept.append((n, b"\x01" + data))
                    elif n == 5:
                        faults.append(lba)
                    else:
                        kept.append((n, rec))
                kept.append((spt + 1, b"\x02\xaa"))
                records = kept
            head = h
            maps = b""
            code = 2
            if c == 2:
                head |= 0xC0
                code = 0xFF
            numbers = bytes(n for n, _ in records)
            out += bytes([5, c, head, len(records), code]) + numbers
            if c == 2:
                out += bytes([c] * len(records)) + bytes([h] * len(records))
                out += b"".join(struct.pack("<H", 512) for _ in records)
            for _, rec in records:
                out += rec
    open(out_path, "wb").write(out)
    for lba in faults:
        print(lba)


# ---- Teledisk's compression --------------------------------------------------

N, F, THRESHOLD = 4096, 60, 2
N_CHAR = 256 - THRESHOLD + F
T = N_CHAR * 2 - 1
R = T - 1
MAX_FREQ = 0x8000
P_COUNTS = [1, 3, 8, 12, 24, 16]  # upper position codes of 3 .. 8 bits


class Huff:
    def __init__(self):
        self.freq = [0] * (T + 1)
        self.prnt = [0] * (T + N_CHAR)
        self.son = [0] * T
        for i in range(N_CHAR):
            self.freq[i] = 1
            self.son[i] = i + T
            self.prnt[i + T] = i
        i, j = 0, N_CHAR
        while j <= R:
            self.freq[j] = self.freq[i] + self.freq[i + 1]
            self.son[j] = i
            self.prnt[i] = self.prnt[i + 1] = j
            i += 2
            j += 1
        self.freq[T] = 0xFFFF
        self.prnt[R] = 0

    def reconst(self):
        f, s, p = self.freq, self.son, self.prnt
        j = 0
        for i in range(T):
            if s[i] >= T:
                f[j] = (f[i] + 1) // 2
                s[j] = s[i]
                j += 1
        i, j = 0, N_CHAR
        while j < T:
            k = i + 1
            fr = f[i] + f[k]
            f[j] = fr
            k = j - 1
            while fr < f[k]:
                k -= 1
            k += 1
            f[k + 1:j + 1] = f[k:j]
            f[k] = fr
            s[k + 1:j + 1] = s[k:j]
            s[k] = i
            i += 2
            j += 1
        for i in range(T):
            k = s[i]
            if k >= T:
                p[k] = i
            else:
                p[k] = p[k + 1] = i

    def update(self, c):
        f, s, p = self.freq, self.son, self.prnt
        if f[R] == MAX_FREQ:
            self.reconst()
        c = p[c + T]
        while True:
            f[c] += 1
            k = f[c]
            l = c + 1
            if k > f[l]:
                l += 1
                while k > f[l]:
                    l += 1
                l -= 1
                f[c] = f[l]
                f[l] = k
                i = s[c]
                p[i] = l
                if i < T:
                    p[i + 1] = l
                j = s[l]
                s[l] = i
                p[j] = c
                if j < T:
                    p[j + 1] = c
                s[c] = j
                c = l
            c = p[c]
            if c == 0:
                break


def huff_code_bits(h, c):
    # From the node that holds leaf c up to the root: each node is the
    # first (0) or the second (1) of its parent's pair of sons.
    path = []
    node = h.prnt[c + T]
    while node != R:
        parent = h.prnt[node]
        path.append(node - h.son[parent])
        node = parent
    return list(reversed(path))


def position_bits(back):
    upper, lower = back >> 6, back & 0x3F
    value, first = 0, 0
    for length in range(3, 9):
        n, span = P_COUNTS[length - 3], 1 << (8 - length)
        if upper < value + n:
            byte = first + (upper - value) * span
            code = byte >> (8 - length)
            return [(code >> (length - 1 - k)) & 1 for k in range(length)] + [(lower >> (5 - k)) & 1 for k in range(6)]
        first += n * span
        value += n
    raise ValueError(back)


def lzh(data):
    h = Huff()
    bits = []
    text = bytearray(b" " * N)
    r = N - F
    i = 0

    def put(c):
        bits.extend(huff_code_bits(h, c))
        h.update(c)

    while i < len(data):
        # A run of the byte before, or the bytes 512 back, as a match.
        best_len, best_back = 0, 0
        for back in (0, 511):
            src = (r - back - 1) % N
            length = 0
            while length < F and i + length < len(data):
                # Past the bytes already in the window the copy reads what it has just made.
                want = text[(src + length) % N] if length <= back else data[i + length - back - 1]
                if data[i + length] != want:
                    break
                length += 1
            if length > best_len:
                best_len, best_back = length, back
        if best_len > THRESHOLD:
            put(best_len - THRESHOLD + 255)
            bits.extend(position_bits(best_back))
            for k in range(best_len):
                text[r] = data[i + k]
                r = (r + 1) % N
            i += best_len
        else:
            put(data[i])
            text[r] = data[i]
            r = (r + 1) % N
            i += 1
    while len(bits) % 8:
        bits.append(0)
    out = bytearray()
    for k in range(0, len(bits), 8):
        v = 0
        for b in bits[k:k + 8]:
            v = (v << 1) | b
        out.append(v)
    return bytes(out)


def crc16(b):
    c = 0
    for x in b:
        c ^= x << 8
        for _ in range(8):
            c = ((c << 1) ^ 0xA097) if c & 0x8000 else c << 1
            c &= 0xFFFF
    return c


def td0pack(src, dst):
    d = open(src, "rb").read()
    header = bytearray(d[:12])
    header[0:2] = b"td"
    header[10:12] = struct.pack("<H", crc16(header[:10]))
    open(dst, "wb").write(bytes(header) + lzh(d[12:]))


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "imd":
        imd(*sys.argv[2:6])
    elif cmd == "td0pack":
        td0pack(sys.argv[2], sys.argv[3])
    else:
        sys.exit("unknown command " + cmd)
