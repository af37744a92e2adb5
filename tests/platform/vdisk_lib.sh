# Helpers of the virtual hard-disk scripts: the raw disk that qemu-img
# converts to each kind, made by sfdisk, mkfs.fat and mcopy, and the editor
# of images. A script sources this after lib.sh.
EDIT="python3 $ZQ_TESTS/platform/vdisk_edit.py"
command -v qemu-img >/dev/null || { echo "qemu-img missing"; exit 77; }
export MTOOLS_SKIP_CHECK=1

# vdisk_put IMAGESPEC DOSPATH TEXT: a file holding TEXT, dated 1995-03-04.
vdisk_put() {
  printf '%s\n' "$3" >"$SCRATCH/.vdisk_file"
  touch -d '1995-03-04 05:06:00' "$SCRATCH/.vdisk_file"
  mcopy -m -i "$1" "$SCRATCH/.vdisk_file" "::$2"
}

# vdisk_raw FILE MB: an MBR disk of MB megabytes with one FAT-16 partition
# from 1 MB to its end (spelled FILE@@1M to mtools) holding README.TXT,
# DOCS\NOTES.TXT and DOCS\OLD\HISTORY.DOC.
vdisk_raw() {
  truncate -s "$2M" "$1"
  printf 'label: dos\n2048,,6\n' | sfdisk -q "$1"
  mkfs.fat -F 16 -s 1 --offset 2048 "$1" $((($2 * 2048 - 2048) / 2)) >/dev/null
  mmd -i "$1@@1M" ::/DOCS ::/DOCS/OLD
  vdisk_put "$1@@1M" /README.TXT "readme"
  vdisk_put "$1@@1M" /DOCS/NOTES.TXT "notes"
  vdisk_put "$1@@1M" /DOCS/OLD/HISTORY.DOC "history"
}

# vdisk_convert RAW FIXED.VHD DYNAMIC.VHD SPARSE.VMDK FLAT.VMDK PLAIN.QCOW2
#   PACKED.QCOW2 DYNAMIC.VDI [FIXED.VDI]: the raw disk converted by
#   qemu-img to each kind, written to the paths given in this order.
vdisk_convert() {
  local raw=$1
  qemu-img convert -O vpc -o subformat=fixed "$raw" "$2"
  qemu-img convert -O vpc "$raw" "$3"
  qemu-img convert -O vmdk "$raw" "$4"
  qemu-img convert -O vmdk -o subformat=monolithicFlat "$raw" "$5"
  qemu-img convert -O qcow2 "$raw" "$6"
  qemu-img convert -c -O qcow2 "$raw" "$7"
  qemu-img convert -O vdi "$raw" "$8"
  [[ $# -lt 9 ]] || qemu-img convert -O vdi -o static=on "$raw" "$9"
}
