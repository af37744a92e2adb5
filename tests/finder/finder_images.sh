# Every file and directory that mdir reports on images made by mkfs.fat and
# mtools is found by zorp with the same size, date and time, and nothing
# else is: a FAT-12 floppy, FAT-16 by itself, FAT-16 in an MBR partition
# table, FAT-16 over 32 MB (extended reads) and FAT-32 (find-first).
source "$ZQ_TESTS/lib.sh"
source "$ZQ_TESTS/finder/finder_lib.sh"

# make_mbr IMAGE MB: an image with one FAT-16 partition from sector 2048.
make_mbr() {
  local img=$1 mb=$2 sectors
  truncate -s "${mb}M" "$img"
  sectors=$((mb * 2048 - 2048))
  mkfs.fat -F 16 --offset 2048 "$img" $((sectors / 2)) >/dev/null
  local le
  le=$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((sectors & 255)) $((sectors >> 8 & 255)) \
    $((sectors >> 16 & 255)) $((sectors >> 24 & 255)))
  printf "\x00\x00\x00\x00\x06\x00\x00\x00\x00\x08\x00\x00$le" |
    dd of="$img" bs=1 seek=446 conv=notrunc status=none
  printf '\x55\xaa' | dd of="$img" bs=1 seek=510 conv=notrunc status=none
}

check_image() {  # NAME DRIVESPEC IMAGESPEC LETTER
  local name=$1 image_at=$2 mtools_image=$3 letter=$4
  fill_tree "$mtools_image"
  local want got
  want=$(mdir_listing "$mtools_image" "$letter")
  DOSDRIVES="$letter=$image_at" run_capture "$ZORP" "$letter:*"
  expect_eq "$name: exit code" 0 "$rc"
  expect_eq "$name: no messages" "" "$err"
  got=$(printf '%s' "$out" | zorp_norm)
  expect_eq "$name: same entries as mdir" "$want" "$got"
  local files dirs
  files=$(printf '%s\n' "$want" | grep -vc ' <DIR> ')
  dirs=$(printf '%s\n' "$want" | grep -c ' <DIR> ')
  expect_contains "$name: summary" "Scanned $files files" "$out"
  expect_contains "$name: directories" "in $((dirs + 1)) directories." "$out"
}

img=$SCRATCH/floppy.img
mkfs.fat -C -F 12 "$img" 1440 >/dev/null
check_image "FAT-12 floppy" "$img" "$img" A

img=$SCRATCH/fat16.img
mkfs.fat -C -F 16 "$img" 16384 >/dev/null
check_image "FAT-16 partition" "$img" "$img" C

img=$SCRATCH/mbr.img
make_mbr "$img" 24
check_image "FAT-16 in an MBR" "$img#1" "$img@@1M" D

img=$SCRATCH/large.img
mkfs.fat -C -F 16 -s 4 "$img" 65536 >/dev/null
check_image "FAT-16 over 32 MB" "$img" "$img" E

img=$SCRATCH/fat32.img
mkfs.fat -C -F 32 -s 1 "$img" 40000 >/dev/null
check_image "FAT-32" "$img" "$img" F
DOSDRIVES="F=$img" run_capture "$ZORP" -v "f:X.EXE"
expect_contains "FAT-32 is walked with find-first" "F: appears to be NET, SUBST, etc." "$out"

finish
