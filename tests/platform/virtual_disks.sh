#!/usr/bin/env bash
# Virtual hard disks as drives: a partitioned disk made by sfdisk, mkfs.fat
# and mcopy, converted by qemu-img to VHD (fixed, dynamic), VMDK (monolithic
# sparse, monolithic flat with its descriptor), qcow2 (plain and
# compressed) and VDI (dynamic, fixed); a differencing VHD and qcow2 disks
# with backing files. Each lists as mdir lists the raw disk, partitions
# chosen as on a raw one; a delete answers write-protect and leaves every
# file as it was; a damaged header of each kind gives a drive that cannot
# be read, named at start-up with the reason.
source "$ZQ_TESTS/lib.sh"
source "$ZQ_TESTS/platform/fat_lib.sh"
source "$ZQ_TESTS/platform/vdisk_lib.sh"
export TZ=UTC
put() { vdisk_put "$@"; }

# The disk: an MBR with a FAT-16 partition at 1 MB, a few directories.
raw=$SCRATCH/raw.img
vdisk_raw "$raw" 24
part="$raw@@1M"
mmd -i "$part" ::/GAMES
for i in $(seq 1 40); do put "$part" "/GAMES/GAME$i.EXE" "game $i"; done
want=$(mdir_tree "$part")

v=$SCRATCH/v
mkdir -p "$v"
vdisk_convert "$raw" "$v/fixed.vhd" "$v/dynamic.vhd" "$v/sparse.vmdk" "$v/flat.vmdk" "$v/plain.qcow2" \
  "$v/packed.qcow2" "$v/dynamic.vdi" "$v/fixed.vdi"
kinds=(fixed.vhd dynamic.vhd sparse.vmdk flat.vmdk plain.qcow2 packed.qcow2 dynamic.vdi fixed.vdi)

for k in "${kinds[@]}"; do
  expect_eq "$k lists as the raw disk" "$want" "$(DOSDRIVES="A=$v/$k" probe_tree A)"
  expect_eq "$k#1 lists as the raw disk" "$want" "$(DOSDRIVES="A=$v/$k#1" probe_tree A)"
  expect_eq "$k: a file's bytes" "history" "$(DOSDRIVES="A=$v/$k" "$PROBE" cat 'A:\DOCS\OLD\HISTORY.DOC' 2>/dev/null)"
  run_capture env DOSDRIVES="A=$v/$k" "$PROBE" remote A
  expect_eq "$k: no message" "" "$err"
done
# A fixed disk from Virtual PC before 2004: a footer of 511 bytes.
head -c -1 "$v/fixed.vhd" >"$SCRATCH/old.vhd"
expect_eq "fixed VHD with a 511-byte footer" "$want" "$(DOSDRIVES="A=$SCRATCH/old.vhd" probe_tree A)"
# Sector 0 of the partition is its boot sector, as on the raw disk.
boot=$(dd if="$raw" bs=512 skip=2048 count=1 2>/dev/null | xxd -p | tr -d '\n')
expect_eq "dynamic VHD: sector 0" "err 0 $boot" "$(DOSDRIVES="A=$v/dynamic.vhd" "$PROBE" read A 0 1 long | tr '\n' ' ' | sed 's/ $//')"
expect_eq "no partition 2" "err 21 dx 0000" "$(DOSDRIVES="A=$v/dynamic.vhd#2" "$PROBE" remote A 2>/dev/null)"

# The disk changed: more files, one of them over a block boundary.
changed=$SCRATCH/changed.img
cp "$raw" "$changed"
mmd -i "$changed@@1M" ::/NEW
put "$changed@@1M" /NEW/ADDED.TXT "added"
head -c 3000000 /dev/urandom >"$SCRATCH/big"
touch -d '1995-03-04 05:06:00' "$SCRATCH/big"
mcopy -m -i "$changed@@1M" "$SCRATCH/big" ::/NEW/BIG.BIN
want2=$(mdir_tree "$changed@@1M")
big_sum=$(sha256sum <"$SCRATCH/big")

# A differencing VHD beside its parent.
d=$SCRATCH/diff
mkdir -p "$d"
qemu-img convert -O vpc "$raw" "$d/Parent.vhd"
qemu-img convert -O vpc "$changed" "$SCRATCH/changed.vhd"
$EDIT child "$d/Parent.vhd" "$SCRATCH/changed.vhd" "$d/child.vhd" 'C:\disks\Parent.vhd'
expect_eq "differencing VHD lists the changed disk" "$want2" "$(DOSDRIVES="A=$d/child.vhd" probe_tree A)"
expect_eq "differencing VHD: a file across blocks" "$big_sum" \
  "$(DOSDRIVES="A=$d/child.vhd" "$PROBE" cat 'A:\NEW\BIG.BIN' | sha256sum)"
# The first sectors (boot sector, FATs, root), sector by sector as the bitmap
# gives them to the child or to the parent, are the changed disk's.
head_of() { dd if="$1" bs=512 skip=2048 count=128 2>/dev/null | xxd -p | tr -d '\n'; }
expect_eq "differencing VHD: its first sectors" "err 0 $(head_of "$changed")" \
  "$(DOSDRIVES="A=$d/child.vhd" "$PROBE" read A 0 128 long | tr -d '\n' | sed 's/^err 0/err 0 /')"
# The parent named in another case is found all the same.
mv "$d/Parent.vhd" "$d/PARENT.VHD"
expect_eq "parent in another case" "$want2" "$(DOSDRIVES="A=$d/child.vhd" probe_tree A)"

# qcow2 disks whose backing file (raw, or qcow2) lies beside them.
q=$SCRATCH/q
mkdir -p "$q"
cp "$raw" "$q/base.img"
qemu-img convert -O qcow2 "$raw" "$q/base.qcow2"
(cd "$q" && qemu-img convert -O qcow2 -B base.img -F raw "$changed" over-raw.qcow2 &&
  qemu-img convert -O qcow2 -B base.qcow2 -F qcow2 "$changed" over-qcow2.qcow2)
for k in over-raw.qcow2 over-qcow2.qcow2; do
  expect_eq "$k lists the changed disk" "$want2" "$(DOSDRIVES="A=$q/$k" probe_tree A)"
  expect_eq "$k: a file across clusters" "$big_sum" "$(DOSDRIVES="A=$q/$k" "$PROBE" cat 'A:\NEW\BIG.BIN' | sha256sum)"
done

# Deletes answer write-protect (19) and touch nothing.
sums() { (cd "$1" && sha256sum *); }
before_v=$(sums "$v") before_d=$(sums "$d") before_q=$(sums "$q")
for k in "${kinds[@]}"; do
  expect_eq "$k: delete refused" "err 19" "$(DOSDRIVES="A=$v/$k" "$PROBE" delete 'A:\README.TXT')"
done
expect_eq "differencing: delete refused" "err 19" "$(DOSDRIVES="A=$d/child.vhd" "$PROBE" delete 'A:\NEW\ADDED.TXT')"
expect_eq "backed qcow2: delete refused" "err 19" "$(DOSDRIVES="A=$q/over-qcow2.qcow2" "$PROBE" delete 'A:\README.TXT')"
expect_eq "images unchanged" "$before_v" "$(sums "$v")"
expect_eq "differencing pair unchanged" "$before_d" "$(sums "$d")"
expect_eq "backed qcow2 unchanged" "$before_q" "$(sums "$q")"

# Damaged headers: the drive cannot be read, its start-up line says why,
# and the drive beside it is searched as ever.
bad=$SCRATCH/bad
mkdir -p "$bad"
# damaged NAME SOURCE REASON EDIT...: NAME, a copy of SOURCE changed by EDIT.
damaged() {
  local name=$1 source=$2 reason=$3
  shift 3
  cp "$source" "$bad/$name"
  "$@" "$bad/$name"
  run_capture env DOSDRIVES="A=$bad/$name;C=$v/dynamic.vdi" "$PROBE" remote A
  expect_eq "$name: not ready" "err 21 dx 0000" "${out%$'\n'}"
  expect_eq "$name: message" "A=$bad/$name: $reason" "${err%$'\r\n'}"
  expect_contains "$name: the other drive" "C:\\README.TXT " "$(DOSDRIVES="A=$bad/$name;C=$v/dynamic.vdi" "$PROBE" tree C 2>/dev/null)"
}
vhd() { local f=$4; $EDIT vhd "$f" "$1" "$2" "$3"; }
poke() { local f=$4; $EDIT poke "$f" "$1" "$2" "$3"; }
size_of() { stat -c %s "$1"; }
flip_checksum() { printf '\xff' | dd of="$1" bs=1 seek=$(($(size_of "$1") - 512 + 60)) conv=notrunc 2>/dev/null; }
dyn=$v/dynamic.vhd
damaged footer.vhd "$dyn" "VHD image: its footer's checksum does not match" flip_checksum
damaged type.vhd "$dyn" "VHD image: its disk type 7 is not one of fixed, dynamic, differencing" vhd footer 60 7
damaged huge.vhd "$dyn" "VHD image: it claims a disk of 1125899906842624 bytes" vhd footer 48 $((1 << 50))
damaged block.vhd "$dyn" "VHD image: its block size 12345 is not a power of two from 4 KB to 256 MB" vhd header 32 12345
damaged table.vhd "$dyn" "VHD image: its block table lies past the end of the file" vhd header 16 $((1 << 40))
damaged short.vhd "$dyn" "VHD image: its block table is too short for its disk" vhd header 28 2
damaged cut.vhd "$v/fixed.vhd" "VHD image: the file is shorter than the disk its footer claims" vhd footer 48 $((1 << 30))
damaged header.vhd "$dyn" "VHD image: its dynamic disk header is missing" vhd footer 16 $((1 << 40))
qc=$v/plain.qcow2
damaged version.qcow2 "$qc" "qcow2 image: its version 9 is not 2 or 3" poke 4 '>I' 9
damaged cluster.qcow2 "$qc" "qcow2 image: its cluster bits 40 are not from 9 to 21" poke 20 '>I' 40
damaged size.qcow2 "$qc" "qcow2 image: it claims a disk of 1152921504606846976 bytes" poke 24 '>Q' $((1 << 60))
damaged l1.qcow2 "$qc" "qcow2 image: its L1 table lies past the end of the file" poke 40 '>Q' $((1 << 40))
damaged l1short.qcow2 "$qc" "qcow2 image: its L1 table is too short for its disk" poke 36 '>I' 0
damaged crypt.qcow2 "$qc" "qcow2 image: it is encrypted" poke 32 '>I' 1
damaged backing.qcow2 "$q/over-raw.qcow2" "qcow2 image: its parent disk base.img is not beside it" true
vm=$v/sparse.vmdk
damaged grain.vmdk "$vm" "VMDK image: its grain size 3 is not a power of two up to 2048 sectors" poke 20 '<Q' 3
damaged gd.vmdk "$vm" "VMDK image: its grain directory lies past the end of the file" poke 56 '<Q' $((1 << 40))
damaged capacity.vmdk "$vm" "VMDK image: it claims a disk of 1152921504606846976 sectors" poke 12 '<Q' $((1 << 60))
damaged stream.vmdk "$vm" "VMDK image: it is stream-optimized (deflated grains), which this reader does not read" poke 8 '<I' $((1 << 16 | 3))
damaged flat.vmdk "$v/flat.vmdk" "VMDK image: its extent flat-flat.vmdk is not beside it" true
vd=$v/dynamic.vdi
damaged block.vdi "$vd" "VDI image: its block size 12345 is not a power of two from 4 KB to 256 MB" poke $((0x178)) '<I' 12345
damaged map.vdi "$vd" "VDI image: its block map lies past the end of the file" poke $((0x154)) '<I' $((0xFFFFFF00))
damaged count.vdi "$vd" "VDI image: its block map is too short for its disk" poke $((0x180)) '<I' 1
damaged diff.vdi "$vd" "VDI image: it is an undo or differencing image, which this reader does not read" poke $((0x4C)) '<I' 4
# A differencing disk whose parent is missing, and one that names itself.
cp "$d/child.vhd" "$bad/orphan.vhd"
run_capture env DOSDRIVES="A=$bad/orphan.vhd" "$PROBE" remote A
expect_eq "missing parent: message" "A=$bad/orphan.vhd: VHD image: its parent disk Parent.vhd is not beside it" "${err%$'\r\n'}"
$EDIT child "$d/PARENT.VHD" "$SCRATCH/changed.vhd" "$bad/self.vhd" 'self.vhd'
run_capture env DOSDRIVES="A=$bad/self.vhd" "$PROBE" remote A
expect_contains "a parent chain that loops" "A=$bad/self.vhd: VHD image: its parent disk self.vhd cannot be read" "$err"
expect_contains "a parent chain that loops: why" "runs deeper than 16" "$err"

# A block map entry far past the file's end makes that block unreadable:
# here the partition's first, so there is no file system to be found.
cp "$v/dynamic.vdi" "$bad/far.vdi"
$EDIT poke "$bad/far.vdi" $((0x204)) '<I' $((0x7FFFFFFF))
run_capture env DOSDRIVES="A=$bad/far.vdi" "$PROBE" remote A
expect_eq "far block: not ready" "err 21 dx 0000" "${out%$'\n'}"
expect_eq "far block: message" "A=$bad/far.vdi: no file system found" "${err%$'\r\n'}"

finish
