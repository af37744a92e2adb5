#!/bin/bash
# Corrupt FAT images walked by zorp: cluster chains that loop, cross-link,
# leave the data area or meet a bad-cluster mark; entries pointing at
# cluster 0, 1 or past the end; a directory that contains itself; zero or
# absurd geometry; a FAT too small for the clusters; partition tables that
# point beyond the image; truncated images. Each case gives its message, its
# exit code and what is still listed; every walk ends, and no image changes.
source "$ZQ_TESTS/lib.sh"
source "$ZQ_TESTS/corrupt/corrupt_lib.sh"
cd "$SCRATCH" || exit 1
base=$SCRATCH/base.img
make_base_image "$base"
img=$SCRATCH/c.img

zorp_on "C=$base" c:
full=$(listed)
expect_eq "base image: everything listed" 26 "$(printf '%s\n' "$full" | grep -c .)"
second=$(printf '%s\n' "$full" | grep -v -E '^F(1[4-9]|20)\.TXT ')  # SUB's first cluster only
root=$(printf '%s\n' "$full" | grep -E ' C:\\$')

cut_msg='Bad cluster chain, directory cut short: "C:\SUB"'
invalid='You'"'"'d better run a disk fix program!!'
# name | edit of the image | listed | standard error
cases=(
  "chain loops on itself|fat 30 30|full|"
  "chain loops back to its start|fat 30 2|full|"
  "chain cross-linked into another directory|fat 2 3|second|$cut_msg"
  "chain leaves the data area|fat 2 0x800|second|$cut_msg"
  "bad-cluster mark inside a chain|fat 2 0xFF7|second|$cut_msg"
  "chain runs into a free cluster|fat 2 0|second|"
  "chain into reserved cluster 1|fat 2 1|second|$cut_msg"
  "entry at cluster 0|entry SUB cluster 0|root|"
  "entry at cluster 1|entry SUB cluster 1|root|$cut_msg"
  "entry past the last cluster|entry SUB cluster 0x7F0|root|$cut_msg"
  "directory that contains itself|entry SUB/DEEP cluster 2|nodeep|Directory loops back, not walked: \"C:\\SUB\\DEEP\""
  "file marked as a directory|entry BIG.TXT attr 0x10|second|INVALID directory: \"C:\\BIG.TXT\""
  "zero sectors per cluster|bpb 13 1 0|none|Error reading disk C!"
  "zero bytes per sector|bpb 11 2 0|none|Error reading disk C!"
  "no FAT copies|bpb 16 1 0|none|Error reading disk C!"
  "no root entries|bpb 17 2 0|none|Error reading disk C!"
  "zero sectors per FAT|bpb 22 2 0|none|Error reading disk C!"
  "absurd sector count (clusters held to what the FAT maps)|bpb 19 2 0xFFFF|full|"
  "FAT smaller than the clusters need|bpb 22 2 1|none|"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name edit want message <<<"$row"
  cp "$base" "$img"
  $EDIT "$img" $edit
  before=$(sha256sum <"$img")
  zorp_on "C=$img" c:
  expect_eq "$name: exit code" 0 "$rc"
  case $want in
    full) expected=$full ;;
    second) expected=$second ;;
    root) expected=$root ;;
    nodeep) expected=$(printf '%s\n' "$full" | grep -v 'C:\\SUB\\DEEP\\$') ;;
    none) expected= ;;
  esac
  expect_eq "$name: listed" "$expected" "$(listed)"
  if [[ -n $message ]]; then expect_contains "$name: message" "$message" "$err"
  else expect_eq "$name: no message" "" "$err"; fi
  [[ $message == INVALID* ]] && expect_contains "$name: advice" "$invalid" "$err"
  expect_eq "$name: image unchanged" "$before" "$(sha256sum <"$img")"
done

# Directories that contain themselves or their parent, walked by path
# (find-first, -32, as FAT-32 drives always are): the walk does not go round
# the loop; it lists what the FAT walk lists. Five at once used to take the
# find-first walk through every path of five branches until paths grew too
# long, for ever in practice.
for row in "one|SUB/DEEP" "five|SUB/F01.TXT SUB/F02.TXT SUB/F03.TXT SUB/F04.TXT SUB/F05.TXT"; do
  IFS='|' read -r name entries <<<"$row"
  cp "$base" "$img"
  for e in $entries; do $EDIT "$img" entry "$e" attr 0x10; $EDIT "$img" entry "$e" cluster 2; done
  zorp_on "C=$img" c:
  by_fat=$(listed | sort)
  zorp_on "C=$img" -32 c:
  expect_eq "$name looping directory, find-first walk: exit code" 0 "$rc"
  expect_eq "$name looping directory, find-first walk: as the FAT walk lists" "$by_fat" "$(listed | sort)"
done

# Truncated images: what lies before the cut is listed, a directory past it
# is reported as one that cannot be read, nothing is written.
for row in "boot sector cut|100|none|Error reading disk C!" \
           "cut inside the FAT|2000|none|Error reading directory: \"C:\"" \
           "cut inside the root directory|5000|root|Error reading directory: \"C:\\SUB\"" \
           "cut inside the data area|7700|noDEEP|Error reading directory: \"C:\\SUB\\DEEP\"" \
           "empty image|0|none|Error reading disk C!"; do
  IFS='|' read -r name size want message <<<"$row"
  cp "$base" "$img"
  truncate -s "$size" "$img"
  before=$(sha256sum <"$img")
  zorp_on "C=$img" c:
  expect_eq "$name: exit code" 0 "$rc"
  case $want in
    none) expected= ;;
    root) expected=$root ;;
    noDEEP) expected=$(printf '%s\n' "$full" | grep -v -E '^F(1[4-9]|20)\.TXT |C:\\SUB\\DEEP\\$') ;;
  esac
  expect_eq "$name: listed" "$expected" "$(listed)"
  if [[ -n $message ]]; then expect_contains "$name: message" "$message" "$err"
  else expect_eq "$name: no message" "" "$err"; fi
  expect_eq "$name: image unchanged" "$before" "$(sha256sum <"$img")"
done

# Partition tables: an entry that starts beyond the image is no drive; one
# that runs on past the image's end is read as far as it goes.
mbr() {  # OUT START SECTORS: an MBR whose first entry is a FAT-12 partition
  python3 - "$1" "$2" "$3" "$base" <<'PY'
import struct, sys
out, start, count, fs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
m = bytearray(512)
m[446:462] = struct.pack('<B3sB3sII', 0, b'\0\0\0', 1, b'\0\0\0', start, count)
m[510:512] = b'\x55\xaa'
open(out, 'wb').write(bytes(m) + open(fs, 'rb').read())
PY
}
mbr "$img" 100000 720
zorp_on "C=$img" c:
expect_eq "partition beyond the image: exit code" 0 "$rc"
expect_eq "partition beyond the image: nothing listed" "" "$(listed)"
expect_contains "partition beyond the image: message" "Error reading disk C!" "$err"
zorp_on "C=$img#1" c:
expect_contains "partition beyond the image, chosen: message" "Error reading disk C!" "$err"
mbr "$img" 1 4000000
before=$(sha256sum <"$img")
zorp_on "C=$img" c:
expect_eq "partition longer than the image: everything listed" "$full" "$(listed)"
expect_eq "partition longer than the image: unchanged" "$before" "$(sha256sum <"$img")"
zorp_on "C=$img#2" c:
expect_eq "partition not there: exit code" 0 "$rc"
expect_eq "partition not there: named, then not readable" \
  "C=$img#2: no such partition"$'\r\n'"Error reading disk C!"$'\r' "${err%$'\n'}"

# An archive on an image whose cluster chain ends before the file's size:
# every member whose header lies in the clusters before the end is listed,
# however the archive is read ahead, and the walk ends there quietly.
# Thirty stored members of 519 bytes each (header, 7-letter name, data) in
# 512-byte clusters: the first ten lie wholly in the first ten clusters.
rm -rf "$SCRATCH/zsrc"; mkdir -p "$SCRATCH/zsrc"
for i in $(seq 10 39); do head -c 482 /dev/zero | tr '\0' x >"$SCRATCH/zsrc/F$i.TXT"; done
(cd "$SCRATCH/zsrc" && zip -q -X -0 ../M.ZIP F*.TXT)
rm -f "$img"
mkfs.fat -C -s 1 "$img" 360 >/dev/null
mcopy -i "$img" "$SCRATCH/M.ZIP" ::
first=$($EDIT "$img" cluster M.ZIP)
$EDIT "$img" fat $((first + 9)) 0xFFF
zorp_on "C=$img" -l 'c:*'
expect_eq "archive cut short by its chain: exit code" 0 "$rc"
expect_eq "archive cut short by its chain: the members before the cut" \
  "$(for i in $(seq 10 19); do echo "F$i.TXT C:\\M.ZIP"; done)" "$(listed)"
expect_eq "archive cut short by its chain: said so" $'Error reading archive: "C:\\M.ZIP"\r\n' "$err"

finish
