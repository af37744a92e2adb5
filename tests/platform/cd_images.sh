#!/usr/bin/env bash
# CD-ROM drives on images made by genisoimage and xorriso (ISO levels 1, 2
# and 3, Joliet, Rock Ridge with a tree deep enough to be relocated, hidden
# files, a file of several extents), as they are and converted to raw
# 2352-byte sectors of mode 1 and mode 2 form 1, and 1 MiB into a larger
# image (@@OFFSET): every listing is what isoinfo -l reports for the
# primary tree, every file reads back as it went in. Then the damage a CD
# drive must survive: truncated images, a descriptor set without its
# terminator, directories and files beyond the image's end, a loop.
source "$ZQ_TESTS/lib.sh"
export TZ=UTC
PROBE="$ZQ_BIN/test-tools/zq_probe"
tools() { python3 "$ZQ_TESTS/platform/cd_tools.py" "$@"; }

tree=$SCRATCH/tree
mkdir -p "$tree/SUB/DEEPER" "$tree/a_long_directory_name" "$tree/EMPTY"
printf 'readme\n' >"$tree/README.TXT"
printf 'no extension\n' >"$tree/noext"
printf 'a long name\n' >"$tree/a_very_long_filename.text"
printf 'lower\n' >"$tree/lower.c"
printf 'secret\n' >"$tree/SECRET.TXT"
head -c 70000 /dev/urandom >"$tree/SUB/DEEPER/RANDOM.BIN"
printf 'inside\n' >"$tree/a_long_directory_name/INSIDE.TXT"
deep=$tree/D1/D2/D3/D4/D5/D6/D7/D8/D9/D10
mkdir -p "$deep"
printf 'deep\n' >"$deep/DEEP.TXT"
touch -d '1999-12-31 23:59:58' "$tree/README.TXT"
touch -d '2038-01-19 03:14:08' "$tree/lower.c"

# check NAME DRIVE-ENTRY: the listing matches isoinfo -l's, every file reads.
check() {
  local name=$1 entry=$2 img=${2%%@@*}
  local want got
  want=$(isoinfo -l -i "${3:-$img}" | tools isoinfo)
  got=$(DOSDRIVES="E=$entry" timeout 60 "$PROBE" tree E | tools probe)
  expect_eq "$name: listing as isoinfo -l" "$want" "$got"
  expect_eq "$name: remote test" "err 0 dx 1000" "$(DOSDRIVES="E=$entry" "$PROBE" remote E)"
  expect_eq "$name: no parameter block" "none" "$(DOSDRIVES="E=$entry" "$PROBE" dpb E)"
  expect_contains "$name: absolute reads fail" "err 15" "$(DOSDRIVES="E=$entry" "$PROBE" read E 16 1 ext)"
  expect_eq "$name: a file" "readme" "$(DOSDRIVES="E=$entry" "$PROBE" cat 'E:\README.TXT' 2>/dev/null)"
  if DOSDRIVES="E=$entry" "$PROBE" cat 'E:\SUB\DEEPER\RANDOM.BIN' 2>/dev/null | cmp -s - "$tree/SUB/DEEPER/RANDOM.BIN"
  then pass; else fail "$name: RANDOM.BIN reads back"; fi
  expect_eq "$name: delete refused" "err 5" "$(DOSDRIVES="E=$entry" "$PROBE" delete 'E:\README.TXT')"
}

# Every image, then the same in raw sectors of both modes.
declare -A made
make_iso() { local name=$1; shift; "$@" -quiet -o "$SCRATCH/$name.iso" "$tree" 2>/dev/null; made[$name]=1; }
make_iso level1 genisoimage
make_iso level2 genisoimage -iso-level 2
make_iso level3 xorriso -as mkisofs -iso-level 3
make_iso joliet genisoimage -J
make_iso rockridge genisoimage -r
make_iso hidden genisoimage -J -r -hidden SECRET.TXT -hidden SUB
for name in level1 level2 level3 joliet rockridge hidden; do
  iso=$SCRATCH/$name.iso
  check "$name" "$iso"
  for mode in 1 2; do
    tools raw "$mode" "$iso" "$SCRATCH/$name.m$mode.bin"
    check "$name mode $mode" "$SCRATCH/$name.m$mode.bin" "$iso"
    rm -f "$SCRATCH/$name.m$mode.bin"
  done
done

# High Sierra: the level-1 image in the older layout lists as the original
# does (its dates were made in UTC, so the missing offset changes nothing),
# in 2048-byte and raw sectors.
tools highsierra "$SCRATCH/level1.iso" "$SCRATCH/hs.iso"
expect_eq "high sierra: no ISO 9660 descriptor left" 0 "$(grep -c CD001 "$SCRATCH/hs.iso")"
check "high sierra" "$SCRATCH/hs.iso" "$SCRATCH/level1.iso"
tools raw 1 "$SCRATCH/hs.iso" "$SCRATCH/hs.bin"
check "high sierra mode 1" "$SCRATCH/hs.bin" "$SCRATCH/level1.iso"
expect_contains "high sierra: dates as recorded, in any zone" 'E:\README.TXT 7 1999-12-31 23:59:58 01' \
  "$(TZ=Asia/Tokyo DOSDRIVES="E=$SCRATCH/hs.iso" "$PROBE" tree E)"

# What the tools made is what the test means to look at: names aliased,
# the deep directory relocated, hidden entries hidden.
list=$(DOSDRIVES="E=$SCRATCH/level3.iso" "$PROBE" tree E)
expect_contains "level 3: a long name aliased" 'E:\A_' "$list"
[[ $list == *'~1.TEX 12 '* ]] && pass || fail "level 3: the alias keeps the extension"
list=$(DOSDRIVES="E=$SCRATCH/rockridge.iso" "$PROBE" tree E)
expect_contains "rock ridge: deep tree relocated" 'E:\RR_MOVED\D8' "$list"
list=$(DOSDRIVES="E=$SCRATCH/hidden.iso" "$PROBE" tree E)
expect_contains "hidden file" 'E:\SECRET.TXT 7 ' "$list"
[[ $(grep -F 'E:\SECRET.TXT ' <<<"$list") == *' 03' ]] && pass || fail "hidden: attribute 03"
[[ $(grep -F 'E:\SUB ' <<<"$list") == *' 13' ]] && pass || fail "hidden directory: attribute 13"
list=$(DOSDRIVES="E=$SCRATCH/level1.iso" "$PROBE" tree E)
expect_contains "level 1: dot and version dropped" 'E:\NOEXT 13 ' "$list"
expect_contains "dates: as recorded" 'E:\README.TXT 7 1999-12-31 23:59:58 01' "$list"
expect_contains "dates: past 2038" 'E:\LOWER.C 6 2038-01-19 03:14:08 01' "$list"
expect_eq "subdirectory: . and .. first" $'. 11\n.. 11\nDEEPER 11' \
  "$(DOSDRIVES="E=$SCRATCH/level1.iso" "$PROBE" list 'E:\SUB\*.*' | awk '$1 != "end" { print substr($1, 2), $NF }')"

# Dates across time zones: an image made in Tokyo lists in local time
# wherever it is read.
touch -d '2001-02-03 03:00:00 UTC' "$tree/README.TXT"
TZ=Asia/Tokyo genisoimage -quiet -o "$SCRATCH/tokyo.iso" "$tree" 2>/dev/null
for zone in 'UTC|2001-02-03 03:00:00' 'Asia/Tokyo|2001-02-03 12:00:00' 'America/New_York|2001-02-02 22:00:00'; do
  got=$(TZ=${zone%%|*} DOSDRIVES="E=$SCRATCH/tokyo.iso" "$PROBE" list 'E:\README.TXT')
  expect_contains "made in Tokyo, read in ${zone%%|*}" "${zone#*|}" "$got"
done
expect_eq "made in Tokyo: as isoinfo -l in Tokyo" \
  "$(TZ=Asia/Tokyo isoinfo -l -i "$SCRATCH/tokyo.iso" | tools isoinfo)" \
  "$(TZ=Asia/Tokyo DOSDRIVES="E=$SCRATCH/tokyo.iso" "$PROBE" tree E | tools probe)"

# @@OFFSET: a CD image 1 MiB into a larger file.
{ head -c 1048576 /dev/urandom; cat "$SCRATCH/level2.iso"; head -c 5000 /dev/urandom; } >"$SCRATCH/offset.img"
check "at @@1048576" "$SCRATCH/offset.img@@1048576" "$SCRATCH/level2.iso"

# A file of several extents: a sparse file just over 4 GiB, when the disk
# has room for the image's few real blocks.
big=$SCRATCH/bigtree
mkdir -p "$big"
if truncate -s $((4 * 1024 * 1024 * 1024 + 100)) "$big/HUGE.DAT" 2>/dev/null &&
   printf 'ACROSS-THE-SEAM!' | dd of="$big/HUGE.DAT" bs=1 seek=$((0xFFFFF7F8)) conv=notrunc 2>/dev/null &&
   printf 'after\n' >"$big/NEXT.TXT" &&
   xorriso -as mkisofs -quiet -iso-level 3 -o - "$big" 2>/dev/null | cp --sparse=always /dev/stdin "$SCRATCH/big.iso"
then
  check_big() {
    expect_eq "multi-extent $1: listing as isoinfo -l" "$(isoinfo -l -i "$SCRATCH/big.iso" | tools isoinfo)" \
      "$(DOSDRIVES="E=$2" "$PROBE" tree E | tools probe)"
    expect_contains "multi-extent $1: one file held to 4294967295" 'E:\HUGE.DAT 4294967295 ' \
      "$(DOSDRIVES="E=$2" "$PROBE" tree E)"
    expect_eq "multi-extent $1: a read across the extents" 'ACROSS-THE-SEAM!' \
      "$(DOSDRIVES="E=$2" "$PROBE" seekread 'E:\HUGE.DAT' $((0xFFFFF7F8)) 16 2>/dev/null)"
  }
  [[ $(isoinfo -l -i "$SCRATCH/big.iso" | grep -c 'HUGE.DAT') -ge 2 ]] && pass || fail "xorriso made one extent"
  check_big iso "$SCRATCH/big.iso"
  rm -f "$SCRATCH/big.iso"
fi
rm -rf "$big"

# ---- Damage ------------------------------------------------------------------

# survive NAME DRIVE-ENTRY: the tree and every file read end in bounded time without
# a crash; the image is unchanged.
survive() {
  local name=$1 entry=$2 img=${2%%@@*}
  local before; before=$(sha256sum <"$img")
  DOSDRIVES="E=$entry" timeout 60 "$PROBE" tree E >"$SCRATCH/tree.out" 2>"$SCRATCH/tree.err"
  local rc=$?
  (( rc == 0 )) && pass || fail "$name: tree ended with $rc"
  grep -q 'Sanitizer\|runtime error' "$SCRATCH/tree.err" && fail "$name: sanitizer report"
  local path bad=0
  while read -r path _; do
    DOSDRIVES="E=$entry" timeout 60 "$PROBE" cat "$path" >/dev/null 2>"$SCRATCH/cat.err"
    rc=$?
    (( rc >= 124 )) && bad=$rc
    grep -q 'Sanitizer\|runtime error' "$SCRATCH/cat.err" && bad=1
  done < <(awk '$5 !~ /1.$/' "$SCRATCH/tree.out")
  (( bad == 0 )) && pass || fail "$name: a file read ended with $bad"
  expect_eq "$name: image unchanged" "$before" "$(sha256sum <"$img")"
}

# extent NAME: the first block isoinfo -l gives for a name in level1.iso.
extent() { isoinfo -l -i "$SCRATCH/level1.iso" | sed -n "s/.*\[ *\([0-9]*\) [0-9A-F][0-9A-F]\]  $1 \$/\1/p" | head -1; }
iso=$SCRATCH/level1.iso
size=$(stat -c %s "$iso")
for cut in 0 2048 32768 34816 36864 40000 $((size / 2)) $((size - 2048)); do
  head -c "$cut" "$iso" >"$SCRATCH/cut.iso"
  survive "cut at $cut" "$SCRATCH/cut.iso"
done
# Cut before the root directory: the drive cannot be read.
root_lba=$(extent '\.')
head -c $((root_lba * 2048)) "$iso" >"$SCRATCH/cut.iso"
expect_eq "cut before the root: not ready" "err 21 dx 0000" "$(DOSDRIVES="E=$SCRATCH/cut.iso" "$PROBE" remote E 2>/dev/null)"
DOSDRIVES="E=$SCRATCH/cut.iso" run_capture "$ZORP" 'E:*'
expect_contains "cut before the root: named at start-up" "E=$SCRATCH/cut.iso: the CD image ends before its root directory" "$err"
# Cut inside RANDOM.BIN's data: the read fails instead of coming back short.
start=$(extent 'RANDOM.BIN;1')
head -c $((start * 2048 + 30000)) "$iso" >"$SCRATCH/cut.iso"
DOSDRIVES="E=$SCRATCH/cut.iso" "$PROBE" cat 'E:\SUB\DEEPER\RANDOM.BIN' >/dev/null 2>"$SCRATCH/cut.err"
expect_contains "cut file: read fault" "read 30" "$(cat "$SCRATCH/cut.err")"

# No terminator: sector 17 (the terminator of a plain image) overwritten.
cp "$iso" "$SCRATCH/noterm.iso"
dd if=/dev/zero of="$SCRATCH/noterm.iso" bs=2048 seek=17 count=1 conv=notrunc 2>/dev/null
expect_eq "sector 17 was the terminator" ff "$(od -An -tx1 -j $((17 * 2048)) -N1 "$iso" | tr -d ' ')"
survive "no terminator" "$SCRATCH/noterm.iso"
expect_eq "no terminator: not ready" "err 21 dx 0000" "$(DOSDRIVES="E=$SCRATCH/noterm.iso" "$PROBE" remote E 2>/dev/null)"
DOSDRIVES="E=$SCRATCH/noterm.iso" run_capture "$ZORP" 'E:*'
expect_contains "no terminator: named at start-up" "the CD image's volume descriptor set has no terminator" "$err"
expect_contains "no terminator: the drive cannot be read" "Error reading disk E!" "$err"

# A FAT floppy whose free space at byte 32768 happens to hold a volume
# descriptor (and nothing else of a CD) is still read as the FAT floppy.
mkfs.fat -C "$SCRATCH/looks.img" 1440 >/dev/null
printf 'floppy\n' >"$SCRATCH/F.TXT"
MTOOLS_SKIP_CHECK=1 mcopy -i "$SCRATCH/looks.img" "$SCRATCH/F.TXT" ::/
printf '\001CD001\001' | dd of="$SCRATCH/looks.img" bs=1 seek=32768 conv=notrunc 2>/dev/null
expect_eq "a FAT image that looks like a CD: read as FAT" "err 0 dx 0000" "$(DOSDRIVES="A=$SCRATCH/looks.img" "$PROBE" remote A)"
expect_eq "a FAT image that looks like a CD: its file" "floppy" "$(DOSDRIVES="A=$SCRATCH/looks.img" "$PROBE" cat 'A:\F.TXT' 2>/dev/null)"

# Directories and files beyond the image's end, and a loop back to the root.
cp "$iso" "$SCRATCH/bad.iso"
tools setextent "$SCRATCH/bad.iso" SUB 4000000
tools setextent "$SCRATCH/bad.iso" 'README.TXT;1' 4000000
tools setextent "$SCRATCH/bad.iso" D1 "$root_lba"
survive "extents beyond the end, a loop" "$SCRATCH/bad.iso"
expect_eq "beyond the end: empty directory" $'.\n..' \
  "$(DOSDRIVES="E=$SCRATCH/bad.iso" "$PROBE" list 'E:\SUB\*.*' | awk '$1 != "end" { print substr($1, 2) }')"
# A directory whose record points back at the root loops back, as a FAT
# directory whose entry names a directory above it does.
expect_eq "loop: loops back" "end 31" "$(DOSDRIVES="E=$SCRATCH/bad.iso" "$PROBE" list 'E:\D1\*.*')"
DOSDRIVES="E=$SCRATCH/bad.iso" run_capture "$ZORP" 'E:*'
expect_contains "loop: zorp says so" 'Directory loops back, not walked: "E:\D1"' "$err"
DOSDRIVES="E=$SCRATCH/bad.iso" "$PROBE" cat 'E:\README.TXT' >/dev/null 2>"$SCRATCH/far.err"
expect_contains "file beyond the end: read fault" "read 30" "$(cat "$SCRATCH/far.err")"
# Every other directory still lists as isoinfo -l lists it.
expect_contains "damage: the rest listed" 'E:\A_LONG_D\INSIDE.TXT' "$(DOSDRIVES="E=$SCRATCH/bad.iso" "$PROBE" tree E)"
finish
