#!/usr/bin/env bash
# zorp -i: disk images met on the walk are walked like directories. Every
# entry inside each image, as zorp lists it under IMAGE@\ (IMAGE#N@\ for a
# partition, ARCHIVE@IMAGE@\ for a member), against what mdir -/ -a reports
# for that image: floppies and a superfloppy on a host drive, an MBR image
# with primary and logical partitions, FAT-32, an image inside an image (and
# on an image drive), images zipped deflated and stored, stored in ARJ and
# LZH. Then paths, counts, quorl across images, read-only actions, and the
# bad inputs: damaged and truncated images, files that only look like
# images, nesting past the bound; nothing is ever written.
source "$ZQ_TESTS/lib.sh"
source "$ZQ_TESTS/finder/finder_lib.sh"

work=$SCRATCH/work
mkdir -p "$work/src" "$SCRATCH/C/FLOPPY" "$SCRATCH/C/HD" "$SCRATCH/C/ZIPS" "$SCRATCH/C/BAD" "$SCRATCH/C/NEST"
touch -d '1994-07-08 09:10:00' "$work/src" 2>/dev/null
put() {  # put IMAGE DOSPATH TEXT: a file with a known date
  printf '%s\n' "$3" >"$work/src/f"
  touch -d '1994-07-08 09:10:00' "$work/src/f"
  mcopy -m -i "$1" "$work/src/f" "::$2"
}
# floppy FILE KB NAME: a diskette with files in a few directories, a hidden one.
floppy() {
  mkfs.fat -C "$1" "$2" >/dev/null
  mmd -i "$1" ::/DOCS ::/DOCS/OLD ::/GAMES
  put "$1" /README.TXT "readme of $3"
  put "$1" /DOCS/NOTES.TXT "notes $3"
  put "$1" /DOCS/OLD/HISTORY.DOC "history"
  put "$1" "/GAMES/$3.EXE" "game $3"
  put "$1" /HIDDEN.SYS "sys"
  mattrib -i "$1" +h ::/HIDDEN.SYS
}

C=$SCRATCH/C
floppy "$C/FLOPPY/DISK01.IMG" 1440 TETRIS
floppy "$C/FLOPPY/disk02.ima" 720 PACMAN
# A superfloppy FAT-16 holding a floppy of its own.
mkfs.fat -F 16 -C "$C/HD/BIG.DSK" 16384 >/dev/null
floppy "$work/inner.img" 360 INNER
mmd -i "$C/HD/BIG.DSK" ::/IMAGES
mcopy -i "$C/HD/BIG.DSK" "$work/inner.img" ::/IMAGES/INNER.IMG
put "$C/HD/BIG.DSK" /AUTOEXEC.BAT "echo"
# An MBR image: primary partition 1, logical partitions 5 and 6.
truncate -s 40M "$C/HD/PARTS.IMG"
printf 'label: dos\n2048,16384,6\n18432,,5\n,16384,6\n,,6\n' | sfdisk -q "$C/HD/PARTS.IMG"
starts=$(sfdisk -d "$C/HD/PARTS.IMG" | awk '/start=/ && !/type=5/ { sub(",", "", $4); print $4 }')
n=0
for s in $starts; do
  n=$((n + 1))
  mkfs.fat -F 16 -s 1 -C "$work/part$n" 8192 >/dev/null
  mmd -i "$work/part$n" ::/PART$n
  put "$work/part$n" "/PART$n/IN$n.TXT" "part $n"
  dd if="$work/part$n" of="$C/HD/PARTS.IMG" bs=512 seek="$s" conv=notrunc 2>/dev/null
done
mkfs.fat -F 32 -C "$C/HD/F32.IMG" 40000 >/dev/null
put "$C/HD/F32.IMG" /BIG32.TXT "fat32"
mmd -i "$C/HD/F32.IMG" ::/DEEP
put "$C/HD/F32.IMG" /DEEP/DEEP.TXT "deep"
# Archives of a floppy: deflated and stored ZIP, stored ARJ and LZH, and a
# compressed ARJ, whose member is unpacked whole before it is walked.
cp "$C/FLOPPY/DISK01.IMG" "$work/DISK01.IMG"
(cd "$work" && zip -q -9 "$C/ZIPS/DEFLATED.ZIP" DISK01.IMG && zip -q -0 "$C/ZIPS/STORED.ZIP" DISK01.IMG &&
  arj a -m0 -y "$C/ZIPS/STORED.ARJ" DISK01.IMG >/dev/null && arj a -m1 -y "$C/ZIPS/PACKED.ARJ" DISK01.IMG >/dev/null &&
  lha azq "$C/ZIPS/STORED.LZH" DISK01.IMG) >/dev/null 2>&1

before=$(cd "$C" && find . -type f -exec sha256sum {} + | sort)

run_capture env DOSDRIVES="C=$C" "$ZORP" -i 'C:*'
listing=$(printf '%s' "$out" | zorp_norm)
expect_eq "host walk: no messages" "" "$err"
part_spec() { echo "$C/HD/PARTS.IMG@@$(($(echo "$starts" | sed -n "$1p") * 512))"; }
cases=(
  "C:\\FLOPPY\\DISK01.IMG@|$C/FLOPPY/DISK01.IMG"
  "C:\\FLOPPY\\DISK02.IMA@|$C/FLOPPY/disk02.ima"
  "C:\\HD\\BIG.DSK@|$C/HD/BIG.DSK"
  "C:\\HD\\BIG.DSK@\\IMAGES\\INNER.IMG@|$work/inner.img"
  "C:\\HD\\PARTS.IMG#1@|$(part_spec 1)"
  "C:\\HD\\PARTS.IMG#5@|$(part_spec 2)"
  "C:\\HD\\PARTS.IMG#6@|$(part_spec 3)"
  "C:\\HD\\F32.IMG@|$C/HD/F32.IMG"
)
for c in "${cases[@]}"; do
  prefix=${c%%|*} entry=${c#*|}
  want=$(expected "$prefix" "$entry")
  [[ -n $want ]] || fail "$prefix: mdir lists nothing"
  expect_eq "inside $prefix against mdir" "$want" "$(printf '%s\n' "$listing" | inside "$prefix")"
done

# Members: -l lists archive members, -b the plain files beside them.
run_capture env DOSDRIVES="C=$C" "$ZORP" -ilb 'C:*'
listing=$(printf '%s' "$out" | zorp_norm)
for a in DEFLATED.ZIP STORED.ZIP STORED.ARJ STORED.LZH PACKED.ARJ; do
  prefix="C:\\ZIPS\\$a@DISK01.IMG@"
  expect_eq "inside $prefix against mdir" "$(expected "$prefix" "$C/FLOPPY/DISK01.IMG")" \
    "$(printf '%s\n' "$listing" | inside "$prefix")"
done
expect_eq "the compressed ARJ member: no cannot-recurse line" "" "$(printf '%s' "$err" | grep "Can't recurse")"

# Archives inside images: their members are shown under the image's path
# (not the letter the walk lent the image), in listings, copies and -c,
# for an image in a folder, one inside it, and one in a stored ZIP.
A=$SCRATCH/ARCIN
mkdir -p "$A" "$work/notes"
printf 'note one\n' >"$work/notes/NOTE1.TXT"
printf 'note two\n' >"$work/notes/NOTE2.TXT"
(cd "$work/notes" && zip -q "$work/NOTES.ZIP" NOTE1.TXT NOTE2.TXT)
mkfs.fat -C "$work/IN.IMG" 160 >/dev/null
mcopy -i "$work/IN.IMG" "$work/NOTES.ZIP" ::/
mkfs.fat -C "$A/ARC.IMG" 360 >/dev/null
mmd -i "$A/ARC.IMG" ::/DOCS
mcopy -i "$A/ARC.IMG" "$work/NOTES.ZIP" ::/DOCS/
mcopy -i "$A/ARC.IMG" "$work/IN.IMG" ::/
(cd "$A" && zip -q -0 IMG.ZIP ARC.IMG)
members=$(unzip -Z1 "$work/NOTES.ZIP")
want=""
for at in 'C:\ARC.IMG@\IN.IMG@\NOTES.ZIP' 'C:\ARC.IMG@\DOCS\NOTES.ZIP' \
          'C:\IMG.ZIP@ARC.IMG@\IN.IMG@\NOTES.ZIP' 'C:\IMG.ZIP@ARC.IMG@\DOCS\NOTES.ZIP'; do
  for m in $members; do want+="$at $m"$'\n'; done
done
run_capture env DOSDRIVES="C=$A" "$ZORP" -il -pp 'C:NOTE*'
expect_eq "archive members inside images: paths" "${want%$'\n'}" "$(printf '%s' "$out" | tr -d '\r')"
expect_eq "archive members inside images: no messages" "" "$err"
run_capture env DOSDRIVES="C=$A" "$ZORP" -il 'C:NOTE1.TXT'
expect_contains "listing line" 'NOTE1.TXT          9' "$out"
expect_contains "listing directory column" ' C:\ARC.IMG@\IN.IMG@\NOTES.ZIP ' "$out"
[[ $out != *[D-Z]:\\* ]] && pass || fail "a lent drive letter shown: $out"
run_capture env DOSDRIVES="C=$A" "$ZORP" -il -o "$SCRATCH/arcout" 'C:NOTE2.TXT'
expect_eq "-o copies members inside images below the image's path" "note two" \
  "$(cat "$SCRATCH/arcout/C/ARC.IMG@/DOCS/NOTES.ZIP@/NOTE2.TXT" 2>&1)"
expect_eq "-o makes no directory of a lent letter" "C" "$(ls "$SCRATCH/arcout")"

# A CD image in a folder, and zipped: walked as a CD-ROM drive.
mkdir -p "$work/cd/DOCS" "$SCRATCH/CD"
printf 'cd readme\n' >"$work/cd/README.TXT"
printf 'cd notes\n' >"$work/cd/DOCS/NOTES.TXT"
genisoimage -quiet -o "$SCRATCH/CD/SHARE.ISO" "$work/cd" 2>/dev/null
(cd "$SCRATCH/CD" && zip -q SHARE.ZIP SHARE.ISO)
# The folder's own directories are walked after the CD's, each once.
mkdir -p "$SCRATCH/CD/AFTER/DOCS"
printf 'after\n' >"$SCRATCH/CD/AFTER/DOCS/LATE.TXT"
run_capture env DOSDRIVES="C=$SCRATCH/CD" "$ZORP" -ilb -pp 'C:*.TXT'
expect_eq "CD images" 'C:\SHARE.ISO@\README.TXT
C:\SHARE.ISO@\DOCS\NOTES.TXT
C:\SHARE.ZIP@SHARE.ISO@\README.TXT
C:\SHARE.ZIP@SHARE.ISO@\DOCS\NOTES.TXT
C:\AFTER\DOCS\LATE.TXT' "$(printf '%s' "$out" | tr -d '\r')"
expect_eq "CD images: no messages" "" "$err"

# On an image drive the walk is the FAT walk; the image inside is entered too.
run_capture env DOSDRIVES="A=$C/HD/BIG.DSK" "$ZORP" -i 'A:*'
expect_eq "image drive: inside INNER.IMG" "$(expected 'A:\IMAGES\INNER.IMG@' "$work/inner.img")" \
  "$(printf '%s' "$out" | zorp_norm | inside 'A:\IMAGES\INNER.IMG@')"

# Paths: -pp, the listing's directory column, -v.
text() { printf '%s' "$out" | tr -d '\r'; }
run_capture env DOSDRIVES="C=$C" "$ZORP" -i -pp 'C:NOTES.TXT'
expect_eq "-pp paths" 'C:\FLOPPY\DISK01.IMG@\DOCS\NOTES.TXT
C:\FLOPPY\DISK02.IMA@\DOCS\NOTES.TXT
C:\HD\BIG.DSK@\IMAGES\INNER.IMG@\DOCS\NOTES.TXT' "$(text)"
run_capture env DOSDRIVES="C=$C" "$ZORP" -i 'C:TETRIS.EXE'
expect_contains "listing line" "TETRIS.EXE        12  7-08-94  9:10 C:\\FLOPPY\\DISK01.IMG@\\GAMES\\" "$out"
run_capture env DOSDRIVES="C=$C/FLOPPY" "$ZORP" -iv 'C:*.EXE'
expect_contains "-v names the image's root" $'C:\\DISK01.IMG@\r\n' "$out"
# Counts: entries inside are files and directories, the image is a file.
run_capture env DOSDRIVES="C=$C/FLOPPY" "$ZORP" -i 'C:*.TXT'
expect_contains "summary" "Scanned 12 files (2,211,948 bytes) in 9 directories." "$out"
expect_contains "matches" "   4 filenames matched. (60 bytes).  0 were directories." "$out"
# Filters work inside: sizes, dates, executables, hidden files marked.
run_capture env DOSDRIVES="C=$C/FLOPPY" "$ZORP" -i -x -pp 'C:*'
expect_eq "-x inside" 'C:\DISK01.IMG@\GAMES\TETRIS.EXE
C:\DISK02.IMA@\GAMES\PACMAN.EXE' "$(text)"
run_capture env DOSDRIVES="C=$C/FLOPPY" "$ZORP" -i -pp 'C:HIDDEN.SYS'
expect_eq "hidden files inside" 'C:\DISK01.IMG@\HIDDEN.SYS
C:\DISK02.IMA@\HIDDEN.SYS' "$(text)"
# Without -i an image is only a file.
run_capture env DOSDRIVES="C=$C" "$ZORP" 'C:*'
[[ $out != *"@\\"* ]] && pass || fail "without -i nothing inside is listed"

# quorl through its ZORP parameters: the same names on several images.
(cd "$SCRATCH" && DOSDRIVES="C=$C/FLOPPY" "$QUORL" C: '* -i' >"$SCRATCH/q.out" 2>&1)
q=$(tr -d '\r' <"$SCRATCH/q.out")
expect_contains "quorl: README.TXT on both floppies" 'C:\DISK01.IMG@\' "$q"
expect_contains "quorl: the second copy" 'C:\DISK02.IMA@\' "$q"
expect_contains "quorl: NOTES.TXT" 'NOTES.TXT' "$q"

# Actions: delete refuses, -c gets the path as printed.
printf 'yyyy' | DOSDRIVES="C=$C/FLOPPY" "$ZORP" -i -c 'DEL *' 'C:README.TXT' >"$SCRATCH/d.out" 2>"$SCRATCH/d.err"
expect_contains "delete refused" "Delete it? Y -Error!" "$(cat "$SCRATCH/d.err")"
run_capture env DOSDRIVES="C=$C/FLOPPY" "$ZORP" -i -c 'cat *' 'C:TETRIS.EXE'
expect_contains "-c gets a copy of the file inside" 'game TETRIS' "$out"
run_capture env DOSDRIVES="C=$C/FLOPPY" "$ZORP" -i -pp -o "$SCRATCH/out" 'C:NOTES.TXT'
expect_eq "-o copies out of images" "notes TETRIS" "$(cat "$SCRATCH/out/C/DISK01.IMG@/DOCS/NOTES.TXT" 2>&1)"

# Bad inputs.
B=$C/BAD
printf 'just some text\r\n' >"$B/DISK.IMG"
(cd "$work" && zip -q "$B/RENAMED.IMG" DISK01.IMG)
head -c 300000 "$C/FLOPPY/DISK01.IMG" >"$B/CUT.IMG"
cp "$C/FLOPPY/DISK01.IMG" "$B/DAMAGED.IMG"
# The first data cluster is DOCS: its "." and ".." entries overwritten.
printf 'XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX' |
  dd of="$B/DAMAGED.IMG" bs=1 seek=$((33 * 512)) conv=notrunc 2>/dev/null
head -c 1474560 /dev/zero >"$B/ZEROS.DAT"
cp "$C/FLOPPY/DISK01.IMG" "$B/LAST.IMG"
# A deflated image whose packed data are damaged where its boot sector lies
# (zip -X: they start 40 bytes in): named, the walk goes on.
(cd "$work" && zip -q -X -9 "$B/BROKEN.ZIP" DISK01.IMG)
printf '\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377' |
  dd of="$B/BROKEN.ZIP" bs=1 seek=44 conv=notrunc 2>/dev/null
before_bad=$(cd "$B" && sha256sum * | sort)
run_capture env DOSDRIVES="C=$B" "$ZORP" -i 'C:*'
bad=$(printf '%s' "$out" | zorp_norm)
expect_contains "a text file named .IMG is a file" 'C:\DISK.IMG 16 ' "$bad"
expect_contains "a renamed ZIP is a file" 'C:\RENAMED.IMG ' "$bad"
[[ $bad != *'DISK.IMG@'* && $bad != *'RENAMED.IMG@'* && $bad != *'ZEROS.DAT@'* ]] && pass || fail "look-alikes entered"
expect_contains "truncated image named" 'Disk image cut short: "C:\CUT.IMG@"' "$err"
expect_contains "damaged image named" 'INVALID directory: "C:\DAMAGED.IMG@\DOCS"' "$err"
expect_eq "the walk goes on after them" "$(expected 'C:\LAST.IMG@' "$B/LAST.IMG")" "$(printf '%s\n' "$bad" | inside 'C:\LAST.IMG@')"
run_capture env DOSDRIVES="C=$B" "$ZORP" -ilb -pp 'C:*.EXE'
[[ $out != *'BROKEN.ZIP@DISK01.IMG@'* ]] && pass || fail "damaged deflated image entered"
[[ $err == *'Can'"'"'t look inside "C:\BROKEN.ZIP@DISK01.IMG": damaged data'* ]] && pass ||
  fail "damaged deflated image named: $err"
expect_contains "the walk goes on after it" 'C:\LAST.IMG@\GAMES\TETRIS.EXE' "$out"
expect_eq "bad inputs: nothing written" "$before_bad" "$(cd "$B" && sha256sum * | sort)"

# Nesting is bounded: images inside images nine deep, the ninth not entered.
N=$C/NEST
prev=""
for level in 9 8 7 6 5 4 3 2 1 0; do
  mkfs.fat -C "$work/L$level.IMG" $((180 + 200 * (9 - level))) >/dev/null
  put "$work/L$level.IMG" "/AT$level.TXT" "level $level"
  [[ -n $prev ]] && mcopy -i "$work/L$level.IMG" "$prev" "::/L$((level + 1)).IMG"
  prev=$work/L$level.IMG
done
cp "$prev" "$N/L0.IMG"
run_capture env DOSDRIVES="C=$N" "$ZORP" -i -pp 'C:AT*.TXT'
expect_eq "eight levels walked" 8 "$(printf '%s' "$out" | grep -c 'AT[0-9].TXT')"
expect_contains "the ninth named" 'Can'"'"'t look inside "C:\L0.IMG@\L1.IMG@\L2.IMG@\L3.IMG@\L4.IMG@\L5.IMG@\L6.IMG@\L7.IMG@\L8.IMG": images nested too deep' "$err"

expect_eq "nothing written to any image or archive" "$before" \
  "$(cd "$C" && find . -type f ! -path './BAD/*' ! -path './NEST/*' -exec sha256sum {} + | sort)"
finish
