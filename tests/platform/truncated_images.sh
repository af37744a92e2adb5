#!/usr/bin/env bash
# Images cut short by truncate: what lies within the image is listed, and
# each directory whose sectors lie past the end is named as one that could
# not be read ("Error reading directory"), by the cluster walk and by the
# find-first walk alike (-32), on FAT-12, FAT-16 and FAT-32. Nothing is
# written to the image.
source "$(dirname "$0")/../lib.sh"
export MTOOLS_SKIP_CHECK=1
cd "$SCRATCH"

# cluster_offset IMAGE CLUSTER: the byte offset of a data cluster.
cluster_offset() {
  python3 - "$1" "$2" <<'PY'
import struct, sys
b = open(sys.argv[1], 'rb').read(512)
bps, spc, res, fats, root = struct.unpack_from('<HBHBH', b, 11)
fat = struct.unpack_from('<H', b, 22)[0] or struct.unpack_from('<I', b, 36)[0]
data = res + fats * fat + (root * 32 + bps - 1) // bps
print((data + (int(sys.argv[2]) - 2) * spc) * bps)
PY
}
first_cluster() { mshowfat -i "$1" "::$2" | sed 's/.*<\([0-9]*\)[->].*/\1/'; }

# A floppy: a root with ROOT.TXT and the directories A, B and C, 3 files each.
mkfs.fat -C floppy.img 1440 >/dev/null
echo r >f && mcopy -i floppy.img f ::ROOT.TXT
for d in A B C; do
  mmd -i floppy.img ::$d
  for i in 1 2 3; do echo "$d$i" >f && mcopy -i floppy.img f ::$d/F$i.TXT; done
done
# FAT-16 with 8-sector clusters and FAT-32: one directory D of 40 files,
# so that the image can end inside its first cluster.
mkfs.fat -F 16 -s 8 -C fat16.img 20000 >/dev/null
mkfs.fat -F 32 -s 8 -C fat32.img 300000 >/dev/null
for img in fat16.img fat32.img; do
  mmd -i $img ::D
  for i in $(seq 1 40); do echo "$i" >f && mcopy -i $img f ::D/FILE$i.TXT; done
done

listing() { DOSDRIVES="C=$1" run_capture "$ZORP" $2 -pp 'C:*'; }
dir_at() { cluster_offset "$1" "$(first_cluster "$1" "$2")"; }
msg() { printf 'Error reading directory: "%s"\r\n' "$@"; }

listing floppy.img ""
full_floppy=$out
listing fat16.img ""
full16=$out
listing fat32.img ""
full32=$out
a=$(dir_at floppy.img A) c=$(dir_at floppy.img C) d16=$(dir_at fat16.img D) d32=$(dir_at fat32.img D)
root=$(( $(cluster_offset floppy.img 2) - 14 * 512 ))  # the fixed root's 14 sectors before cluster 2

# image | cut at | what is listed | standard error
cases=(
  "floppy.img|$c|$(grep -v 'C:\\C\\' <<<"$full_floppy")|$(msg 'C:\C')"
  "floppy.img|$a|$(grep -F 'C:\ROOT.TXT' <<<"$full_floppy")|$(msg 'C:\A' 'C:\B' 'C:\C')"
  "floppy.img|$((root + 100))|$(printf '')|$(msg 'C:')"
  "fat16.img|$((d16 + 1024))|$(head -n 30 <<<"$full16")|$(msg 'C:\D')"
  "fat16.img|$d16|$(printf '')|$(msg 'C:\D')"
  "fat32.img|$((d32 + 1024))|$(head -n 30 <<<"$full32")|$(msg 'C:\D')"
  # Cut behind D's end mark but inside its first cluster: every entry is
  # listed, and the cluster that cannot be read whole is still named.
  "fat16.img|$((d16 + 3072))|$(cat <<<"$full16")|$(msg 'C:\D')"
  "fat32.img|$((d32 + 3072))|$(cat <<<"$full32")|$(msg 'C:\D')"
)
for c in "${cases[@]}"; do
  IFS='|' read -r img at want want_err <<<"$c"
  want=${c#*|*|}; want=${want%|*}; want_err=${c##*|}
  cp "$img" cut.img
  truncate -s "$at" cut.img
  before=$(sha256sum <cut.img)
  for walk in "" -32; do
    listing cut.img "$walk"
    expect_eq "$img cut at $at $walk: exit code" 0 "$rc"
    expect_eq "$img cut at $at $walk: what lies within is listed" "$want" "${out%$'\n'}"
    expect_eq "$img cut at $at $walk: the directories past the end" "$want_err" "${err%$'\n'}"
  done
  expect_eq "$img cut at $at: unchanged" "$before" "$(sha256sum <cut.img)"
done
finish
