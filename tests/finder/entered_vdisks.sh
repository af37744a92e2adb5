#!/usr/bin/env bash
# zorp -i on virtual hard disks met as files: a partitioned disk made by
# sfdisk, mkfs.fat and mcopy, converted by qemu-img to VHD (fixed, dynamic),
# VMDK (sparse; flat with its descriptor), qcow2 (plain, compressed) and VDI,
# each lists under IMAGE#1@\ what mdir -/ -a lists of the raw disk: in a
# host folder, inside a FAT image (read through the DOS file services, a
# differencing VHD beside its parent there too) and stored in a ZIP. A
# damaged one is named with the reason and the walk goes on; -c and -o get
# the files inside, quorl finds duplicates across two kinds; nothing is
# written.
source "$ZQ_TESTS/lib.sh"
source "$ZQ_TESTS/finder/finder_lib.sh"
source "$ZQ_TESTS/platform/vdisk_lib.sh"
put() { vdisk_put "$@"; }

work=$SCRATCH/work
C=$SCRATCH/C
mkdir -p "$work" "$C/VD" "$C/BAD"
raw=$work/raw.img
vdisk_raw "$raw" 8

vdisk_convert "$raw" "$C/VD/FIXED.VHD" "$C/VD/DYN.VHD" "$C/VD/SPARSE.VMD" "$C/VD/FLAT.VMD" "$C/VD/PLAIN.QCO" \
  "$C/VD/Packed Disk.qcow2" "$C/VD/DYN.VDI"
want=$(expected X "$raw@@1M")
[[ -n $want ]] || fail "mdir lists nothing"

# The shown path of each image, as the walk lists the file itself.
run_capture env DOSDRIVES="C=$C" "$ZORP" -i 'C:*'
listing=$(printf '%s' "$out" | zorp_norm)
expect_eq "folder walk: no messages" "" "$err"
names=$(printf '%s\n' "$listing" | awk '$1 ~ /^C:\\VD\\[^@]*$/ { print $1 }')
count=0
for image in $names; do
  count=$((count + 1))
  prefix="$image#1@"
  expect_eq "inside $prefix against mdir" "$(expected "$prefix" "$raw@@1M")" \
    "$(printf '%s\n' "$listing" | inside "$prefix")"
done
# Seven kinds, and the flat extent, which is a raw disk of its own.
expect_eq "every kind found in the folder" 8 "$count"

# Inside a FAT image: read through the file services of the image drive;
# the differencing disk's parent is found beside it there.
changed=$work/changed.img
cp "$raw" "$changed"
put "$changed@@1M" /DOCS/ADDED.TXT "added"
qemu-img convert -O vpc "$raw" "$work/PARENT.VHD"
qemu-img convert -O vpc "$changed" "$work/changed.vhd"
$EDIT child "$work/PARENT.VHD" "$work/changed.vhd" "$work/CHILD.VHD" 'PARENT.VHD'
qemu-img convert -O qcow2 "$raw" "$work/DISK.QCO"
mkfs.fat -F 16 -C "$C/HOLDER.IMG" 32768 >/dev/null
mmd -i "$C/HOLDER.IMG" ::/DISKS
for f in PARENT.VHD CHILD.VHD DISK.QCO; do mcopy -i "$C/HOLDER.IMG" "$work/$f" ::/DISKS/; done
# Stored in a ZIP: read in place through the archive's handle.
(cd "$work" && zip -q -0 "$C/DISKS.ZIP" DISK.QCO)
# A damaged one beside the good ones.
cp "$C/VD/DYN.VDI" "$C/BAD/BROKEN.VDI"
$EDIT poke "$C/BAD/BROKEN.VDI" $((0x178)) '<I' 12345
before=$(cd "$C" && find . -type f -exec sha256sum {} + | sort)

run_capture env DOSDRIVES="C=$C" "$ZORP" -ilb 'C:*'
listing=$(printf '%s' "$out" | zorp_norm)
for prefix in 'C:\HOLDER.IMG@\DISKS\PARENT.VHD#1@' 'C:\HOLDER.IMG@\DISKS\DISK.QCO#1@' 'C:\DISKS.ZIP@DISK.QCO#1@'; do
  expect_eq "inside $prefix against mdir" "$(expected "$prefix" "$raw@@1M")" \
    "$(printf '%s\n' "$listing" | inside "$prefix")"
done
prefix='C:\HOLDER.IMG@\DISKS\CHILD.VHD#1@'
expect_eq "inside $prefix against mdir of the changed disk" "$(expected "$prefix" "$changed@@1M")" \
  "$(printf '%s\n' "$listing" | inside "$prefix")"
expect_eq "the damaged one is named with its reason" \
  "Can't look inside \"C:\\BAD\\BROKEN.VDI\": VDI image: its block size 12345 is not a power of two from 4 KB to 256 MB" \
  "$(printf '%s' "$err" | tr -d '\r')"
expect_contains "the walk goes on past it" 'C:\VD\DYN.VDI#1@\README.TXT' "$listing"

# Files inside are read through every layer: -c gets their bytes.
run_capture env DOSDRIVES="C=$C" "$ZORP" -i -c 'cat *' 'C:ADDED.TXT'
expect_contains "-c reads a file of a differencing disk inside an image" "added" "$out"
run_capture env DOSDRIVES="C=$C" "$ZORP" -i -o "$work/out" 'C:ADDED.TXT'
expect_eq "-o copies it below the disk's path" "added" \
  "$(cat "$work/out/C/HOLDER.IMG@/DISKS/CHILD.VHD#1@/DOCS/ADDED.TXT" 2>&1)"
# quorl across two kinds as drives: every file of one disk is a duplicate
# (README.TXT aside, which quorl ignores).
run_capture env DOSDRIVES="C=$C/VD/DYN.VHD#1;D=$C/VD/PLAIN.QCO" "$QUORL" CD:
expect_contains "quorl: duplicates across a VHD and a qcow2" "C:\DOCS\OLD" "$out"
expect_contains "quorl: the count" "# of duplicated filenames: 2." "$out"
expect_eq "nothing written" "$before" "$(cd "$C" && find . -type f -exec sha256sum {} + | sort)"

finish
