#!/usr/bin/env bash
# Copy-out without -w writes the long names the drive holds: host folders
# and files, VFAT names inside a floppy image (loose, in a long-named host
# folder), Joliet names on a CD image, and the long-named folder of a ZIP;
# the same run with -w writes the same tree.
source "$ZQ_TESTS/lib.sh"
source "$ZQ_TESTS/inside/inside_lib.sh"

C=$SCRATCH/C
w=$SCRATCH/w
mkdir -p "$C/Some Long Folder/Another Long One" "$w/cd/Joliet Folder" "$w/zip"
echo host >"$C/Some Long Folder/Another Long One/A Long File Name.txt"
mkfs.fat -C "$w/disk.img" 1440 >/dev/null
mmd -i "$w/disk.img" "::/Long Dir Inside"
echo vfat >"$w/v.txt"
mcopy -i "$w/disk.img" "$w/v.txt" "::/Long Dir Inside/Inner Long Name.txt"
cp "$w/disk.img" "$C/Some Long Folder/Floppy Image.img"
echo joliet >"$w/cd/Joliet Folder/Joliet File Name.txt"
genisoimage -quiet -J -o "$C/disc.iso" "$w/cd"
echo member >"$w/zip/Member.txt"
(cd "$w/zip" && zip -q "$C/Some Long Folder/Long Archive.zip" Member.txt)

want='C/Some Long Folder/Another Long One/A Long File Name.txt host
C/Some Long Folder/Floppy Image.img@/Long Dir Inside/Inner Long Name.txt vfat
C/Some Long Folder/Long Archive.zip@/Member.txt member
C/disc.iso@/Joliet Folder/Joliet File Name.txt joliet'
tree() { (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | while read -r f; do printf '%s %s\n' "$f" "$(cat "$f")"; done); }
for w_opt in "" -w; do
  run_capture env DOSDRIVES="C=$C" "$ZORP" -il $w_opt -b -o "$SCRATCH/out$w_opt" 'C:*.TXT'
  expect_eq "copy-out $w_opt: exit 0" 0 "$rc"
  expect_eq "copy-out $w_opt: the long names" "$want" "$(tree "$SCRATCH/out$w_opt")"
done
finish
