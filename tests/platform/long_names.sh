#!/usr/bin/env bash
# The long-name find-first and long paths. FAT-12/16/32 images filled by
# mcopy (VFAT on, as mtools writes by default): every entry's long path as
# the long-name find-first gives it, walking down by long paths, must be
# what `mdir -/ -a` prints; files open by long paths in any case; damaged
# long-name entries give the short name; host trees give their host names
# in the code page.
source "$ZQ_TESTS/lib.sh"
source "$ZQ_TESTS/platform/fat_lib.sh"
export TZ=UTC
LFN_EDIT="$ZQ_TESTS/platform/lfn_edit.py"
MDIR_LONG="$ZQ_TESTS/platform/mdir_long.py"

# The probe's long paths, turned from code page 437 into UTF-8 as mdir prints them.
probe_long_paths() { "$PROBE" longtree "$1" | cut -f1 | iconv -f CP437 -t UTF-8 | sort; }
mdir_long_paths() { LC_ALL=C.UTF-8 mdir -/ -a -i "$1" :: 2>/dev/null | python3 "$MDIR_LONG" | sort; }

src="$SCRATCH/src"
mkdir -p "$src"
printf 'keen\n' >"$src/keen"
printf 'other\n' >"$src/other"
printf 'small\n' >"$src/small"

# fill IMAGE: long, spaced, mixed-case, non-ASCII and lower-case 8.3 names,
# a long directory two levels deep, and a short file whose name the long
# one would be cut down to (COMMANDE.EXE beside "Commander Keen.exe").
fill() {
  local img=$1
  local LC_ALL=C.UTF-8  # mtools takes the names given as UTF-8
  mmd -i "$img" "::Games" "::Games/Commander Keen" "::Long Directory Name"
  mcopy -i "$img" "$src/keen" "::Games/Commander Keen/Commander Keen.exe"
  mcopy -i "$img" "$src/other" "::Games/Commander Keen/COMMANDE.EXE"
  mcopy -i "$img" "$src/small" "::readme.txt"
  mcopy -i "$img" "$src/small" "::MixedCase.Txt"
  mcopy -i "$img" "$src/small" "::Müller Straße.txt"
  mcopy -i "$img" "$src/small" "::a name with several dots.tar.gz"
  mcopy -i "$img" "$src/small" "::Long Directory Name/$(printf 'x%.0s' {1..120}).txt"
  mcopy -i "$img" "$src/small" "::PLAIN.TXT"
}

for fat in 12 16 32; do
  img="$SCRATCH/fat$fat.img"
  case $fat in
    12) mkfs.fat -C -F 12 "$img" 1440 >/dev/null ;;
    16) mkfs.fat -C -F 16 "$img" 20480 >/dev/null ;;
    32) mkfs.fat -C -F 32 "$img" 66000 >/dev/null ;;
  esac
  fill "$img"
  export DOSDRIVES="A=$img"
  expect_eq "FAT-$fat: long paths as mdir prints them" "$(mdir_long_paths "$img")" "$(probe_long_paths A:)"
  expect_eq "FAT-$fat: a long path in another case opens the file" "keen" \
    "$("$PROBE" cat 'A:\GAMES\commander keen\COMMANDER KEEN.EXE' 2>/dev/null)"
  expect_eq "FAT-$fat: the short file a long name would be cut to" "other" \
    "$("$PROBE" cat 'A:\Games\Commander Keen\COMMANDE.EXE' 2>/dev/null)"
  expect_eq "FAT-$fat: short and long components mixed" "keen" \
    "$("$PROBE" cat "A:\\Games\\$("$PROBE" longlist 'A:\Games\*' | grep -a '^Commander Keen	' | cut -f2)\\Commander Keen.exe" 2>/dev/null)"
  expect_eq "FAT-$fat: a pattern matches long and short names" \
    "$(printf 'a name with several dots.tar.gz\n')" \
    "$("$PROBE" longlist 'A:\*.tar.gz' | grep -v '^end' | cut -f1)"
  expect_contains "FAT-$fat: a lower-case 8.3 name keeps its small letters" "readme.txt	README.TXT" \
    "$("$PROBE" longlist 'A:\README.TXT')"
done

# Damaged long-name entries: the short name stands alone; a character the
# code page lacks is "_".
img="$SCRATCH/damaged.img"
mkfs.fat -C -F 12 "$SCRATCH/clean.img" 1440 >/dev/null
mcopy -i "$SCRATCH/clean.img" "$src/keen" "::Commander Keen.exe"
for case in "checksum:COMMAN~1.EXE" "order:COMMAN~1.EXE" "unmark:COMMAN~1.EXE" "drop-first:COMMAN~1.EXE" \
            "surrogate:COMMAN~1.EXE" "lacking:_ommander Keen.exe"; do
  action=${case%%:*} want=${case#*:}
  cp "$SCRATCH/clean.img" "$img"
  python3 "$LFN_EDIT" "$img" "COMMAN~1EXE" "$action"
  expect_eq "damaged long name ($action)" "$want	COMMAN~1.EXE" "$(DOSDRIVES="A=$img" "$PROBE" longlist 'A:\*' | grep -v '^end')"
  expect_eq "damaged long name ($action): the file opens by its short name" "keen" \
    "$(DOSDRIVES="A=$img" "$PROBE" cat 'A:\COMMAN~1.EXE' 2>/dev/null)"
done

# A host tree: host names in the code page (a character it lacks as "_", a
# backslash as "_" so that the long path can be taken apart again), looked
# up by long paths in any case.
host="$SCRATCH/host"
mkdir -p "$host/Games/Commander Keen" "$host/Long Directory"
printf 'keen\n' >"$host/Games/Commander Keen/Commander Keen.exe"
printf 'm\n' >"$host/Müller.txt"
printf 'c\n' >"$host/中.txt"
printf 'b\n' >"$host/back\\slash"
printf 'r\n' >"$host/README.TXT"
export DOSDRIVES="C=$host"
expect_eq "host: long paths" "$(printf '%s\n' 'C:\Games' 'C:\Games\Commander Keen' \
  'C:\Games\Commander Keen\Commander Keen.exe' 'C:\Long Directory' 'C:\Müller.txt' 'C:\README.TXT' \
  'C:\_.txt' 'C:\back_slash' | sort)" "$(probe_long_paths C:)"
expect_eq "host: a long path in another case opens the file" "keen" \
  "$("$PROBE" cat 'C:\games\COMMANDER KEEN\commander keen.EXE' 2>/dev/null)"
expect_eq "host: the long path's host path" "$host/Games/Commander Keen/Commander Keen.exe" \
  "$("$PROBE" hostpath 'C:\Games\Commander Keen\Commander Keen.exe')"
expect_eq "host: a backslash in a host name" "b" "$("$PROBE" cat 'C:\back_slash' 2>/dev/null)"
expect_eq "host: short names are as before" "GAMES" "$("$PROBE" longlist 'C:\Games' | cut -f2 | head -1)"

finish
