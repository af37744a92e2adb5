#!/usr/bin/env bash
# zorp -w: names found through the long-name find-first. A pattern matches
# the long or the short name without regard to case; the listing keeps the
# short name in its name column and ends in the long path; -p prints long
# paths; -c and go-here get the host path; the duplicate-info file keeps
# short names; FAT images give what mdir prints; damaged long-name entries
# give the short name; archive members match on their whole last component.
source "$ZQ_TESTS/lib.sh"
export TZ=UTC MTOOLS_SKIP_CHECK=1
MDIR_LONG="$ZQ_TESTS/platform/mdir_long.py"
LFN_EDIT="$ZQ_TESTS/platform/lfn_edit.py"

# Listing lines without their CR, from the code page into UTF-8.
lines() { printf '%s' "$1" | tr -d '\r' | iconv -f CP437 -t UTF-8; }

h=$SCRATCH/host
mkdir -p "$h/Games/Commander Keen" "$h/Long Directory Name/Another Long Directory"
printf 'keen' >"$h/Games/Commander Keen/Commander Keen.exe"
printf 'mm' >"$h/Müller.txt"
printf 'a' >"$h/A long file name.text"
printf 'r' >"$h/readme.md"
printf 'deep' >"$h/Long Directory Name/Another Long Directory/Deep File With A Long Name.txt"
export DOSDRIVES="C=$h"

# name | -w | pattern | expected -pp output (host drive)
while IFS='|' read -r what opt pattern want; do
  [[ -z $what ]] && continue
  run_capture "$ZORP" $opt -pp "C:$pattern"
  expect_eq "host: $what" "$(printf '%b' "$want")" "$(lines "$out")"
done <<'EOF'
without -w the alias alone is seen|| *KEEN* |
a long name with a blank, any case|-w|*keen*|C:\\Games\\Commander Keen\\Commander Keen.exe\n
a whole long name|-w|commander keen.exe|C:\\Games\\Commander Keen\\Commander Keen.exe\n
an extension longer than three|-w|*.text|C:\\A long file name.text\n
without -w the cut extension|-pp|*.TEXT|
the dot rule on long names|-w|*.|
the short name still matches|-w|README.MD|C:\\readme.md\n
long directories|-w|deep*|C:\\Long Directory Name\\Another Long Directory\\Deep File With A Long Name.txt\n
EOF

run_capture "$ZORP" -w "C:*keen*"
expect_eq "listing: exit code" 0 "$rc"
expect_eq "listing: the short name in the name column, the long path at the end" 1 \
  "$(lines "$out" | grep -c '^CO[0-9A-F]*~1\.EXE  *4 .* C:\\Games\\Commander Keen\\Commander Keen\.exe$')"
expect_eq "listing: a matched directory by its long path" 1 \
  "$(lines "$out" | grep -c '^CO[0-9A-F]*~1  *<DIR> .* C:\\Games\\Commander Keen$')"
expect_contains "listing: the summary" "2 filenames matched. (4 bytes).  1 were directories." "$out"

# A word in the locale's character set: the code page's letters fold too.
LC_ALL=C.UTF-8 run_capture "$ZORP" -w -pp "C:mü*"
expect_eq "host: a non-ASCII long name, any case" $'C:\\Müller.txt\r\n' "$out"

# A long path far longer than a short path may be is walked.
long=$h/$(printf 'A Directory Name Of Forty Characters %02d/' 1 2 3 4 5)
mkdir -p "$long"
printf 'x' >"$long/Found.txt"
run_capture "$ZORP" -w -pp "C:found.txt"
expect_eq "a long path of more than 89 characters" "C:\\$(printf '%s' "${long#$h/}" | tr '/' '\\')Found.txt" "$(lines "$out")"
expect_eq "a long path: no message" "" "$err"
rm -rf "$h/A Directory Name Of Forty Characters 01"

# The location filter compares long paths without regard to case.
run_capture "$ZORP" -w -pp -q '\games\commander keen' "C:*"
expect_eq "-q: a long rooted location" 'C:\Games\Commander Keen\Commander Keen.exe' "$(lines "$out")"
run_capture "$ZORP" -w -pp -q 'commander keen' "C:*"
expect_eq "-q: a long location at the path's end" 'C:\Games\Commander Keen\Commander Keen.exe' "$(lines "$out")"

# A disk image met on the walk (-i) is shown by its long name.
mkfs.fat -C -F 12 "$h/Floppy Disk.img" 1440 >/dev/null
printf 'k' >"$SCRATCH/k"
mcopy -i "$h/Floppy Disk.img" "$SCRATCH/k" "::Inside Long Name.txt"
run_capture "$ZORP" -wi -pp "C:inside*"
expect_eq "-i: the image's long name and the long names inside" 'C:\Floppy Disk.img@\Inside Long Name.txt' \
  "$(lines "$out")"
rm -f "$h/Floppy Disk.img"

# -c and go-here get the host path.
log=$SCRATCH/log
run_capture "$ZORP" -w -pp -c "printf '%s\n' * >'$log'" "C:*keen.exe"
expect_eq "-c: the host path" "$h/Games/Commander Keen/Commander Keen.exe" "$(cat "$log")"
gh=$SCRATCH/gohere
ZORP_GOHERE_FILE=$gh run_capture "$ZORP" -w -g1 "C:commander keen"
expect_eq "go-here: exit code" 1 "$rc"
expect_eq "go-here: the host directory" "$h/Games/Commander Keen" "$(cat "$gh")"

# Copy-out writes long names, an archive's members below its long name.
run_capture "$ZORP" -w -pp -o "$SCRATCH/out" "C:*keen.exe"
expect_eq "-o: the copy under its long path" "keen" "$(cat "$SCRATCH/out/C/Games/Commander Keen/Commander Keen.exe" 2>&1)"
mkdir -p "$SCRATCH/zi"
printf 'inner' >"$SCRATCH/zi/Inner Member.txt"
(cd "$SCRATCH/zi" && zip -q "$SCRATCH/zi/Inner Archive.zip" "Inner Member.txt" && zip -q -0 "$h/Outer Archive.zip" "Inner Archive.zip")
run_capture "$ZORP" -wll -pp -o "$SCRATCH/out2" "C:inner member*"
expect_eq "-o: a member of a long-named archive inside another" "inner" \
  "$(cat "$SCRATCH/out2/C/Outer Archive.zip@/Inner Archive.zip@/Inner Member.txt" 2>&1)"
rm -f "$h/Outer Archive.zip"

# The duplicate-info file keeps short names and short paths.
(cd "$SCRATCH" && "$ZORP" -w -upp "C:*keen*" >/dev/null)
expect_eq "-u: short names in the records" 1 "$(grep -ac 'CO[0-9A-F]*~1\.EXE' "$SCRATCH/zorplist.tmp")"
expect_eq "-u: no long name in the records" 0 "$(grep -ac 'Commander' "$SCRATCH/zorplist.tmp")"
rm -f "$SCRATCH/zorplist.tmp"

# Archive members match on their whole last component and show it.
mkdir -p "$SCRATCH/z/docs"
printf 'member' >"$SCRATCH/z/docs/A Member With A Long Name.txt"
(cd "$SCRATCH/z" && zip -qr "$h/Archive With Long Name.zip" docs)
run_capture "$ZORP" -l -pp "C:*long name*"
expect_eq "members: without -w the cut name alone" "" "$(lines "$out")"
run_capture "$ZORP" -wl -pp "C:*long name*"
expect_eq "members: the whole last component" "C:\\Archive With Long Name.zip docs/A Member With A Long Name.txt" \
  "$(lines "$out")"
rm -f "$h/Archive With Long Name.zip"

# FAT images filled by mcopy: every file's long path as mdir prints it.
src=$SCRATCH/src
mkdir -p "$src"
printf 'k' >"$src/k"
for fat in 12 16 32; do
  img=$SCRATCH/fat$fat.img
  case $fat in
    12) mkfs.fat -C -F 12 "$img" 1440 >/dev/null ;;
    16) mkfs.fat -C -F 16 "$img" 20480 >/dev/null ;;
    32) mkfs.fat -C -F 32 "$img" 66000 >/dev/null ;;
  esac
  (
    export LC_ALL=C.UTF-8
    mmd -i "$img" "::Games" "::Games/Commander Keen" "::PLAIN"
    mcopy -i "$img" "$src/k" "::Games/Commander Keen/Commander Keen.exe"
    mcopy -i "$img" "$src/k" "::Games/Commander Keen/COMMANDE.EXE"
    mcopy -i "$img" "$src/k" "::Müller Straße.txt"
    mcopy -i "$img" "$src/k" "::readme.txt"
    mcopy -i "$img" "$src/k" "::PLAIN/SHORT.TXT"
    mcopy -i "$img" "$src/k" "::PLAIN/a name with several dots.tar.gz"
  )
  want=$(LC_ALL=C.UTF-8 mdir -/ -a -i "$img" :: 2>/dev/null | python3 "$MDIR_LONG" |
         grep -v -e 'Games$' -e 'Commander Keen$' -e 'PLAIN$' | sort)
  DOSDRIVES="A=$img" run_capture "$ZORP" -w -pp "A:*"
  expect_eq "FAT-$fat: long paths of every file as mdir prints them" "$want" "$(lines "$out" | sort)"
  DOSDRIVES="A=$img" run_capture "$ZORP" -w -pp "A:*keen.exe"
  expect_eq "FAT-$fat: a long name that the short one would be cut to is not confused" \
    'A:\Games\Commander Keen\Commander Keen.exe' "$(lines "$out")"
  DOSDRIVES="A=$img" run_capture "$ZORP" -pp "A:*"
  expect_eq "FAT-$fat: without -w short paths" 0 "$(lines "$out" | grep -c Commander)"
done

# Damaged long-name entries: the short name, never a misread path.
img=$SCRATCH/damaged.img
mkfs.fat -C -F 12 "$img" 1440 >/dev/null
mcopy -i "$img" "$src/k" "::Commander Keen.exe"
python3 "$LFN_EDIT" "$img" "COMMAN~1EXE" checksum
DOSDRIVES="A=$img" run_capture "$ZORP" -w -pp "A:*"
expect_eq "damaged long name: the short name" 'A:\COMMAN~1.EXE' "$(lines "$out")"
expect_eq "damaged long name: no message" "" "$err"

finish
