#!/usr/bin/env bash
# Image drives made by mkfs.fat and filled by mtools (FAT-12 floppy, FAT-16
# superfloppy, FAT-16 above 32 MB, FAT-32, a file system at a byte offset):
# what find-first returns must be what mdir lists (names, sizes, dates,
# times, directory order), file contents must be the files copied in, and
# the drive parameter block, remote test and absolute reads must follow the
# geometry. Nothing may be written to any image.
source "$ZQ_TESTS/lib.sh"
source "$ZQ_TESTS/platform/fat_lib.sh"
export TZ=UTC

# check_drive NAME DOSDRIVES MTOOLS_SPEC
check_drive() {
  local name=$1 table=$2 image_at=$3 img=${3%@@*}
  local before; before=$(sha256sum "$img")
  expect_eq "$name: tree as mdir lists it" "$(mdir_tree "$image_at")" "$(DOSDRIVES=$table probe_tree A)"
  # File contents through open/read, against what mtools copies out.
  local f
  for f in 'HELLO.TXT' 'DOS\BIN\BIG.BIN' 'GAMES\ALONGN~1.TEX' 'DOS\EMPTY2' 'dos\bin\deep\last.c'; do
    local m=${f//\\//}
    mcopy -n -i "$image_at" "::$m" "$SCRATCH/want" 2>/dev/null
    DOSDRIVES=$table "$PROBE" cat "A:\\$f" >"$SCRATCH/got" 2>"$SCRATCH/cat.err"
    if cmp -s "$SCRATCH/want" "$SCRATCH/got"; then pass; else fail "$name: contents of $f"; fi
  done
  # "." and ".." in subdirectories, not in the root; volume labels never.
  run_capture env DOSDRIVES="$table" "$PROBE" list 'A:\DOS\*.*'
  expect_eq "$name: dot entries first" $'\\. 0\n\\.. 0' "$(printf '%s' "$out" | head -2 | cut -d' ' -f1,2)"
  run_capture env DOSDRIVES="$table" "$PROBE" list 'A:\*.*'
  if [[ "$out" != *'\. '* && "$out" != *TESTVOL* ]]; then pass; else fail "$name: root has no dots or label"; fi
  # Attribute filtering: without 02h/04h the hidden system file is not returned.
  local plain; plain=$(DOSDRIVES=$table "$PROBE" list 'A:\HIDDEN.SYS')
  expect_contains "$name: hidden file with 17h" 'HIDDEN.SYS 6 ' "$plain"
  # Seconds, which mdir does not show: 13:45:31 is held as 13:45:30.
  expect_contains "$name: seconds" 'HELLO.TXT 6 1999-05-17 13:45:30 20' "$(DOSDRIVES=$table "$PROBE" list 'A:\HELLO.TXT')"
  expect_eq "$name: sha256 unchanged" "$before" "$(sha256sum "$img")"
}

# dpb_of DOSDRIVES: the fields the walk takes from the block.
dpb_of() { DOSDRIVES=$1 "$PROBE" dpb A; }

# --- FAT-12 floppy -----------------------------------------------------------
img=$SCRATCH/floppy.img
mkfs.fat -C -n TESTVOL "$img" 1440 >/dev/null
fill "$img"
check_drive floppy "A=$img" "$img"
expect_eq "floppy: DPB" \
  "drive=0 bps=512 mask=0 shift=0 reserved=1 fats=2 root=224 data=33 highest=2848 fatsize=9 rootsector=19 media=F0" \
  "$(dpb_of "A=$img")"
expect_eq "floppy: remote test" "err 0 dx 0000" "$(DOSDRIVES=A=$img "$PROBE" remote A)"
# Absolute reads: sector 0 is the boot sector; the last sector reads; one
# past the end fails and leaves the buffer (CC bytes) as it was.
want=$(dd if="$img" bs=512 skip=19 count=2 2>/dev/null | xxd -p | tr -d '\n')
expect_eq "floppy: short read of the root" "err 0 $want" "$(DOSDRIVES=A=$img "$PROBE" read A 19 2 short | tr '\n' ' ' | sed 's/ $//')"
expect_eq "floppy: read past the end" "err 30 cccccccccccccccccccccccccccccccc" \
  "$(DOSDRIVES=A=$img "$PROBE" read A 2879 2 ext | tr '\n' ' ' | sed 's/ $//')"
run_capture env DOSDRIVES="A=$img" "$PROBE" read A 2879 1 short
expect_eq "floppy: last sector reads" "err 0" "$(printf '%s' "$out" | head -1)"

# --- FAT-16 superfloppy -----------------------------------------------------
img=$SCRATCH/super16.img
mkfs.fat -F 16 -C -n TESTVOL "$img" 16384 >/dev/null
fill "$img"
check_drive super16 "A=$img" "$img"
expect_contains "super16: DPB present" "fats=2 root=512" "$(dpb_of "A=$img")"

# --- FAT-16 above 32 MB: short reads refused, extended reads work ----------
img=$SCRATCH/big16.img
mkfs.fat -F 16 -C -n TESTVOL "$img" 65536 >/dev/null
fill "$img"
check_drive big16 "A=$img" "$img"
expect_eq "big16: short read refused" "err 30" "$(DOSDRIVES=A=$img "$PROBE" read A 0 1 short | head -1)"
want=$(dd if="$img" bs=512 skip=70000 count=1 2>/dev/null | xxd -p | tr -d '\n')
expect_eq "big16: extended read" "err 0 $want" "$(DOSDRIVES=A=$img "$PROBE" read A 70000 1 ext | tr '\n' ' ' | sed 's/ $//')"
dpb=$(dpb_of "A=$img")
expect_contains "big16: DPB present" "bps=512" "$dpb"
highest=$(sed 's/.*highest=\([0-9]*\).*/\1/' <<<"$dpb"); shift_=$(sed 's/.*shift=\([0-9]*\).*/\1/' <<<"$dpb")
if (( (highest << shift_) > 65535 )); then pass; else fail "big16: geometry needs extended reads"; fi

# --- FAT-32: no DPB, read through the reader ---------------------------------
img=$SCRATCH/fat32.img
mkfs.fat -F 32 -s 1 -C -n TESTVOL "$img" 40000 >/dev/null
fill "$img"
check_drive fat32 "A=$img" "$img"
expect_eq "fat32: no DPB" "none" "$(dpb_of "A=$img")"
expect_eq "fat32: remote test" "err 0 dx 0000" "$(DOSDRIVES=A=$img "$PROBE" remote A)"

# --- Values that do not fit the DPB's words: no block, read by find-first --
img=$SCRATCH/reserved.img
mkfs.fat -F 16 -R 65500 -C -n TESTVOL "$img" 65536 >/dev/null
fill "$img"
check_drive reserved "A=$img" "$img"
expect_eq "reserved: no DPB" "none" "$(dpb_of "A=$img")"

# --- A file system at a byte offset (@@OFFSET) --------------------------------
img=$SCRATCH/offset.img
mkfs.fat -C -n TESTVOL "$SCRATCH/part.img" 1440 >/dev/null
{ head -c 65536 /dev/zero; cat "$SCRATCH/part.img"; } >"$img"
fill "$img@@65536"
check_drive offset "A=$img@@65536" "$img@@65536"
expect_eq "offset: without @@ nothing is found" "err 21 dx 0000" "$(DOSDRIVES=A=$img "$PROBE" remote A)"

# --- Drives that cannot be read ------------------------------------------------
head -c 100000 /dev/zero >"$SCRATCH/zeros.img"
expect_eq "missing image: not ready" "err 21 dx 0000" "$(DOSDRIVES="A=$SCRATCH/nope.img" "$PROBE" remote A)"
expect_eq "zeros: not ready" "err 21 dx 0000" "$(DOSDRIVES="A=$SCRATCH/zeros.img" "$PROBE" remote A)"
expect_eq "zeros: no DPB" "none" "$(dpb_of "A=$SCRATCH/zeros.img")"
expect_eq "letter not in table" "err 15 dx 0000" "$(DOSDRIVES="A=$SCRATCH/zeros.img" "$PROBE" remote B)"

finish
