#!/usr/bin/env bash
# The kinds read through libarchive and libmspack: 7z (each method, solid
# and not), tar, .TGZ, gzip, CAB (stored, MSZIP), SZDD (mscompress), KWAJ
# (written here: stored, XOR, SZDD-style), and ZIP's bzip2 and LZMA methods (Python's zipfile).
# Their members list as lsar (The Unarchiver) lists them, and come out with
# -o byte for byte as 7zz, tar, cabextract, gzip, msexpand and Python
# extract them; images inside a 7z, a CAB and an .IMG.GZ are entered;
# damaged, hostile and mislabelled files end with the usual messages.
source "$(dirname "$0")/../lib.sh"
source "$ZQ_TESTS/archive/tools.sh"
export TZ=UTC MTOOLS_SKIP_CHECK=1
PROBE="$ZQ_BIN/archive_probe"
cd "$SCRATCH" || exit 1

mkdir -p src/docs/deep src/bin a
seq 1 30000 >src/docs/seq.txt
for i in $(seq 1 2000); do printf 'line %d of a text that repeats itself %d\n' "$i" $((i % 9)); done >src/docs/deep/text.txt
head -c 100000 /dev/urandom >src/bin/random.bin
printf 'x' >src/one.txt
: >src/empty.txt
find src -exec touch -d '2001-02-03 04:05:06' {} +

for m in lzma lzma2 ppmd bzip2 deflate copy; do
  (cd src && 7zz a -bd -m0=$m ../a/${m^^}.7Z . >/dev/null)
done
(cd src && 7zz a -bd -ms=off ../a/NSOLID.7Z . >/dev/null)
(cd src && tar cf ../a/T.TAR . && tar czf ../a/T.TGZ .)
gzip -c src/docs/seq.txt >a/SEQ.GZ
gzip -nc src/docs/deep/text.txt >a/NONAME.GZ
(cd src && gcab -c ../a/STORED.CAB docs/seq.txt docs/deep/text.txt bin/random.bin one.txt empty.txt &&
  gcab -cz ../a/MSZIP.CAB docs/seq.txt docs/deep/text.txt bin/random.bin one.txt empty.txt)
# mscompress keeps the whole name and adds the underscore: the file is
# renamed as COMPRESS.EXE names it, and the character it took the place of
# is put in the header as COMPRESS -r puts it.
cp src/docs/seq.txt a/SEQ.TXT && (cd a && mscompress SEQ.TXT) && rm a/SEQ.TXT && mv a/SEQ.TXT_ a/SEQ.TX_ &&
  printf 't' | dd of=a/SEQ.TX_ bs=1 seek=9 conv=notrunc status=none
python3 - a src <<'PY'
import os, struct, sys, zipfile
out, src = sys.argv[1], sys.argv[2]
for name, method in (('BZIP2.ZIP', zipfile.ZIP_BZIP2), ('LZMA.ZIP', zipfile.ZIP_LZMA)):
    with zipfile.ZipFile(os.path.join(out, name), 'w', method) as z:
        for root, dirs, files in os.walk(src):
            for f in sorted(files):
                p = os.path.join(root, f)
                z.write(p, os.path.relpath(p, src))
# A KWAJ file, stored (method 0), keeping its length and its name.
data = open(os.path.join(src, 'docs/seq.txt'), 'rb').read()
opt = struct.pack('<I', len(data)) + b'KWSEQ\0' + b'TXT\0'
head = b'KWAJ\x88\xf0\x27\xd1' + struct.pack('<HHH', 0, 14 + len(opt), 0x01 | 0x08 | 0x10)
open(os.path.join(out, 'KWSEQ.TX_'), 'wb').write(head + opt + data)
PY


for k in LZMA.7Z LZMA2.7Z PPMD.7Z BZIP2.7Z DEFLATE.7Z COPY.7Z NSOLID.7Z T.TAR T.TGZ STORED.CAB MSZIP.CAB BZIP2.ZIP LZMA.ZIP; do
  want=$(expected_lsar "a/$k")
  [[ -n $want ]] || fail "$k: lsar lists nothing"
  expect_eq "$k: members as lsar lists them" "$want" "$(probe_three "$k")"
done
# gzip names its one member by the name its header keeps, else by the
# file's own name less .GZ; the size is the trailer's.
expect_eq "gzip: the stored name" "seq.txt|$(stat -c %s src/docs/seq.txt)|2001-02-03 04:05:06" "$(probe_three SEQ.GZ)"
expect_eq "KWAJ: the kept name" "KWSEQ.TXT|$(stat -c %s src/docs/seq.txt)" "$(probe_three KWSEQ.TX_ | cut -d'|' -f1,2)"

# The listing: members by the last component, without regard to case.
run_capture env DOSDRIVES="C=a" "$ZORP" -l 'C:TEXT.TXT'
expect_eq "listing: exit code" 0 "$rc"
expect_eq "listing: one text.txt in each kind that holds it" 13 "$(grep -c '^text\.txt ' <<<"$out")"
expect_contains "listing: a 7z member's line" "text.txt       82893  2-03-01  4:05 C:\\LZMA.7Z " "$out"
run_capture env DOSDRIVES="C=a" "$ZORP" -l 'C:NONAME'
expect_contains "gzip: no stored name, the file's own less .GZ" "NONAME         82893 " "$out"
run_capture env DOSDRIVES="C=a" "$ZORP" -l 'C:SEQ.TXT'
expect_contains "SZDD: the expanded name" "SEQ.TXT       168894 " "$(grep 'C:\\SEQ.TX_' <<<"$out")"
run_capture env DOSDRIVES="C=a" "$ZORP" -l 'C:DEEP'
expect_contains "listing: a directory" "deep         <DIR>    2-03-01  4:05 C:\\T.TAR " "$out"
run_capture env DOSDRIVES="C=a" "$ZORP" -a 'C:*.*'
expect_eq "-a: every archive kind" 17 "$(grep -c ' C:\\' <<<"$out")"

# Copy-out: each archive's tree as its own tool extracts it.
run_capture env DOSDRIVES="C=a" "$ZORP" -pp -l -o out 'C:*.*'
expect_eq "copy-out: exit code" 0 "$rc"
expect_eq "copy-out: no messages" "" "$err"
for k in LZMA.7Z LZMA2.7Z PPMD.7Z BZIP2.7Z DEFLATE.7Z COPY.7Z NSOLID.7Z; do
  mkdir -p "ref/$k" && 7zz x -bd -y -o"ref/$k" "a/$k" >/dev/null
done
for k in T.TAR T.TGZ; do mkdir -p "ref/$k" && tar xf "a/$k" -C "ref/$k"; done
for k in STORED.CAB MSZIP.CAB; do cabextract -q -d "ref/$k" "a/$k"; done
for k in BZIP2.ZIP LZMA.ZIP; do python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "a/$k" "ref/$k"; done
mkdir -p ref/SEQ.GZ ref/SEQ.TX_ && gzip -dc a/SEQ.GZ >ref/SEQ.GZ/seq.txt && msexpand <a/SEQ.TX_ >ref/SEQ.TX_/SEQ.TXT 2>/dev/null
find ref -type d -empty -delete
for k in LZMA.7Z LZMA2.7Z PPMD.7Z BZIP2.7Z DEFLATE.7Z COPY.7Z NSOLID.7Z T.TAR T.TGZ STORED.CAB MSZIP.CAB BZIP2.ZIP LZMA.ZIP SEQ.GZ SEQ.TX_; do
  diff -r "ref/$k" "out/C/$k@" >/dev/null && pass || fail "copy-out: $k differs from its tool's extraction"
done
cmp -s src/docs/seq.txt out/C/KWSEQ.TX_@/KWSEQ.TXT && pass || fail "copy-out: the KWAJ member differs"
# KWAJ's XOR (method 1) and SZDD-style (method 2) forms, written here
# (msexpand reads no KWAJ file; no tool here writes one): the LZSS stream
# of literals only, eight to each flag byte of FFh, so that where the
# method's window starts makes no difference. Each comes out as the text.
mkdir kw && python3 - src/docs/seq.txt kw <<'PY'
import os, struct, sys
text, out = open(sys.argv[1], 'rb').read(), sys.argv[2]
literals = b''.join(b'\xff' + text[i:i + 8] for i in range(0, len(text), 8))
for name, method, data in (('KWXOR', 1, bytes(b ^ 0xFF for b in text)), ('KWLZ', 2, literals)):
    opt = struct.pack('<I', len(text)) + name.encode() + b'\0' + b'TXT\0'
    head = b'KWAJ\x88\xf0\x27\xd1' + struct.pack('<HHH', method, 14 + len(opt), 0x01 | 0x08 | 0x10)
    open(os.path.join(out, name + '.TX_'), 'wb').write(head + opt + data)
PY
run_capture env DOSDRIVES="C=kw" "$ZORP" -pp -l -o kwout 'C:*.*'
expect_eq "KWAJ XOR and SZDD-style: listed, exit code and messages" "C:\\KWLZ.TX_ KWLZ.TXT|C:\\KWXOR.TX_ KWXOR.TXT|0|" \
  "$(tr -d '\r' <<<"$out" | grep -v '^$' | tr '\n' '|')$rc|$err"
for k in KWXOR KWLZ; do
  cmp -s src/docs/seq.txt "kwout/C/$k.TX_@/$k.TXT" && pass || fail "copy-out: the KWAJ $k member differs"
done
expect_eq "copy-out: a member's DOS time" "2001-02-03 04:05:06" \
  "$(date -u -d @"$(stat -c %Y out/C/PPMD.7Z@/docs/seq.txt)" '+%F %T')"

# The same archives on a FAT image: read through the image's files.
mkfs.fat -C -F 16 img.img 40000 >/dev/null
for k in PPMD.7Z T.TGZ MSZIP.CAB SEQ.TX_; do mcopy -i img.img "a/$k" "::/$k"; done
run_capture env DOSDRIVES="A=img.img" "$ZORP" -pp -l -o iout 'A:*.*'
expect_eq "image drive: exit code" 0 "$rc"
for k in PPMD.7Z T.TGZ MSZIP.CAB SEQ.TX_; do
  diff -r "ref/$k" "iout/A/$k@" >/dev/null && pass || fail "image drive: $k differs"
done

# A 7z or CAB stored in a ZIP is walked in place with -ll.
(cd a && zip -q -0 ../NEST.ZIP PPMD.7Z MSZIP.CAB) && mkdir nest && mv NEST.ZIP nest/
run_capture env DOSDRIVES="C=nest" "$ZORP" -ll 'C:SEQ.TXT'
expect_contains "-ll: a 7z inside a ZIP" "seq.txt       168894  2-03-01  4:05 C:\\NEST.ZIP@PPMD.7Z " "$out"
expect_contains "-ll: a CAB inside a ZIP" "C:\\NEST.ZIP@MSZIP.CAB " "$out"
# A ZIP inside a 7z is unpacked into memory and walked from there.
(cd a && 7zz a -bd ../nest/INNER.7Z LZMA.ZIP >/dev/null)
run_capture env DOSDRIVES="C=nest" "$ZORP" -ll -o nestout 'C:SEQ.TXT'
expect_contains "-ll: a ZIP inside a 7z" "seq.txt       168894  2-03-01  4:05 C:\\INNER.7Z@LZMA.ZIP " "$out"
cmp -s src/docs/seq.txt nestout/C/INNER.7Z@/LZMA.ZIP@/docs/seq.txt && pass || fail "-ll: copied out of the ZIP inside the 7z"

# Images inside: a 7z of floppies, a CAB holding one, an .IMG.GZ.
mkdir img && (cd img && mkfs.fat -C D1.IMG 1440 >/dev/null && printf 'inside one\n' >IN1.TXT &&
  mcopy -i D1.IMG IN1.TXT ::/ && mkfs.fat -C D2.IMG 720 >/dev/null && mmd -i D2.IMG ::/DOCS &&
  mcopy -i D2.IMG IN1.TXT ::/DOCS/IN2.TXT)
mkdir imgs && (cd img && 7zz a -bd ../imgs/DISKS.7Z D1.IMG D2.IMG >/dev/null && gcab -cz ../imgs/DISK.CAB D2.IMG &&
  gzip -c D1.IMG >../imgs/D1IMG.GZ)
run_capture env DOSDRIVES="C=imgs" "$ZORP" -i -lb 'C:IN?.TXT'
expect_eq "images: exit code" 0 "$rc"
expect_contains "images: inside a 7z" "IN1.TXT           11" "$(grep 'C:\\DISKS.7Z@D1.IMG@\\' <<<"$out")"
expect_contains "images: a directory inside a 7z" "C:\\DISKS.7Z@D2.IMG@\\DOCS\\" "$out"
expect_contains "images: inside a CAB" "C:\\DISK.CAB@D2.IMG@\\DOCS\\" "$out"
expect_contains "images: inside an .IMG.GZ" "C:\\D1IMG.GZ@D1.IMG@\\" "$out"

# Bad input. A file named as a kind that is not one is a plain file.
mkdir bad && printf 'just text\n' >bad/NOT.7Z && printf 'just text\n' >bad/NOT.CAB && printf 'text\n' >bad/NOT.EX_ &&
  printf 'text\n' >bad/NOT.GZ && printf 'text\n' >bad/NOT.RAR && printf 'text\n' >bad/NOT.TAR
run_capture env DOSDRIVES="C=bad" "$ZORP" -lb 'C:*.*'
expect_eq "mislabelled: exit code" 0 "$rc"
expect_eq "mislabelled: no messages" "" "$err"
expect_eq "mislabelled: each a plain file" 6 "$(grep -c '^NOT\.' <<<"$out")"
# Cut short: the members before the cut are listed and the walk ends
# quietly, as the header kinds end at the end of the file; the member cut
# through fails to come out with copy-out's line. A 7z, whose list of
# members is at its end, has none left: its header is damaged.
mkdir cut && head -c 30000 a/LZMA2.7Z >cut/CUT.7Z && head -c 20000 a/MSZIP.CAB >cut/CUT.CAB &&
  head -c 3000 a/T.TGZ >cut/CUT.TGZ && head -c 2000 a/SEQ.GZ >cut/CUT.GZ && head -c 300 a/SEQ.TX_ >cut/CUT.TX_ &&
  head -c 150000 a/T.TAR >cut/CUT.TAR
run_capture env DOSDRIVES="C=cut" "$ZORP" -l 'C:*.*'
expect_contains "cut short: the tar lists what comes before the cut" "one.txt" "$(grep 'C:\\CUT.TAR' <<<"$out")"
expect_contains "cut short: the gzip's member listed" "seq.txt" "$(grep 'C:\\CUT.GZ' <<<"$out")"
expect_contains "cut short: the first member of a cut .TGZ listed" "C:\\CUT.TGZ" "$out"
expect_eq "cut short: the walks end quietly, the 7z's says so" "C:\\CUT.7Z <- Internal error in archive!" \
  "$(tr -d '\r' <<<"$err")"
run_capture env DOSDRIVES="C=cut" timeout 20 "$ZORP" -pp -l -o cutout 'C:*.*'
expect_eq "cut short: copy-out failed, the run went on" 4 "$rc"
expect_contains "cut short: a CAB member" "Can't copy out C:\\CUT.CAB " "$err"
expect_contains "cut short: the 7z" "C:\\CUT.7Z <- Internal error in archive!" "$err"
expect_contains "cut short: the gzip" "Can't copy out C:\\CUT.GZ seq.txt: compressed data cut short" "$err"
expect_contains "cut short: the .TGZ" "Can't copy out C:\\CUT.TGZ docs/seq.txt: compressed data cut short" "$err"
expect_contains "cut short: the tar" "Can't copy out C:\\CUT.TAR docs/seq.txt: compressed data cut short" "$err"
expect_contains "cut short: the SZDD member" "Can't copy out C:\\CUT.TX_ CUT.TXT: compressed data cut short" "$err"
for f in $(cd cutout/C/CUT.CAB@ && find . -type f); do
  cmp -s "cutout/C/CUT.CAB@/$f" "ref/MSZIP.CAB/$f" && pass || fail "cut short: $f came out, differing"
done
# A gzip whose trailer says fewer bytes than it holds: a bomb stops there.
cp a/SEQ.GZ bad/BOMB.GZ && python3 - bad/BOMB.GZ <<'PY'
import struct, sys
a = bytearray(open(sys.argv[1], 'rb').read())
struct.pack_into('<I', a, len(a) - 4, 1000)
open(sys.argv[1], 'wb').write(a)
PY
# gzip files gzip -dc reads whole though their last bytes are no trailer:
# padded with 1Ah to a 128-byte XMODEM block, padded with zeros, two
# members back to back, a member then bytes that are not one. Each comes
# out (-o), is given by -c and is searched (-t) as gzip -dc gives it,
# every member's trailer checked; the size shown stays the last four bytes'.
mkdir gz && gzip -c src/docs/seq.txt >gz/PAD1A.GZ && gzip -c src/docs/seq.txt >gz/PAD0.GZ &&
  gzip -c src/docs/seq.txt >gz/TWO.GZ && gzip -c src/docs/deep/text.txt >>gz/TWO.GZ &&
  gzip -c src/docs/seq.txt >gz/JUNK.GZ && printf 'not a member, 1F 8B later: \x1f\x8b\n' >>gz/JUNK.GZ &&
  tar czf gz/PAD.TGZ -C src docs && cat a/T.TGZ a/T.TGZ >gz/TWO.TGZ && cp a/SEQ.GZ gz/FIVE.GZ &&
  for k in 1 2 3 4; do gzip -c src/one.txt >>gz/FIVE.GZ; done &&
  python3 - gz <<'PY2'
import os, sys
for name, pad in (('PAD1A.GZ', b'\x1a'), ('PAD0.GZ', b'\0'), ('PAD.TGZ', b'\x1a')):
    p = os.path.join(sys.argv[1], name)
    n = os.path.getsize(p)
    open(p, 'ab').write(pad * ((-n) % 128 or 128))
open(os.path.join(sys.argv[1], 'PAD0.GZ'), 'ab').write(b'\0' * 512)
PY2
expect_eq "gzip oddities: the size shown is the last four bytes'" \
  "seq.txt|0|seq.txt|437918234|seq.txt|$(stat -c %s src/docs/deep/text.txt)" \
  "$(for k in PAD0.GZ PAD1A.GZ TWO.GZ; do (cd gz && "$PROBE" "$k") | cut -d'|' -f2,4; done | tr '\n' '|' | sed 's/|$//')"
run_capture env DOSDRIVES="C=gz" "$ZORP" -pp -l -o gzout 'C:*.*'
expect_eq "gzip oddities: copy-out exit code and messages" "0|" "$rc|$err"
for k in PAD1A PAD0 TWO JUNK FIVE; do
  name=$(ls "gzout/C/$k.GZ@")
  gzip -dc "gz/$k.GZ" 2>/dev/null | cmp -s - "gzout/C/$k.GZ@/$name" && pass || fail "gzip oddities: $k differs from gzip -dc"
  mkdir -p "one/$k" && cp "gz/$k.GZ" "one/$k/"
  run_capture env DOSDRIVES="C=one/$k" "$ZORP" -l -c "cp * '$PWD/one/$k.out'" 'C:*.*'
  gzip -dc "gz/$k.GZ" 2>/dev/null | cmp -s - "one/$k.out" && pass || fail "gzip oddities: -c of $k differs"
done
mkdir -p ref/PAD.TGZ && tar xzf gz/PAD.TGZ -C ref/PAD.TGZ 2>/dev/null
diff -r ref/PAD.TGZ gzout/C/PAD.TGZ@ >/dev/null && pass || fail "gzip oddities: the padded .TGZ differs from tar's"
diff -r ref/T.TGZ gzout/C/TWO.TGZ@ >/dev/null && pass || fail "gzip oddities: the two-member .TGZ differs from tar's"
run_capture env DOSDRIVES="C=gz" "$ZORP" -pp -l -t 'line 1999 of a' 'C:*'
expect_eq "gzip oddities: -t sees the second member's bytes" "C:\\TWO.GZ seq.txt|0" "$(tr -d '\r' <<<"$out" | grep '\.GZ ' | tr '\n' '|')$rc"
run_capture env DOSDRIVES="C=gz" "$ZORP" -pp -l -t '29999' 'C:*'
expect_eq "gzip oddities: -t searches each, one shown as 0 bytes too" \
  "C:\\FIVE.GZ seq.txt|C:\\JUNK.GZ seq.txt|C:\\PAD0.GZ seq.txt|C:\\PAD1A.GZ seq.txt|C:\\TWO.GZ seq.txt|0" \
  "$(tr -d '\r' <<<"$out" | grep '\.GZ ' | sort | tr '\n' '|')$rc"
# An image in a zero-padded .IMG.GZ is entered within the memory bound.
gzip -c img/D1.IMG >gz/D1IMG.GZ && head -c 1000 /dev/zero >>gz/D1IMG.GZ
run_capture env DOSDRIVES="C=gz" "$ZORP" -i -lb 'C:IN1.TXT'
expect_contains "gzip oddities: an image inside a padded .IMG.GZ" "IN1.TXT" "$(grep 'C:\\D1IMG.GZ@D1.IMG@\\' <<<"$out")"
# The last member cut short, and a second member whose CRC-32 is wrong, still fail.
mkdir cut2 && head -c $(($(stat -c %s gz/TWO.GZ) - 100)) gz/TWO.GZ >cut2/TWOCUT.GZ && cp gz/TWO.GZ cut2/BADCRC.GZ &&
  printf '\xff' | dd of=cut2/BADCRC.GZ bs=1 seek=$(($(stat -c %s gz/TWO.GZ) - 8)) conv=notrunc status=none
run_capture env DOSDRIVES="C=cut2" "$ZORP" -pp -l -o cut2out 'C:*'
expect_contains "gzip oddities: the second member's CRC" "Can't copy out C:\\BADCRC.GZ seq.txt: CRC mismatch" "$err"
expect_contains "gzip oddities: the second member cut short" "Can't copy out C:\\TWOCUT.GZ seq.txt: compressed data cut short" "$err"

# An encrypted 7z member, and a tar whose names climb out of the folder.
(cd src && 7zz a -bd -pSECRET ../bad/LOCKED.7Z one.txt >/dev/null)
mkdir -p esc/x && printf 'escape\n' >esc/x/evil.txt && tar cf bad/ESC.TAR -C esc/x --transform 's,^,../../,' evil.txt
run_capture env DOSDRIVES="C=bad" "$ZORP" -pp -l -o badout 'C:*.*'
expect_eq "bad: exit code" 4 "$rc"
expect_contains "bomb: stopped" "Can't copy out C:\\BOMB.GZ seq.txt: expands beyond its size" "$err"
expect_contains "encrypted" "Can't copy out C:\\LOCKED.7Z one.txt: encrypted" "$err"
expect_eq "escape: inside the folder, .. made harmless" "badout/C/ESC.TAR@/__/__/evil.txt" "$(find badout -name evil.txt)"
[[ ! -e evil.txt && ! -e ../evil.txt ]] && pass || fail "escape: written outside -o's folder"

finish
