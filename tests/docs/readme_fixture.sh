#!/usr/bin/env bash
# Builds, in the current directory, the files that the README's examples
# use: disk1.img (a 1.44 MB floppy; disk1.imd, the same as an ImageDisk
# image), hd.img (a hard disk with a partition table and one FAT-16
# partition; hd.vhd and hd.qcow2, the same as a dynamic VHD and a qcow2
# image), shareware.iso (a CD image; game.cue and game.bin, the same
# as a CUE sheet and its BIN file),
# collection/ (a directory tree) and floppies/ (a folder of floppy images,
# one of them zipped).
# Every name, size and date is fixed, so the examples' output is too.
set -eu
export TZ=UTC MTOOLS_SKIP_CHECK=1
stamp='1993-05-31 18:00'

le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }

# The floppy: a game with its description, a read-me and notes.
mkdir -p floppy/GAMES floppy/DOCS
printf 'Read me first\r\n' > floppy/README.TXT
printf 'Tetris for DOS\r\n' > floppy/GAMES/TETRIS.DOC
head -c 12345 /dev/zero > floppy/GAMES/TETRIS.EXE
printf 'TETRIS.EXE Falling blocks, shareware 1989\r\nTETRIS.DOC How to play\r\n' > floppy/GAMES/DESCRIPT.ION
printf 'Notes\r\n' > floppy/DOCS/NOTES.TXT
find floppy -exec touch -d "$stamp" {} +
mkfs.fat -C -i 1234ABCD -n DISK1 disk1.img 1440 >/dev/null
mcopy -s -m -i disk1.img floppy/* ::/

# The hard disk: one FAT-16 partition 1 MiB in, with DOS, tools and a ZIP.
mkdir -p hd/DOS hd/UTIL hd/ARCHIVE zipsrc
printf 'Read me first\r\n' > hd/README.TXT
head -c 54619 /dev/zero > hd/DOS/COMMAND.COM
head -c 42166 /dev/zero > hd/UTIL/PKZIP.EXE
printf 'hello\r\n' > zipsrc/HELLO.TXT
head -c 2048 /dev/zero > zipsrc/HELLO.EXE
find hd zipsrc -exec touch -d "$stamp" {} +
(cd zipsrc && zip -q -X ../hd/ARCHIVE/HELLO.ZIP HELLO.TXT HELLO.EXE)
touch -d "$stamp" hd/ARCHIVE/HELLO.ZIP hd/ARCHIVE
start=2048 sectors=$((40 * 2048))
truncate -s $(((start + sectors) * 512)) hd.img
mkfs.fat -F 16 -i 5678DCBA -n HARDDISK --offset $start hd.img $((sectors / 2)) >/dev/null
{ printf '\x80\xfe\xff\xff\x06\xfe\xff\xff'; printf "$(le32 $start)"; printf "$(le32 $sectors)"; } |
  dd of=hd.img bs=1 seek=446 conv=notrunc status=none
printf '\x55\xaa' | dd of=hd.img bs=1 seek=510 conv=notrunc status=none
mcopy -s -m -i "hd.img@@$((start * 512))" hd/* ::/

# A shareware CD: ISO level 2, so that a long name stays long, with Joliet
# and Rock Ridge names beside it, as CD collections were made.
mkdir -p cd/GAMES cd/UTILS cdzip
printf 'Read me first\r\n' > cd/README.TXT
head -c 12345 /dev/zero > cdzip/TETRIS.EXE
printf 'Tetris for DOS\r\n' > cdzip/TETRIS.DOC
find cdzip -exec touch -d "$stamp" {} +
(cd cdzip && zip -q -X ../cd/GAMES/TETRIS.ZIP TETRIS.EXE TETRIS.DOC)
printf 'TETRIS.ZIP Falling blocks, shareware 1989\r\n' > cd/GAMES/DESCRIPT.ION
head -c 4321 /dev/zero > cdzip/DISKEDIT.EXE
touch -d "$stamp" cdzip/DISKEDIT.EXE
(cd cdzip && zip -q -X ../cd/UTILS/disk_editor_v12.zip DISKEDIT.EXE)
find cd -exec touch -d "$stamp" {} +
genisoimage -quiet -iso-level 2 -J -r -V SHAREWARE -o shareware.iso cd 2>/dev/null

# The hard disk as Virtual PC and QEMU keep it.
qemu-img convert -O vpc hd.img hd.vhd
qemu-img convert -O qcow2 hd.img hd.qcow2

# The floppy as ImageDisk made it, and the CD as a BIN file with its CUE sheet.
dsktrans -itype raw -otype imd disk1.img disk1.imd >/dev/null 2>&1 </dev/null
cp shareware.iso game.bin
printf 'FILE "GAME.BIN" BINARY\r\n  TRACK 01 MODE1/2048\r\n    INDEX 01 00:00:00\r\n' > game.cue

# A directory tree of unpacked files.
mkdir -p collection/docs collection/games
printf 'Read me first\r\n' > collection/README.TXT
printf 'Notes\r\n' > collection/docs/notes.txt
head -c 12345 /dev/zero > collection/games/tetris.exe
find collection -exec touch -d "$stamp" {} +

# A folder of floppy images: the floppy above and a second one, zipped.
mkdir -p floppies second
printf 'Pac-Man clone\r\n' > second/PACMAN.DOC
head -c 23456 /dev/zero > second/PACMAN.EXE
find second -exec touch -d "$stamp" {} +
# A frozen clock (-f): the creation times mcopy writes are the same on every run,
# and so is the zipped image.
faketime -f "$stamp:00" mkfs.fat -C -i 1234ABCE -n DISK2 second.img 720 >/dev/null
faketime -f "$stamp:00" mcopy -m -i second.img second/* ::/
cp disk1.img floppies/DISK1.IMG
touch -d "$stamp" second.img
(zip -q -X floppies/DISK2.ZIP second.img)
touch -d "$stamp" floppies/DISK1.IMG floppies/DISK2.ZIP floppies
rm -rf floppy hd zipsrc cd cdzip second second.img
