#!/usr/bin/env bash
# Names and descriptions in a code page: UTF-8 patterns typed under a UTF-8
# locale against names written by mtools in code pages 437 and 850 and
# descriptions written in them, host names with letters outside ASCII, ZIP
# names flagged as UTF-8, DOSCODEPAGE choosing the table both ways, and
# what a word holding a character the code page lacks does.
source "$ZQ_TESTS/lib.sh"
cd "$SCRATCH" || exit 1
u8() { LC_ALL=C.UTF-8 "$@"; }

# A floppy with names in code page 437 and one in code page 850, written by
# mtools from UTF-8 host names, each with a DESCRIPT.ION in its code page.
mkdir -p src437 src850
printf 'x\n' > src437/Müller.txt
printf 'yy\n' > src437/Grün.doc
printf 'zzz\n' > src850/Børge.txt
printf 'MÜLLER.TXT Grüße aus Köln.\r\nGRÜN.DOC Das Grün, v1.2\r\n' | iconv -f UTF-8 -t CP437 > src437/DESCRIPT.ION
printf 'BØRGE.TXT Smørrebrød für alle\r\n' | iconv -f UTF-8 -t CP850 > src850/DESCRIPT.ION
printf 'default_codepage=437\n' > rc437
printf 'default_codepage=850\n' > rc850
mkfs.fat -C cp437.img 1440 >/dev/null
mkfs.fat -C cp850.img 1440 >/dev/null
for f in src437/*; do u8 env MTOOLSRC="$SCRATCH/rc437" mcopy -i cp437.img "$f" ::/; done
for f in src850/*; do u8 env MTOOLSRC="$SCRATCH/rc850" mcopy -i cp850.img "$f" ::/; done
[[ "$(u8 env MTOOLSRC="$SCRATCH/rc850" mdir -i cp850.img ::/)" == *'BØRGE    TXT'* ]] && pass || fail "mtools wrote BØRGE.TXT in code page 850"

# case: NAME, code page ("" for the default), drive, word, paths expected.
check() {
  local name=$1 cp=$2 drive=$3 word=$4; shift 4
  local want=""
  [[ $# -gt 0 ]] && { want=$(printf '%s\r\n' "$@"; printf x); want=${want%x}; }
  run_capture u8 env DOSCODEPAGE="$cp" DOSDRIVES="$drive" "$ZORP" -pp "$word"
  expect_eq "$name: exit code" 0 "$rc"
  expect_eq "$name" "$want" "$out"
}
check "437: plain UTF-8 word" "" "A=cp437.img" 'A:mü' 'A:\MÜLLER.TXT'
check "437: capital word" 437 "A=cp437.img" 'A:MÜLLER.TXT' 'A:\MÜLLER.TXT'
check "437: star and a set" "" "A=cp437.img" 'A:*[Ü]*' 'A:\GRÜN.DOC' 'A:\MÜLLER.TXT'
check "437: question mark" "" "A=cp437.img" 'A:GR?N.DOC' 'A:\GRÜN.DOC'
check "850: the image's own code page" 850 "A=cp850.img" 'A:bø*' 'A:\BØRGE.TXT'
check "850: under 437 the byte is another glyph" 437 "A=cp850.img" 'A:*' 'A:\B¥RGE.TXT' 'A:\DESCRIPT.ION'
check "850: under 437 ø is lacking" 437 "A=cp850.img" 'A:bø*'
check "850: 437's ¥ is the same byte" 437 "A=cp850.img" 'A:b¥*' 'A:\B¥RGE.TXT'

# Descriptions: the word folded by the code page's case table, the text
# printed as it stands in its code page.
arrow=$'\r\n  └───>'
check_description() {
  local name=$1 cp=$2 drive=$3 word=$4 want=$5
  run_capture u8 env DOSCODEPAGE="$cp" DOSDRIVES="$drive" "$ZORP" -4 "$word"
  expect_eq "$name: exit code" 0 "$rc"
  expect_eq "$name" "$want" "$(printf '%s' "$out" | sed '1d' | grep -v '^Scanned \|filenames matched')"
}
check_description "437 description: für" "" "A=cp437.img" 'A:grüße' "A:\\MÜLLER.TXT${arrow}Grüße aus Köln."$'\r'
check_description "437 description: KÖLN in capitals" "" "A=cp437.img" 'A:KÖLN' "A:\\MÜLLER.TXT${arrow}Grüße aus Köln."$'\r'
check_description "437 description: a version" "" "A=cp437.img" 'A:grün, v1.2' "A:\\GRÜN.DOC${arrow}Das Grün, v1.2"$'\r'
check_description "850 description: für" 850 "A=cp850.img" 'A:für' "A:\\BØRGE.TXT${arrow}Smørrebrød für alle"$'\r'
check_description "850 description: SMØRREBRØD" 850 "A=cp850.img" 'A:SMØRREBRØD*' "A:\\BØRGE.TXT${arrow}Smørrebrød für alle"$'\r'

# A word holding a character the code page lacks matches nothing; -v says so.
run_capture u8 "$ZORP" -v 'A:日*'
expect_contains "lacking: nothing matched" "   0 filenames matched." "$out"
expect_contains "lacking: -v says so" "The word \`A:?*' holds a character that code page 437 lacks: it matches nothing." "$err"
run_capture u8 env DOSDRIVES=A=cp437.img "$ZORP" 'A:日*'
expect_eq "lacking: silent without -v" "" "$err"
run_capture u8 env DOSDRIVES=A=cp437.img "$ZORP" -pp -q '\日' 'A:*'
expect_eq "lacking -q path: nothing matched" "" "$out"

# Under the C locale words and names are bytes, as they always were.
run_capture env DOSDRIVES=A=cp437.img "$ZORP" -pp $'A:M\x9a*'
expect_eq "C locale: code page bytes typed" $'A:\\M\x9aLLER.TXT\r\n' "$out"

# Host names: letters outside ASCII become code page bytes, upper-cased,
# before the 8.3 test; case-twins both get aliases; -q folds the same way.
mkdir -p host/alone host/twins host/Grün
printf 'a\n' > host/alone/Müller.txt
printf 'b\n' > host/twins/Müller.txt
printf 'c\n' > host/twins/müller.TXT
printf 'd\n' > host/Grün/datei.txt
check "host: Müller.txt stands as MÜLLER.TXT" "" "C=host" 'C:müller' 'C:\ALONE\MÜLLER.TXT'
run_capture u8 env DOSDRIVES=C=host "$ZORP" -pp 'C:*'
twins=$(printf '%s' "$out" | grep -c '^C:\\TWINS\\MÜ[0-9A-F]\{4\}~[0-9]\.TXT'$'\r''$')
expect_eq "host: case-twins get two aliases" 2 "$twins"
check "host: -q with a letter outside ASCII" "" "C=host" '-qgrün' 'C:\GRÜN\DATEI.TXT'
mkdir -p host850
printf 'e\n' > host850/àla.txt
check "host: 850 has À for à" 850 "C=host850" 'C:*' 'C:\ÀLA.TXT'
check "host: 437 has no À, à stays" "" "C=host850" 'C:*' 'C:\àLA.TXT'

# ZIP names: Python's zipfile stores non-ASCII names as UTF-8 with flag
# bit 11, which are turned into the code page (a lacking character becomes
# "_"); Info-ZIP under the C locale stores the bytes as they are, unflagged,
# which are code page bytes already.
mkdir -p zips/raw
python3 - "$SCRATCH/zips/U.ZIP" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for name in ["Müller.txt", "Bø.txt", "日本.txt", "readme.txt"]:
        z.writestr(name, "x")
flags = [i.flag_bits & 0x800 for i in zipfile.ZipFile(sys.argv[1]).infolist()]
sys.exit(0 if flags == [0x800, 0x800, 0x800, 0] else 1)
PY
expect_eq "zipfile flags its UTF-8 names" 0 "$?"
printf 'x' > "zips/raw/$(printf 'M\x81LLER.TXT')"
(cd zips/raw && zip -q -X ../R.ZIP -- *)
check_zip() {
  local name=$1 cp=$2 word=$3; shift 3
  local want
  want=$(printf '%s\r\n' "$@")
  run_capture u8 env DOSCODEPAGE="$cp" DOSDRIVES="C=zips" "$ZORP" -lpp "$word"
  expect_eq "$name: exit code" 0 "$rc"
  expect_eq "$name" "$want" "$(printf '%s' "$out" | LC_ALL=C sort)"
}
check_zip "zip: UTF-8 and code page names alike" "" 'C:mü*' 'C:\R.ZIP MüLLER.TXT' 'C:\U.ZIP Müller.txt'
check_zip "zip: 437 lacks ø and 日本" "" 'C:*_.txt' 'C:\U.ZIP B_.txt' 'C:\U.ZIP __.txt'
check_zip "zip: 850 has ø" 850 'C:BØ*' 'C:\U.ZIP Bø.txt'
check_zip "zip: ASCII names as before" "" 'C:README.TXT' 'C:\U.ZIP readme.txt'
run_capture env DOSDRIVES="C=zips" "$ZORP" -lpp 'C:M*'
expect_eq "zip, C locale: the code page bytes" $'C:\\R.ZIP M\x81LLER.TXT\r\nC:\\U.ZIP M\x81ller.txt\r\n' "$out"

# Without DOSCODEPAGE the console is 437; a code page it does not know ends
# the run with one line, as a bad DOSDRIVES does, for both programs.
for bad in 1252 cp850 x; do
  run_capture env DOSCODEPAGE=$bad "$ZORP" 'C:*'
  expect_eq "DOSCODEPAGE=$bad: exit code" 255 "$rc"
  expect_eq "DOSCODEPAGE=$bad: one line" "Invalid DOSCODEPAGE \`$bad': the code pages known are 437, 850, 852 and 866"$'\r\n' "$err"
done
run_capture env DOSCODEPAGE=999 "$QUORL" C:
expect_eq "quorl, DOSCODEPAGE=999: exit code" 255 "$rc"
finish
