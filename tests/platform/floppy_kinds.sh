#!/usr/bin/env bash
# Floppy image kinds: floppies made by mkfs.fat and filled by mtools,
# converted by dsktrans to ImageDisk, Teledisk (with a comment block, and
# compressed as Teledisk's "advanced" mode compresses) and CopyQM, are
# drives that list as mdir lists the raw image, read their files back as
# mtools copies them out, refuse a delete with write-protect and are never
# written. An ImageDisk file that uses every kind of sector record reads
# each sector as the raw image holds it, and its missing and unreadable
# sectors as read faults. Damaged headers of each kind make only their
# drive unreadable, named with the reason; -i finds each kind in a folder.
source "$ZQ_TESTS/lib.sh"
source "$ZQ_TESTS/platform/fat_lib.sh"
export TZ=UTC
tools() { python3 "$ZQ_TESTS/platform/floppy_tools.py" "$@"; }
# dsktrans writes its progress to the terminal; only its result counts.
convert() { dsktrans -itype raw -otype "$1" "${@:4}" "$2" "$3" >/dev/null 2>&1 </dev/null; }
cd "$SCRATCH"

# check_kind NAME IMAGE RAW: IMAGE lists and reads as RAW, and is read-only.
check_kind() {
  local name=$1 image=$2 raw=$3
  local before; before=$(sha256sum "$image")
  expect_eq "$name: tree as mdir lists the raw image" "$(mdir_tree "$raw")" "$(DOSDRIVES="A=$image" probe_tree A)"
  local f
  for f in 'HELLO.TXT' 'DOS\BIN\BIG.BIN' 'GAMES\ALONGN~1.TEX'; do
    mcopy -n -i "$raw" "::${f//\\//}" want 2>/dev/null
    DOSDRIVES="A=$image" "$PROBE" cat "A:\\$f" >got 2>/dev/null
    if cmp -s want got; then pass; else fail "$name: contents of $f"; fi
  done
  expect_eq "$name: zorp lists it as the raw image" "$(DOSDRIVES="A=$raw" "$ZORP" 'A:*' 2>&1)" \
    "$(DOSDRIVES="A=$image" "$ZORP" 'A:*' 2>&1)"
  expect_eq "$name: delete refused as write-protected" "err 19" "$(DOSDRIVES="A=$image" "$PROBE" delete 'A:\HELLO.TXT')"
  expect_eq "$name: unchanged" "$before" "$(sha256sum "$image")"
}

# --- dsktrans's conversions of a 1.44 MB and a 360 KB floppy ----------------
mkfs.fat -C -n FLOPPY f144.img 1440 >/dev/null
fill f144.img
mkfs.fat -C -n SMALL f360.img 360 >/dev/null
fill f360.img
for raw in f144 f360; do
  convert imd $raw.img $raw.imd
  convert tele $raw.img $raw.td0
  convert tele $raw.img $raw.comment.td0 -comment 'made for the test'
  convert copyqm $raw.img $raw.cqm
  tools td0pack $raw.td0 $raw.packed.td0
  [[ $(head -c 2 $raw.packed.td0) == td ]] && pass || fail "$raw: packed Teledisk signature"
  for kind in imd td0 comment.td0 packed.td0 cqm; do
    check_kind "$raw.$kind" "$raw.$kind" $raw.img
  done
done

# --- Every sector record kind of ImageDisk -----------------------------------
tools imd f144.img records.imd 18 2 >faults
check_kind "records.imd" records.imd f144.img
# Sectors of the last cylinder, head 0 (2844-2861), one at a time; the first
# three cylinders whole (deleted-data marks, a size table and maps, as the
# raw image has them).
for s in $(seq 2844 2861) "0 108"; do
  set -- $s
  want=$(DOSDRIVES=A=f144.img "$PROBE" read A "$1" "${2:-1}" ext | tr -d '\n')
  if grep -qx "$1" faults; then want='err 30cccccccccccccccccccccccccccccccc'; fi
  expect_eq "records.imd: sector $1" "$want" "$(DOSDRIVES=A=records.imd "$PROBE" read A "$1" "${2:-1}" ext | tr -d '\n')"
done
expect_eq "records.imd: a read across a missing sector fails whole" 'err 30cccccccccccccccccccccccccccccccc' \
  "$(DOSDRIVES=A=records.imd "$PROBE" read A 2843 3 ext | tr -d '\n')"

# --- Damaged headers -----------------------------------------------------------
# patch FILE OFFSET HEX...: bytes written over FILE at OFFSET.
patch() {
  local file=$1 at=$2; shift 2
  printf "$(printf '\\x%s' "$@")" | dd of="$file" bs=1 seek="$at" conv=notrunc status=none
}
# with_crc FILE: the Teledisk header's CRC made to match its bytes again.
with_crc() {
  python3 -c '
import sys, struct
sys.path.insert(0, sys.argv[2])
from floppy_tools import crc16
d = bytearray(open(sys.argv[1], "rb").read())
d[10:12] = struct.pack("<H", crc16(d[:10]))
open(sys.argv[1], "wb").write(d)' "$1" "$ZQ_TESTS/platform"
}
# with_sum FILE: the CopyQM header's check byte made to match again.
with_sum() {
  python3 -c '
import sys
d = bytearray(open(sys.argv[1], "rb").read())
d[0x84] = (-sum(d[:0x84])) & 0xFF
open(sys.argv[1], "wb").write(d)' "$1"
}
damaged() { cp "$1" "$2"; }

# records.imd: its first track starts at 42 (mode, cylinder, head, count, size).
damaged records.imd bad-mode.imd; patch bad-mode.imd 42 09
damaged records.imd bad-head.imd; patch bad-head.imd 44 07
damaged records.imd bad-size.imd; patch bad-size.imd 46 09
damaged records.imd bad-record.imd; patch bad-record.imd 65 0c
head -c 300 records.imd >cut.imd
printf 'IMD 1.18: no end to this comment' >no-end.imd
# 255 cylinders of 255 compressed sectors of 8 KB: half a gigabyte that no
# file system is found on, without holding any of it.
python3 -c '
import sys
out = bytearray(b"IMD 1.18: huge\x1a")
for c in range(255):
    out += bytes([5, c, 0, 255, 6]) + bytes(range(1, 256)) + b"\x02\x00" * 255
open("huge.imd", "wb").write(out)'
damaged f144.td0 bad-crc.td0; patch bad-crc.td0 9 03
damaged f144.td0 bad-head.td0; patch bad-head.td0 14 05
damaged f144.packed.td0 old.td0; patch old.td0 4 10; with_crc old.td0
head -c 300 f144.td0 >cut.td0
damaged f144.cqm bad-sum.cqm; patch bad-sum.cqm 32 41
damaged f144.cqm bad-sector.cqm; patch bad-sector.cqm 3 00 03; with_sum bad-sector.cqm
damaged f144.cqm bad-heads.cqm; patch bad-heads.cqm 18 09 00; with_sum bad-heads.cqm
head -c 140 f144.cqm >cut.cqm

# file | the reason on its start-up line
cases=(
  "bad-mode.imd|ImageDisk image: track 0 has an unknown mode"
  "bad-head.imd|ImageDisk image: track 0 has a head past 1"
  "bad-size.imd|ImageDisk image: track 0 has an unknown sector size"
  "bad-record.imd|ImageDisk image: track 0 has an unknown sector record"
  "cut.imd|ImageDisk image: track 0 is cut short"
  "no-end.imd|ImageDisk image: the comment has no end mark"
  "huge.imd|no file system found"
  "bad-crc.td0|Teledisk image: the header's CRC does not match"
  "bad-head.td0|Teledisk image: track 0 has a head past 1"
  "old.td0|Teledisk image: its compression (of Teledisk before 2.0) is not read"
  "cut.td0|Teledisk image: track 0 is cut short"
  "bad-sum.cqm|CopyQM image: the header's check byte does not match"
  "bad-sector.cqm|CopyQM image: the sector size is not one a disk has"
  "bad-heads.cqm|CopyQM image: the geometry is not one a floppy disk has"
  "cut.cqm|CopyQM image: the data is cut short"
)
for c in "${cases[@]}"; do
  file=${c%%|*} reason=${c#*|}
  run_capture env DOSDRIVES="A=$file;C=f144.img" timeout 20 "$ZORP" -pp 'AC:HELLO.TXT'
  expect_contains "$file: start-up line" "A=$file: $reason"$'\r\n' "$err"
  expect_eq "$file: the other drive is searched" $'C:\\HELLO.TXT\r\n' "$out"
done

# --- Each kind inside a folder, with -i ----------------------------------------
mkdir folder
cp f144.img folder/RAW.IMG
for kind in imd td0 cqm; do cp f144.$kind folder/DISK.${kind^^}; done
cp f144.packed.td0 folder/PACKED.TD0
cp bad-head.imd folder/BROKEN.IMD
run_capture env DOSDRIVES=C=folder "$ZORP" -i -pp 'C:*'
want=$(printf '%s' "$out" | tr -d '\r' | sed -n 's/^C:\\RAW\.IMG@//p')
[[ -n $want ]] && pass || fail "-i: the raw image is entered"
for name in DISK.IMD DISK.TD0 DISK.CQM PACKED.TD0; do
  expect_eq "-i: $name lists as the raw image" "$want" "$(printf '%s' "$out" | tr -d '\r' | sed -n "s/^C:\\\\${name//./\\.}@//p")"
done
expect_contains "-i: a damaged image is named with its reason" \
  "Can't look inside \"C:\\BROKEN.IMD\": ImageDisk image: track 0 has a head past 1" "$err"

# --- ImageDisk images walked ahead of a walk that enters them -------------------
# With helper threads the images of a folder are walked ahead (read in
# pieces, or on two cores viewed in place) and the opener reads only the
# tracks it needs; on one core each is walked by its opener. Both list alike, and as the raw images: regular images, one with
# every sector record kind, a damaged one, one cut short past its first
# track, and a raw image named .IMD (walked ahead as nothing, opened raw).
mkdir ahead
for n in 1 2 3 4 5 6; do cp f144.imd ahead/DISK$n.IMD; done
cp f360.imd ahead/SMALL.IMD
cp records.imd ahead/RECORDS.IMD
cp bad-record.imd ahead/BROKEN.IMD
head -c 60000 f144.imd >ahead/CUT.IMD
cp f144.img ahead/NOTIMD.IMD
cp f360.img ahead/SMALL.IMG
before=$(sha256sum ahead/*)
run_capture env DOSDRIVES=C=ahead "$ZORP" -i -pp 'C:*'
many_out=$out many_err=$err
run_capture env DOSDRIVES=C=ahead taskset -c 0 "$ZORP" -i -pp 'C:*'
expect_eq "ahead: listed alike walked ahead and by the opener" "$out" "$many_out"
expect_eq "ahead: the same messages walked ahead and by the opener" "$err" "$many_err"
# On two cores the one helper views each image in place rather than reading it.
if [[ $(nproc) -ge 2 ]]; then
  run_capture env DOSDRIVES=C=ahead taskset -c 0,1 "$ZORP" -i -pp 'C:*'
  expect_eq "ahead: listed alike walked ahead in place" "$out" "$many_out"
  expect_eq "ahead: the same messages walked ahead in place" "$err" "$many_err"
fi
listed() { printf '%s' "$many_out" | tr -d '\r' | sed -n "s/^C:\\\\${1//./\\.}@//p"; }
for name in DISK1.IMD DISK6.IMD RECORDS.IMD NOTIMD.IMD; do
  expect_eq "ahead: $name lists as the raw image" "$want" "$(listed $name)"
done
expect_eq "ahead: SMALL.IMD lists as the raw image" "$(listed SMALL.IMG)" "$(listed SMALL.IMD)"
[[ -n $(listed SMALL.IMG) ]] && pass || fail "ahead: the small raw image is entered"
expect_contains "ahead: a damaged image is named with its reason" \
  "Can't look inside \"C:\\BROKEN.IMD\": ImageDisk image: track 0 has an unknown sector record" "$many_err"
expect_contains "ahead: an image cut short is named with its reason" \
  "Can't look inside \"C:\\CUT.IMD\": ImageDisk image: track 8 is cut short" "$many_err"
expect_eq "ahead: nothing written" "$before" "$(sha256sum ahead/*)"

finish
