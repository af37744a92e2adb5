#!/usr/bin/env bash
# The delete action on every image kind laid out as a raw disk or CD: an
# ImageDisk, Teledisk and CopyQM floppy made by dsktrans, a VHD (fixed,
# dynamic), VMDK, qcow2 and VDI disk made by qemu-img and a BIN/CUE pair
# written from a genisoimage ISO. As a drive, each match answered Y is
# refused with " -Error!" and stays; met in a folder with -i, the same; no
# file of either is changed.
source "$ZQ_TESTS/lib.sh"
source "$ZQ_TESTS/platform/vdisk_lib.sh"
export TZ=UTC
command -v dsktrans >/dev/null || { echo "dsktrans missing"; exit 77; }
command -v genisoimage >/dev/null || { echo "genisoimage missing"; exit 77; }
cd "$SCRATCH"

# The floppy, converted by dsktrans (which writes its progress to the terminal).
mkfs.fat -C -n FLOPPY f144.img 1440 >/dev/null
printf 'gone?\n' >x.del
mcopy -i f144.img x.del ::/X1.DEL
mmd -i f144.img ::/SUB
mcopy -i f144.img x.del ::/SUB/X2.DEL
mkdir kinds
for k in imd:IMD tele:TD0 copyqm:CQM; do
  dsktrans -itype raw -otype "${k%%:*}" f144.img "kinds/FLOPPY.${k#*:}" >/dev/null 2>&1 </dev/null
done
# The hard disk, converted by qemu-img.
vdisk_raw disk.img 8
mcopy -i disk.img@@1M x.del ::/X1.DEL
mcopy -i disk.img@@1M x.del ::/DOCS/X2.DEL
qemu-img convert -O vpc -o subformat=fixed disk.img kinds/FIXED.VHD
qemu-img convert -O vpc disk.img kinds/DYNAMIC.VHD
qemu-img convert -O vmdk disk.img kinds/SPARSE.VMD
qemu-img convert -O qcow2 disk.img kinds/PLAIN.QCO
qemu-img convert -O vdi disk.img kinds/DYNAMIC.VDI
# The CD: its first track MODE1/2352 in a BIN file.
mkdir -p tree/SUB && cp x.del tree/X1.DEL && cp x.del tree/SUB/X2.DEL
genisoimage -quiet -o cd.iso tree
python3 "$ZQ_TESTS/platform/cd_tools.py" raw 1 cd.iso kinds/CD.BIN
printf 'FILE "CD.BIN" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n' >kinds/CD.CUE

before=$(cd kinds && sha256sum *)
# drive NAME: the drive table's entry (a hard disk's first partition).
for name in FLOPPY.IMD FLOPPY.TD0 FLOPPY.CQM FIXED.VHD DYNAMIC.VHD SPARSE.VMD PLAIN.QCO DYNAMIC.VDI CD.CUE; do
  entry=kinds/$name
  case $name in *.VHD | *.VMD | *.QCO | *.VDI) entry=$entry#1 ;; esac
  printf 'yy' | DOSDRIVES="A=$entry" "$ZORP" -c 'DEL *' 'A:X?.DEL' >out 2>err
  expect_eq "$name: both matches refused" $'\tDelete it? Y -Error!\r\n\tDelete it? Y -Error!\r' "$(cat err)"
  expect_eq "$name: both still listed" 2 "$(DOSDRIVES="A=$entry" "$ZORP" -pp 'A:X?.DEL' | grep -c 'X[12]\.DEL')"
done
expect_eq "as drives: nothing written" "$before" "$(cd kinds && sha256sum *)"

# Met in a folder with -i: two matches inside each of nine images (the CD
# is entered once, as its BIN file: the sheet over the whole of it is not).
printf 'y%.0s' $(seq 18) | DOSDRIVES="C=kinds" "$ZORP" -i -c 'DEL *' 'C:X?.DEL' >out 2>err
expect_eq "-i: every match inside refused" 18 "$(grep -o 'Delete it? Y -Error!' err | wc -l)"
expect_eq "-i: none deleted" 0 "$(grep -c -- '-Ok' err)"
expect_eq "-i: nothing written" "$before" "$(cd kinds && sha256sum *)"

finish
