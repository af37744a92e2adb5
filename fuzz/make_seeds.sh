#!/bin/bash
# Makes the seed inputs of every fuzz target in $1/<target>/: small images,
# archives, description and duplicate-info files made by the real tools, and
# the damaged images and archives of ../shared/corpora.
set -e
out=$1
corpora=${ZQ_CORPORA:-$(cd "$(dirname "$0")/../.." && pwd)/shared/corpora}
zorp=${2:-}
mkdir -p "$out"/{image,cd,archive,descriptions,dupinfo,pattern,command_line}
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
mkfs.fat -C f12.img 160 >/dev/null && fill f12.img && cp f12.img "$out/image/fat12.img"
mkfs.fat -C f12s.img 64 -s 1 -r 16 >/dev/null && fill f12s.img && cp f12s.img "$out/image/fat12-small.img"
mkfs.fat -F 16 -s 1 -C f16.img 2100 >/dev/null && fill f16.img && head -c 200000 f16.img > "$out/image/fat16-cut.img"
mkfs.fat -F 32 -s 1 -f 1 -C f32.img 34000 >/dev/null && fill f32.img && head -c 600000 f32.img > "$out/image/fat32-cut.img"
# A partitioned image: an MBR whose first entry holds the FAT-12 image.
python3 - <<'PY'
import struct
fs = open('f12.img', 'rb').read()
mbr = bytearray(512)
mbr[446:462] = struct.pack('<B3sB3sII', 0x80, b'\0\0\0', 0x01, b'\0\0\0', 1, len(fs) // 512)
mbr[510:512] = b'\x55\xaa'
open('mbr.img', 'wb').write(bytes(mbr) + fs)
PY
cp mbr.img "$out/image/mbr.img"
for f in "$corpora"/fat/dosfstools/*.xxd; do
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

for f in a.zip a.arj a.lzh outer.zip; do [ -f $f ] && cp $f "$out/archive/"; done
find "$corpora"/zip "$corpora"/arj "$corpora"/lzh -type f -size -256k \
    ! -name '*.txt' ! -name '*.md' ! -name README | while read -r f; do
    cp "$f" "$out/archive/$(echo "${f#$corpora/}" | tr / _)"
done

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

printf 'C=t;D=i.img\n\nc: d:\n' > "$out/command_line/two-drives"
printf 'C=t\nc:*.txt\n-l -4 *.doc\n' > "$out/command_line/zorp-default"
printf 'c=t;e=i.img@@0\nX=CE\n-ll -s1:100 -d1-1-80: x:*\n' > "$out/command_line/alias"
printf 'C=i.img\n\n-q\\dir\\ -e -p -v c:one*\n' > "$out/command_line/location"
printf 'C=t\n\n-cecho * -g2 -m2 c:\n' > "$out/command_line/command"
