#!/bin/bash
# Makes the seed inputs of every fuzz target in $1/<target>/: small images,
# archives, description and duplicate-info files made by the real tools, and
# the damaged images and archives of other projects' test suites where
# they lie beside the clone (../shared/corpora, or ZQ_CORPORA).
set -e
out=$1
tests=$(cd "$(dirname "$0")/../tests" && pwd)
corpora=${ZQ_CORPORA:-$(cd "$tests/../.." && pwd)/shared/corpora}
[ -d "$corpora" ] || echo "make_seeds: no corpora at $corpora; their seeds are left out" >&2
zorp=${2:-}
mkdir -p "$out"/{image,cd,entered,chains,long_walk,self_image,archive,archive_arc,archive_zoo,descriptions,dupinfo,pattern,command_line}
mkdir -p "$out"/{archive_rar,archive_sevenzip,archive_cab,archive_gzip,archive_tar,archive_compress}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# A small tree, the files the images and archives are made of.
mkdir -p tree/SUB/DEEP
echo one > tree/ONE.TXT; echo two > tree/SUB/TWO.DOC; echo three > tree/SUB/DEEP/THREE.BAT
printf 'one.txt first file\r\ntwo.doc "quoted name"\r\n' > tree/DESCRIPT.ION
(cd tree && zip -q -r ../a.zip ONE.TXT SUB && arj a -i ../a.arj ONE.TXT SUB/TWO.DOC >/dev/null \
  && lha aq ../a.lzh ONE.TXT SUB/TWO.DOC >/dev/null) || true
(cd tree && zip -q -0 ../inner.zip ../a.zip 2>/dev/null) || true
zip -q -0 outer.zip a.zip a.arj a.lzh 2>/dev/null || true

fill() {  # image: the tree, an archive and a description file copied in
    mmd -i "$1" ::SUB ::SUB/DEEP
    mcopy -i "$1" tree/ONE.TXT tree/DESCRIPT.ION ::
    mcopy -i "$1" tree/SUB/TWO.DOC ::SUB/
    mcopy -i "$1" tree/SUB/DEEP/THREE.BAT ::SUB/DEEP/
    [ -f outer.zip ] && mcopy -i "$1" outer.zip ::SUB/ || true
}
# Writes OUT: an MBR whose first entry, of partition type TYPE, holds the
# FAT image IN.
with_mbr() {
    python3 - "$1" "$2" "$3" <<'PY'
import struct, sys
fs = open(sys.argv[1], 'rb').read()
mbr = bytearray(512)
mbr[446:462] = struct.pack('<B3sB3sII', 0x80, b'\0\0\0', int(sys.argv[3]), b'\0\0\0', 1, len(fs) // 512)
mbr[510:512] = b'\x55\xaa'
open(sys.argv[2], 'wb').write(bytes(mbr) + fs)
PY
}
mkfs.fat -C f12.img 160 >/dev/null && fill f12.img && cp f12.img "$out/image/fat12.img"
mkfs.fat -C f12s.img 64 -s 1 -r 16 >/dev/null && fill f12s.img && cp f12s.img "$out/image/fat12-small.img"
mkfs.fat -F 16 -s 1 -C f16.img 2100 >/dev/null && fill f16.img && head -c 200000 f16.img > "$out/image/fat16-cut.img"
mkfs.fat -F 32 -s 1 -f 1 -C f32.img 34000 >/dev/null && fill f32.img && head -c 600000 f32.img > "$out/image/fat32-cut.img"
# The FAT-12 image as the floppy image kinds hold it (dsktrans writes its
# progress to the terminal), and Teledisk's compressed form.
if command -v dsktrans >/dev/null; then
    dsktrans -itype raw -otype imd f12.img "$out/image/fat12.imd" >/dev/null 2>&1 </dev/null || true
    dsktrans -itype raw -otype tele f12.img "$out/image/fat12.td0" >/dev/null 2>&1 </dev/null || true
    dsktrans -itype raw -otype copyqm f12.img "$out/image/fat12.cqm" >/dev/null 2>&1 </dev/null || true
    [ -f "$out/image/fat12.td0" ] &&
        python3 "$tests/platform/floppy_tools.py" td0pack "$out/image/fat12.td0" "$out/image/fat12-packed.td0"
fi
# A partitioned image: an MBR whose first entry holds the FAT-12 image.
with_mbr f12.img mbr.img 1
cp mbr.img "$out/image/mbr.img"
# The partitioned image as each virtual hard-disk kind keeps it.
if command -v qemu-img >/dev/null; then
    qemu-img convert -O vpc -o subformat=fixed mbr.img "$out/image/fixed.vhd"
    qemu-img convert -O vpc mbr.img "$out/image/dynamic.vhd"
    qemu-img convert -O vmdk mbr.img "$out/image/sparse.vmdk"
    qemu-img convert -c -O qcow2 mbr.img "$out/image/packed.qcow2"
    qemu-img convert -O vdi mbr.img "$out/image/dynamic.vdi"
fi
for f in "$corpora"/fat/dosfstools/*.xxd; do
    [ -f "$f" ] || continue
    xxd -r "$f" | head -c 1000000 > "$out/image/$(basename "$f" .xxd).img"
done

# CD images from sector 16 on (the cd target puts the system area back),
# the last byte 0: 2048-byte sectors; 1 and 2: raw sectors of mode 1, 2.
[ -f outer.zip ] && cp outer.zip tree/SUB/
for opts in "" "-J -r" "-iso-level 2 -hidden ONE.TXT"; do
    # shellcheck disable=SC2086
    genisoimage -quiet $opts -o cd.iso tree 2>/dev/null || continue
    for last in 0 1 2; do
        { tail -c +32769 cd.iso; printf "\\x0$last"; } > "$out/cd/geniso${opts// /}-$last.iso"
    done
done
xorriso -as mkisofs -quiet -iso-level 3 -o cd3.iso tree 2>/dev/null && tail -c +32769 cd3.iso > "$out/cd/xorriso3.iso" || true
rm -f tree/SUB/outer.zip

# Images inside drives: the outer drive's image holds floppies (one of them
# holding a floppy of its own), the same floppy zipped deflated and stored,
# stored in ARJ and LZH, an MBR image, a CD image holding it; a CD volume
# (the last byte 64: the entered target puts the system area back) holds it
# too. The last byte picks the options (128: the image is a file DISK.IMG on
# a host drive); in a FAT image it lies in the free end of the data area.
mkdir -p ent/CD/DOCS
mkfs.fat -C ent/INNER.IMG 64 -s 1 -r 16 >/dev/null && mmd -i ent/INNER.IMG ::DOCS \
    && mcopy -i ent/INNER.IMG tree/ONE.TXT tree/DESCRIPT.ION :: && mcopy -i ent/INNER.IMG a.zip ::DOCS/
mkfs.fat -C ent/DISK01.IMG 160 >/dev/null && fill ent/DISK01.IMG && mcopy -i ent/DISK01.IMG ent/INNER.IMG ::SUB/
with_mbr ent/INNER.IMG ent/PARTS.IMG 6
(cd ent && zip -q -9 DEFLATED.ZIP INNER.IMG && zip -q -0 STORED.ZIP INNER.IMG \
  && arj a -m0 -y STORED.ARJ INNER.IMG >/dev/null && lha azq STORED.LZH INNER.IMG) >/dev/null 2>&1 || true
cp ent/INNER.IMG ent/CD/FLOPPY.IMG && cp tree/SUB/TWO.DOC ent/CD/DOCS/
[ -f ent/DEFLATED.ZIP ] && cp ent/DEFLATED.ZIP ent/CD/DOCS/
genisoimage -quiet -no-pad -J -o ent/SHARE.ISO ent/CD 2>/dev/null || true
mode() {  # IMAGE BYTE: the last byte set to BYTE
    printf "\\$(printf %03o "$2")" | dd of="$1" bs=1 seek=$(($(stat -c %s "$1") - 1)) conv=notrunc 2>/dev/null
}
mkfs.fat -C ent/nest.img 300 >/dev/null && mcopy -i ent/nest.img tree/ONE.TXT ent/DISK01.IMG :: \
    && cp ent/nest.img "$out/entered/nest.img" && mode "$out/entered/nest.img" 4 \
    && cp ent/nest.img "$out/entered/nest-descriptions.img" && mode "$out/entered/nest-descriptions.img" 3 \
    && cp ent/nest.img "$out/entered/nest-host.img" && mode "$out/entered/nest-host.img" 132 \
    && cp ent/nest.img "$out/entered/nest-fat-walk-lb.img" && mode "$out/entered/nest-fat-walk-lb.img" 5 \
    && cp ent/nest.img "$out/entered/nest-long-names.img" && mode "$out/entered/nest-long-names.img" 38
mkfs.fat -C ent/archives.img 360 >/dev/null && mmd -i ent/archives.img ::ZIPS && for f in DEFLATED.ZIP STORED.ZIP STORED.ARJ STORED.LZH; do
    [ -f "ent/$f" ] && mcopy -i ent/archives.img "ent/$f" ::ZIPS/
done && cp ent/archives.img "$out/entered/archives.img" \
    && cp ent/archives.img "$out/entered/archives-lb-dupinfo.img" && mode "$out/entered/archives-lb-dupinfo.img" 12 \
    && cp ent/archives.img "$out/entered/archives-ll.img" && mode "$out/entered/archives-ll.img" 20
mkfs.fat -C ent/mixed.img 360 >/dev/null && mcopy -i ent/mixed.img ent/PARTS.IMG ent/SHARE.ISO :: \
    && cp ent/mixed.img "$out/entered/mbr-and-cd.img" && mode "$out/entered/mbr-and-cd.img" 4 \
    && cp ent/mixed.img "$out/entered/mbr-and-cd-host.img" && mode "$out/entered/mbr-and-cd-host.img" 132
rm -rf ent/CD/DOCS/DEFLATED.ZIP && cp ent/STORED.ZIP ent/CD/DOCS/ 2>/dev/null || true
genisoimage -quiet -no-pad -o ent/outer.iso ent/CD 2>/dev/null \
    && { tail -c +32769 ent/outer.iso; printf '\100'; } > "$out/entered/cd-outer.iso" \
    && { tail -c +32769 ent/outer.iso; printf '\104'; } > "$out/entered/cd-outer-lb.iso" || true

# The long-name walk: FAT images whose VFAT names are a neighbour's short
# name, "..", case twins and plain long names (fat_edit.py rewrites them),
# and a CD volume with a Joliet tree (the last byte 64: the system area is
# put back; 65: archive members too).
mkdir -p lw
echo short > lw/SHORT.TXT; echo other > "lw/a rather.txt"; echo twin > lw/Twin.txt; echo in > lw/IN.TXT
mkfs.fat -C lw.img 160 >/dev/null && mcopy -i lw.img lw/SHORT.TXT "lw/a rather.txt" lw/Twin.txt :: \
    && mmd -i lw.img "::x y" ::SIB "::a dir" && mcopy -i lw.img lw/IN.TXT "::x y/" && mcopy -i lw.img lw/IN.TXT ::SIB/ \
    && mcopy -i lw.img a.zip "::a dir/" && cp lw.img "$out/long_walk/plain.img" && mode "$out/long_walk/plain.img" 1 \
    && python3 "$tests/corrupt/fat_edit.py" lw.img longname ARATHE~1.TXT short.txt \
    && python3 "$tests/corrupt/fat_edit.py" lw.img longname XY~1 .. \
    && python3 "$tests/corrupt/fat_edit.py" lw.img longname ADIR~1 SIB \
    && cp lw.img "$out/long_walk/twins.img" && mode "$out/long_walk/twins.img" 1 || true
genisoimage -quiet -J -o lw.iso lw 2>/dev/null && { tail -c +32769 lw.iso; printf '\101'; } > "$out/long_walk/joliet.iso" || true

# Images that hold themselves: CD volumes from sector 16 on whose root
# files the target points back at the image (the byte before the last
# picks how much less than the whole each one is; the last, -l, -w and
# whether the image is a host drive's file).
mkdir -p si
for i in 1 2 3 4; do echo "$i" > "si/F$i.ISO"; done
cp a.zip si/ 2>/dev/null || true
genisoimage -quiet -J -o si.iso si 2>/dev/null && {
    { tail -c +32769 si.iso; printf '\0\0'; } > "$out/self_image/whole.iso"
    { tail -c +32769 si.iso; printf '\344\1'; } > "$out/self_image/less-members.iso"
    { tail -c +32769 si.iso; printf '\33\6'; } > "$out/self_image/host-long-names.iso"
} || true

# The chains target takes the front of an image (up to its first clusters)
# and, behind it, an edit count and the mode byte: no edits, or FAT[2] = 2
# (the first directory's cluster linked to itself), under each walk.
mkdir -p tree32/SUB
for i in $(seq -w 1 40); do echo "$i" > "tree32/SUB/S$i.TXT"; done
for i in $(seq -w 1 20); do echo "$i" > "tree32/R$i.TXT"; done
mkfs.fat -F 32 -s 1 -f 1 -C c32.img 34000 >/dev/null && mmd -i c32.img ::SUB \
    && mcopy -i c32.img tree32/R*.TXT :: && mcopy -i c32.img tree32/SUB/* ::SUB/
front() {  # IMAGE BYTES NAME TRAILER
    { head -c "$2" "$1"; printf "$4"; } > "$out/chains/$3"
}
front c32.img 320000 fat32 '\0\0'
front c32.img 320000 fat32-root-loop '\0\0\2\0\1\0'
front f32.img 600000 fat32-two-fats '\0\3'
front f12.img 163840 fat12 '\0\2'
front f12.img 163840 fat12-loop '\0\0\2\0\1\0'
front f16.img 200000 fat16-delete '\0\10'

for f in a.zip a.arj a.lzh outer.zip; do [ -f $f ] && cp $f "$out/archive/"; done
find "$corpora"/zip "$corpora"/arj "$corpora"/lzh -type f 2>/dev/null -size -256k \
    ! -name '*.txt' ! -name '*.md' ! -name README | while read -r f; do
    cp "$f" "$out/archive/$(echo "${f#$corpora/}" | tr / _)"
done

# ARC and PAK archives made by arc (every method it writes), ZOO archives
# written by the tests' script (stored, LZW and -lh5- members), a stored
# one inside another of each kind.
seq 1 2000 > tree/SEQ.TXT
python3 -c "import random; random.seed(5); open('tree/SQ.DAT', 'wb').write(bytes(random.randrange(128, 192) for _ in range(3000)))"
for i in $(seq 1 300); do echo "a line that says the same again and again $((i % 7))"; done > tree/SAME.TXT
printf 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\220\220\220' > tree/RUN.DAT
(cd tree && arc a ../a.arc ONE.TXT SEQ.TXT SQ.DAT SAME.TXT RUN.DAT && arc aq ../q.arc ONE.TXT SAME.TXT \
  && arc as ../s.arc ONE.TXT && cp ../s.arc INNER.ARC && arc as ../outer.arc INNER.ARC ONE.TXT) >/dev/null 2>&1 || true
(cd tree && lha a SEQ.TXT.lzh SEQ.TXT >/dev/null 2>&1 && python3 "$tests/archive/old_archives.py" zoo ../a.zoo \
  lzw:SEQ.TXT stored:ONE.TXT lh5:SEQ.TXT:SUB/Long.Name.txt && cp ../a.zoo INNER.ZOO \
  && python3 "$tests/archive/old_archives.py" zoo ../outer.zoo stored:INNER.ZOO stored:INNER.ARC \
  && python3 "$tests/archive/old_archives.py" pak ../t.pak ONE.TXT SEQ.TXT \
  && python3 "$tests/archive/old_archives.py" pak ../d.pak distilled:SAME.TXT distilled:ONE.TXT crushed:SAME.TXT crushed:SEQ.TXT \
  && python3 "$tests/archive/old_archives.py" pak ../h.arc crunched5:SEQ.TXT crunched6:RUN.DAT crunched7:SAME.TXT) || true
for f in a.arc q.arc s.arc outer.arc t.pak d.pak h.arc; do [ -f $f ] && cp $f "$out/archive_arc/"; done
for f in a.zoo outer.zoo; do [ -f $f ] && cp $f "$out/archive_zoo/"; done
[ -f outer.zoo ] && { cp outer.zoo "$out/archive_zoo/outer-copy.zoo"; printf '\10' >> "$out/archive_zoo/outer-copy.zoo"; }
[ -f a.arc ] && { cp a.arc "$out/archive_arc/a-copy.arc"; printf '\10' >> "$out/archive_arc/a-copy.arc"; }

# The library kinds: small archives made here (7z solid and not, CAB stored
# and MSZIP, gzip, tar, .TGZ, SZDD) and the RAR samples of the corpora.
(cd tree && 7zz a -bd ../s.7z SEQ.TXT ONE.TXT SAME.TXT && 7zz a -bd -ms=off -m0=bzip2 ../b.7z SEQ.TXT ONE.TXT \
  && gcab -c ../s.cab ONE.TXT SEQ.TXT && gcab -cz ../z.cab SEQ.TXT SAME.TXT && gzip -c SEQ.TXT > ../s.gz \
  && tar cf ../s.tar ONE.TXT SEQ.TXT && tar czf ../s.tgz ONE.TXT SAME.TXT \
  && cp SEQ.TXT ../SEQ.TXT && (cd .. && mscompress SEQ.TXT && mv SEQ.TXT_ s.ex_)) >/dev/null 2>&1 || true
for f in s.7z b.7z; do [ -f $f ] && cp $f "$out/archive_sevenzip/"; done
for f in s.cab z.cab; do [ -f $f ] && cp $f "$out/archive_cab/"; done
[ -f s.gz ] && cp s.gz "$out/archive_gzip/"
[ -f s.tar ] && cp s.tar "$out/archive_tar/s.tar"
# The tar target names an input .TGZ when its first byte is odd: gzip's is.
[ -f s.tgz ] && cp s.tgz "$out/archive_tar/s.tgz"
[ -f s.ex_ ] && cp s.ex_ "$out/archive_compress/"
if [ -d "$corpora/rar" ]; then
    for f in "$corpora"/rar/*.rar; do [ "$(stat -c %s "$f")" -le 65536 ] && cp "$f" "$out/archive_rar/"; done
fi

cp tree/DESCRIPT.ION "$out/descriptions/plain"
printf 'one.txt no line end' > "$out/descriptions/open"
printf 'a\0b desc\r\nfile.txt \0x\r\n' > "$out/descriptions/nul"
{ printf 'file.txt '; head -c 4096 /dev/zero | tr '\0' x; printf '\r\nA y\r\n'; } > "$out/descriptions/long"
printf '"file.txt" quoted\nreadme\tx\n\n  blank\r\nA  two\x1a' > "$out/descriptions/mixed"

if [ -n "$zorp" ]; then
    (cd tree && DOSDRIVES="C=." "$zorp" -upp c: >/dev/null 2>&1 && cp zorplist.tmp "$out/dupinfo/tree") || true
    (DOSDRIVES="C=f12.img" "$zorp" -upp c: >/dev/null 2>&1 && cp zorplist.tmp "$out/dupinfo/image") || true
fi
printf '\x02C:\x85\0\0\0\0\1\0\0\0A.TXT\x05C:\\SU\x85\0\0\0\0\1\0\0\0A.TXT' > "$out/dupinfo/two"
printf '\x85\0\0\0\0\1\0\0\0A.TXT\x00\x80' > "$out/dupinfo/file-first"

printf '*.TXT\nONE.TXT\nTWO.DOC\nREADME\n' > "$out/pattern/star"
printf '[A-C]?E*\nONE\nABE.X\n' > "$out/pattern/set"
printf '[!A-Z]*.[B]?T\n1.BAT\nX.BAT\n' > "$out/pattern/negated"
printf '*A*B*C*D*\nAABBCCDD\n' > "$out/pattern/runs"

# The decompressors: every member of small archives made here and of the
# decoder tests' archives, as the unpack targets read them (a parameter
# byte, a 3-byte declared size, the packed bytes).
mkdir -p "$out"/unpack_{stored,shrink,reduce,implode,deflate,deflate64,lzh_static,lzh_dynamic,arj_fastest,lzs,lz5,packed,squeezed,crunched,squashed,zoo_lzw,distilled,crushed}
mkdir -p "$out"/unpack_{crunched_hashed,crunched_hashed_runs,crunched_fast_hash}
mkdir -p "$out"/unpack_{bzip2,lzma}
seq 1 3000 > seq.txt
(zip -q -9 d.zip seq.txt && { 7z a -tzip -mm=Deflate64 d64.zip seq.txt >/dev/null || true; } && arj a -m1 m1.arj seq.txt >/dev/null && arj a -m4 m4.arj seq.txt >/dev/null \
  && lha ao7q h7.lzh seq.txt >/dev/null 2>&1) || true
python3 -c "import zipfile
for name, m in (('bz.zip', zipfile.ZIP_BZIP2), ('lz.zip', zipfile.ZIP_LZMA)):
    zipfile.ZipFile(name, 'w', m).write('seq.txt')" || true
printf '\0\100\0\0a\220\50b\220\0\220\20' > "$out/unpack_packed/runs"
for f in d.zip d64.zip bz.zip lz.zip m1.arj m4.arj h7.lzh a.arc q.arc d.pak h.arc a.zoo "$corpora"/zip/sharpcompress/Zip.*.zip "$corpora"/lzh/larc333/*.lzs; do
    [ -f "$f" ] || continue
    kind=$(echo "${f##*.}" | tr A-Z a-z); [ "$kind" = lzs ] && kind=lzh; [ "$kind" = pak ] && kind=arc
    python3 "$tests/unpack/members.py" "$f" "$kind" | while IFS='|' read -r method size crc offset length name; do
        python3 - "$f" "$method" "$size" "$offset" "$length" "$out" <<'PY' || true
import sys
f, method, size, offset, length, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
kind, _, rest = method.partition(':')
if kind == 'zip':
    n, flags = (int(x) for x in rest.split(':'))
    target, param = {0: ('stored', 0), 1: ('shrink', 0), 6: ('implode', flags & 6), 8: ('deflate', 0),
                     9: ('deflate64', 0), 12: ('bzip2', 0), 14: ('lzma', 0)}.get(n, ('reduce', n - 2))
elif kind == 'arj':
    n = int(rest)
    target, param = ('stored', 0) if n == 0 else ('arj_fastest', 0) if n == 4 else ('lzh_static', 2)
elif kind == 'arc':
    target, param = {1: ('stored', 0), 2: ('stored', 0), 3: ('packed', 0), 4: ('squeezed', 0),
                     5: ('crunched_hashed', 0), 6: ('crunched_hashed_runs', 0), 7: ('crunched_fast_hash', 0),
                     8: ('crunched', 0), 9: ('squashed', 0), 10: ('crushed', 0), 11: ('distilled', 0)}.get(int(rest), (None, 0))
elif kind == 'zoo':
    target, param = {0: ('stored', 0), 1: ('zoo_lzw', 0), 2: ('lzh_static', 1)}.get(int(rest), (None, 0))
else:
    target, param = {'-lh0-': ('stored', 0), '-lz4-': ('stored', 0), '-lh1-': ('lzh_dynamic', 0),
                     '-lh4-': ('lzh_static', 0), '-lh5-': ('lzh_static', 1), '-lh6-': ('lzh_static', 3),
                     '-lh7-': ('lzh_static', 4), '-lzs-': ('lzs', 0), '-lz5-': ('lz5', 0)}.get(rest, (None, 0))
if target and size < (1 << 24):
    data = open(f, 'rb').read()[offset:offset + length]
    seed = bytes([param, size & 255, (size >> 8) & 255, size >> 16]) + data
    open('%s/unpack_%s/%s-%d' % (out, target, f.replace('/', '_')[-40:], offset), 'wb').write(seed)
PY
    done
done

printf 'C=t;D=i.img\n\nc: d:\n' > "$out/command_line/two-drives"
printf 'C=t\nc:*.txt\n-l -4 *.doc\n' > "$out/command_line/zorp-default"
printf 'c=t;e=i.img@@0\nX=CE\n-ll -s1:100 -d1-1-80: x:*\n' > "$out/command_line/alias"
printf 'C=i.img\n\n-q\\dir\\ -e -p -v c:one*\n' > "$out/command_line/location"
printf 'C=t\n\n-cecho * -g2 -m2 c:\n' > "$out/command_line/command"
