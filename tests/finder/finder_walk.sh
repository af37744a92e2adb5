# The walks: ascending cluster order with continuation sweeps and their
# -vv trace, breadth first with find-first, -31 and -32, -n; and damaged
# drives: loops and chains past the end, invalid and garbage directories,
# truncated images, absurd geometry, partitions beyond the image. Nothing
# is ever written to an image.
source "$ZQ_TESTS/lib.sh"
source "$ZQ_TESTS/finder/finder_lib.sh"

# A floppy whose directories' first clusters are not in directory order:
# Q (3 clusters) and R (one full cluster) come first in the root, the long
# named directory after them has cluster 2, freed by a deleted file.
img=$SCRATCH/order.img
mkfs.fat -C -F 12 "$img" 1440 >/dev/null
printf 'x' >"$SCRATCH/f"
mcopy -i "$img" "$SCRATCH/f" ::/F1
mmd -i "$img" ::/Q ::/R
mdel -i "$img" ::/F1
mmd -i "$img" "::/Some long dir" "::/Some long dir/INNER"
for i in $(seq 1 40); do mcopy -i "$img" "$SCRATCH/f" "::/Q/F$i"; done
for i in $(seq 1 14); do mcopy -i "$img" "$SCRATCH/f" "::/R/G$i"; done
mmd -i "$img" ::/Q/SUBQ
mcopy -i "$img" "$SCRATCH/f" "::/Some long dir/INNER/DEEP.TXT"
expect_eq "fixture clusters" "2 3 4" \
  "$(first_cluster "$img" "/Some long dir") $(first_cluster "$img" /Q) $(first_cluster "$img" /R)"
sum_before=$(md5sum <"$img")

DOSDRIVES="A=$img" run_capture "$ZORP" -vv a:NOTHING
printf -v want '\tdir: %s\r\n' SOMELO~1 Q R INNER 'R {+}' 'Q {+}' 'Q {+}' SUBQ
expect_eq "FAT walk: lowest cluster first, then sweeps" "$want" "$err"
expect_eq "-vv names the drive" "$(crlf 'ZORP 1.0 - finds files on DOS drives, in archives and in descriptions
A:')" "$(printf '%s' "$out" | head -2)"

want='A:\Q
A:\R
A:\SOMELO~1
A:\Q\SUBQ
A:\SOMELO~1\INNER'
DOSDRIVES="A=$img" run_capture "$ZORP" -32 "a:*"
expect_eq "-32: directories in breadth-first order" "$want" "$(printf '%s' "$out" | dir_lines)"
DOSDRIVES="A=$img" run_capture "$ZORP" -32 -v a:NOTHING
expect_contains "-32 forces find-first" "A: appears to be NET, SUBST, etc." "$out"
DOSDRIVES="A=$img" run_capture "$ZORP" -31 -v a:NOTHING
expect_eq "-31 on an image: the FAT walk" "" "$(printf '%s' "$out" | grep NET)"

# -v: the drive's name on standard output, no directory lines; -vvv walks
# with find-first without tracing, -vvvv traces as -v does.
DOSDRIVES="A=$img" run_capture "$ZORP" -v a:NOTHING
expect_contains "-v: the drive" $'descriptions\r\nA:\r\nScanned' "$out"
expect_eq "-v: no directory lines" "" "$err"
DOSDRIVES="A=$img" run_capture "$ZORP" -vvv a:NOTHING
expect_contains "-vvv: the drive" $'descriptions\r\nA:\r\nScanned' "$out"
DOSDRIVES="A=$img" run_capture "$ZORP" -vvvv a:NOTHING
expect_contains "-vvvv: find-first" $'\r\nA:\r\nA: appears to be NET, SUBST, etc.\r\n' "$out"

# Host drives are walked with find-first; -31 cannot make them readable by
# sector, -n leaves them out but still counts their root.
mkdir -p "$SCRATCH/host/sub"
printf 'a' >"$SCRATCH/host/sub/a.txt"
DOSDRIVES="C=$SCRATCH/host" run_capture "$ZORP" -n "c:*"
expect_contains "-n: nothing walked" "Scanned 0 files (0 bytes) in 1 directories." "$out"
DOSDRIVES="C=$SCRATCH/host" run_capture "$ZORP" -31 -p "c:*"
expect_contains "-31 on a host drive still lists" "C:\\SUB\\A.TXT" "$out"

# Loops and chains that leave the data area: the directory is cut short
# with one line naming it and the rest of the drive is walked.
for case in "loop 3" "past-end 4000" "bad-mark 4087"; do
  set -- $case
  cp "$img" "$SCRATCH/bad.img"
  set_fat12 "$SCRATCH/bad.img" "$(mshowfat -i "$img" ::/Q | sed 's/.*<3> <\([0-9]*\)>.*/\1/')" "$2"
  DOSDRIVES="A=$SCRATCH/bad.img" run_capture timeout 20 "$ZORP" -p "a:*"
  expect_eq "$1: exit code" 0 "$rc"
  expect_eq "$1: one line" $'Bad cluster chain, directory cut short: "A:\\Q"\r\n' "$err"
  expect_eq "$1: Q's first two clusters listed once" 30 "$(printf '%s' "$out" | grep -c 'A:\\Q\\F')"
  expect_contains "$1: the rest is walked" 'A:\SOMELO~1\INNER\DEEP.TXT' "$out"
done

# Entries of Q that claim to be directories starting at Q's own cluster:
# each is named once and not walked, instead of the walk going round for
# ever (two of them would double the walk at every turn).
cp "$img" "$SCRATCH/cycle.img"
for slot in 2 3; do  # F1 and F2, behind "." and "..", in Q's first cluster (sector 34)
  printf '\x10' | dd of="$SCRATCH/cycle.img" bs=1 seek=$((34 * 512 + slot * 32 + 11)) conv=notrunc status=none
  printf '\x03\x00' | dd of="$SCRATCH/cycle.img" bs=1 seek=$((34 * 512 + slot * 32 + 26)) conv=notrunc status=none
done
DOSDRIVES="A=$SCRATCH/cycle.img" run_capture timeout 20 "$ZORP" -p "a:*"
expect_eq "directory loop: exit code" 0 "$rc"
expect_eq "directory loop: named, not walked" \
  $'Directory loops back, not walked: "A:\\Q\\F1"\r\nDirectory loops back, not walked: "A:\\Q\\F2"\r\n' "$err"
expect_eq "directory loop: Q's other files once" 38 "$(printf '%s' "$out" | grep -c 'A:\\Q\\F')"

# A subdirectory whose first cluster does not start with "." and "..": the
# message, the drive's walk ends, the next drive is walked in full.
cp "$img" "$SCRATCH/inv.img"
printf 'GARBAGE!' | dd of="$SCRATCH/inv.img" bs=512 seek=35 conv=notrunc status=none
DOSDRIVES="A=$SCRATCH/inv.img;B=$img" run_capture "$ZORP" -p "ab:G1*"
expect_eq "INVALID directory: exit code" 0 "$rc"
expect_eq "INVALID directory: message" \
  $'INVALID directory: "A:\\R"\r\nYou\'d better run a disk fix program!!\r\n' "$err"
expect_eq "INVALID directory: only the second drive's R" "$(crlf 'B:\R\G1
B:\R\G10
B:\R\G11
B:\R\G12
B:\R\G13
B:\R\G14')" "$(printf '%s' "$out" | grep 'R\\G')"

# Directory clusters full of garbage after a valid start: no crash, no hang.
cp "$img" "$SCRATCH/junk.img"
head -c 448 /dev/urandom | dd of="$SCRATCH/junk.img" bs=1 seek=$((35 * 512 + 64)) conv=notrunc status=none
head -c 9000 /dev/urandom | dd of="$SCRATCH/junk.img" bs=512 seek=$((33 + 18)) conv=notrunc status=none
DOSDRIVES="A=$SCRATCH/junk.img" run_capture timeout 20 "$ZORP" "a:*"
expect_eq "garbage directories: ends normally" 0 "$rc"
expect_contains "garbage directories: summary" "filenames matched." "$out"

# Truncated images, absurd geometry, a partition beyond the image.
cp "$img" "$SCRATCH/short.img"
truncate -s 20000 "$SCRATCH/short.img"
DOSDRIVES="A=$SCRATCH/short.img" run_capture timeout 20 "$ZORP" "a:*"
expect_eq "truncated image: no crash" 1 "$((rc == 0 || rc == 255 ? 1 : 0))"
for field in "11 \x00\x00" "13 \x00" "13 \x03" "11 \x01\x00" "16 \x00"; do
  set -- $field
  cp "$img" "$SCRATCH/geo.img"
  printf "$2" | dd of="$SCRATCH/geo.img" bs=1 seek="$1" conv=notrunc status=none
  DOSDRIVES="A=$SCRATCH/geo.img" run_capture timeout 20 "$ZORP" "a:*"
  expect_eq "boot sector byte $1 = $2: exit code" 0 "$rc"
  expect_contains "boot sector byte $1 = $2: drive not readable" "Error reading disk A!" "$err"
done
truncate -s 1M "$SCRATCH/mbr.img"
printf '\x00\x00\x00\x00\x06\x00\x00\x00\x00\x00\x01\x00\x00\x00\x01\x00' |
  dd of="$SCRATCH/mbr.img" bs=1 seek=446 conv=notrunc status=none
printf '\x55\xaa' | dd of="$SCRATCH/mbr.img" bs=1 seek=510 conv=notrunc status=none
DOSDRIVES="D=$SCRATCH/mbr.img#1" run_capture timeout 20 "$ZORP" "d:*"
expect_eq "partition beyond the image: exit code" 0 "$rc"
expect_contains "partition beyond the image: not readable" "Error reading disk D!" "$err"

expect_eq "nothing written to the image" "$sum_before" "$(md5sum <"$img")"
finish
