#!/usr/bin/env bash
# zorp and quorl on CD-ROM drives: a collection on a CD image made by
# genisoimage (Joliet and Rock Ridge beside the primary tree), as .iso and
# as a raw .bin, gives every search the same output as the same tree on a
# host drive: listings, archives (-l, -ll), descriptions (-4), duplicate
# names, sizes and contents (quorl, -i, -ii). -n skips the CD as it skips
# every drive walked entry by entry, and a delete answers " -Error!"
# without touching the image.
source "$ZQ_TESTS/lib.sh"
export TZ=UTC
cd "$SCRATCH" || exit 1

stamp='1996-03-14 15:09:26'
tree=$SCRATCH/tree
mkdir -p "$tree/GAMES" "$tree/UTILS" "$tree/TEXT/OLD" zipsrc
printf 'Read me first\r\n' >"$tree/README.TXT"
printf 'Read me too\r\n' >"$tree/UTILS/README.TXT"
printf 'Read me first\r\n' >"$tree/TEXT/OLD/README.TXT"
head -c 30000 /dev/urandom >"$tree/UTILS/PKZ204G.EXE"
cp "$tree/UTILS/PKZ204G.EXE" "$tree/TEXT/PKZ204G.EXE"
printf 'Falling blocks\r\n' >zipsrc/TETRIS.DOC
head -c 5000 /dev/urandom >zipsrc/TETRIS.EXE
touch -d "$stamp" zipsrc/*
(cd zipsrc && zip -q -X ../TETRIS.ZIP TETRIS.DOC TETRIS.EXE && zip -q -X -0 "$tree/GAMES/GAMES.ZIP" ../TETRIS.ZIP)
mv TETRIS.ZIP "$tree/GAMES/"
printf 'TETRIS.ZIP Falling blocks, shareware 1989\r\nGAMES.ZIP Every game in one\r\n' >"$tree/GAMES/DESCRIPT.ION"
find "$tree" -exec touch -d "$stamp" {} +
genisoimage -quiet -J -r -o cd.iso "$tree" 2>/dev/null
python3 "$ZQ_TESTS/platform/cd_tools.py" raw 1 cd.iso cd.bin
before=$(sha256sum cd.iso cd.bin)

# Each search gives on the CD what it gives on the host tree.
while IFS= read -r words; do
  read -ra w <<<"$words"
  DOSDRIVES="E=$tree" run_capture "$ZORP" "${w[@]}"
  want=$out want_rc=$rc
  for img in cd.iso cd.bin; do
    DOSDRIVES="E=$img" run_capture "$ZORP" "${w[@]}"
    expect_eq "$img: zorp $words" "$want" "$out"
    expect_eq "$img: zorp $words: exit code" "$want_rc" "$rc"
  done
done <<'WORDS'
E:*
-e E:*.TXT
-l E:*
-ll E:*
-lb E:TETRIS*
-4 E:shareware
-pp E:README
-n E:*
-s E:*
WORDS
expect_contains "a member of an archive on the CD" 'TETRIS.EXE      5000  3-14-96 15:09 E:\GAMES\TETRIS.ZIP' \
  "$(DOSDRIVES=E=cd.iso "$ZORP" -l 'E:TETRIS.EXE')"
expect_contains "-n skips the CD" 'Scanned 0 files' "$(DOSDRIVES=E=cd.iso "$ZORP" -n 'E:*')"

# quorl: duplicate names, names and sizes, and contents (CRC-32 of files
# read from the CD).
for opt in "" -i -ii; do
  DOSDRIVES="E=$tree" run_capture "$QUORL" $opt E:
  want=$out
  DOSDRIVES="E=cd.iso" run_capture "$QUORL" $opt E:
  expect_eq "quorl $opt E: as on the host" "$want" "$out"
  expect_eq "quorl $opt E: exit code" 0 "$rc"
done
DOSDRIVES="E=cd.iso" run_capture "$QUORL" -ii E:
expect_contains "quorl -ii: the same contents found" 'PKZ204G.EXE' "$out"

# The delete action: refused, nothing written.
printf 'y' | DOSDRIVES=E=cd.iso "$ZORP" -c 'DEL *' 'E:README.TXT' >"$SCRATCH/del.out" 2>"$SCRATCH/del.err"
expect_contains "delete on a CD: refused" ' -Error!' "$(cat "$SCRATCH/del.err")"
expect_eq "the images unchanged" "$before" "$(sha256sum cd.iso cd.bin)"
finish
