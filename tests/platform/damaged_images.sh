#!/usr/bin/env bash
# Damaged and odd images: truncated images and images with garbage in their
# FAT or root directory. Listing every directory and reading every file must
# end without a crash or a hang and leave every image exactly as it was.
source "$ZQ_TESTS/lib.sh"
source "$ZQ_TESTS/platform/fat_lib.sh"
source "$ZQ_TESTS/platform/damaged_lib.sh"
export TZ=UTC

# Truncated images: everything past the cut is unreadable.
full=$SCRATCH/full.img
mkfs.fat -C "$full" 1440 >/dev/null
mmd -i "$full" ::A ::A/B
head -c 300000 /dev/zero | tr '\0' 'z' >"$SCRATCH/z"
mcopy -i "$full" "$SCRATCH/z" ::A/B/Z.BIN
mcopy -i "$full" "$SCRATCH/z" ::TOP.BIN
for size in 0 100 512 1024 5000 10000 16896 20000 100000 400000; do
  head -c "$size" "$full" >"$SCRATCH/cut.img"
  survive "cut at $size" "A=$SCRATCH/cut.img"
done
# Cut in the middle of TOP.BIN: the read fails instead of returning short.
head -c 200000 "$full" >"$SCRATCH/cut.img"
DOSDRIVES=A=$SCRATCH/cut.img "$PROBE" cat 'A:\TOP.BIN' >/dev/null 2>"$SCRATCH/cut.err"
expect_contains "cut file: read fault" "read 30" "$(cat "$SCRATCH/cut.err")"

# Garbage (bytes of an archive) over the FATs, then over the root.
garbage=$SCRATCH/garbage.zip
seq 1 5000 | zip -q -X "$garbage" -
cp "$full" "$SCRATCH/g1.img"
dd if="$garbage" of="$SCRATCH/g1.img" bs=512 seek=1 count=18 conv=notrunc 2>/dev/null
survive "garbage FAT" "A=$SCRATCH/g1.img"
cp "$full" "$SCRATCH/g2.img"
dd if="$garbage" of="$SCRATCH/g2.img" bs=512 seek=19 count=14 conv=notrunc 2>/dev/null
survive "garbage root" "A=$SCRATCH/g2.img"
cp "$full" "$SCRATCH/g3.img"
dd if=/dev/zero bs=1 count=1 2>/dev/null | tr '\0' '\377' |
  dd of="$SCRATCH/g3.img" bs=1 seek=13 conv=notrunc 2>/dev/null   # 255 sectors per cluster
expect_eq "odd cluster size: not ready" "err 21 dx 0000" "$(DOSDRIVES=A=$SCRATCH/g3.img "$PROBE" remote A)"

finish
