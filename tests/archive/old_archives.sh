#!/bin/bash
# ARC, PAK and ZOO archives end to end: ARC archives made here by arc
# (stored, packed, squeezed, crunched, squashed), ARC's first crunched
# methods (5 to 7, which arc reads and no longer writes), PAK and ZOO archives
# written by old_archives.py (no tool here writes them; PAK's path records
# after the end give members their directories; ZOO's -lh5- streams
# come from lha, its LZW from the script). Listings must give what nomarch
# and lsar list, copies out what nomarch, arc and unar extract, byte for
# byte; archives inside them are walked with -ll, images inside entered with
# -i; damaged, cut and hostile archives end with the usual messages.
source "$ZQ_TESTS/lib.sh"
source "$ZQ_TESTS/archive/tools.sh"
export TZ=UTC MTOOLS_SKIP_CHECK=1
OLD="python3 $ZQ_TESTS/archive/old_archives.py"
cd "$SCRATCH" || exit 1

mkdir -p src host
printf 'hello\n' >src/README
head -c 20000 /dev/urandom >src/RAND.BIN
for i in $(seq 1 3000); do echo "line $i of a text that repeats repeats"; done >src/TEXT.TXT
python3 -c "import sys; sys.stdout.buffer.write(b'\x90' * 300 + b'ab\x90\x90\x90c' * 50 + bytes(1000))" >src/RUNS.DAT
python3 -c "
import random, sys
random.seed(2)
sys.stdout.buffer.write(bytes(random.choice([0x90, 0x90, 0x41] + list(range(0xA0, 0xE0))) for _ in range(20000)))" >src/SQUEEZE.DAT
printf 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa' >src/AS.TXT
: >src/EMPTY
touch -d '2021-03-04 05:06:08' src/*
touch -d '1999-12-31 23:59:58' src/EMPTY
files="README RAND.BIN TEXT.TXT RUNS.DAT SQUEEZE.DAT AS.TXT EMPTY"
(cd src && arc a ../host/MIXED.ARC $files && arc aq ../host/SQUASH.ARC $files && arc as ../host/STORED.ARC $files) >/dev/null
methods=$( (arc v host/MIXED.ARC; arc v host/SQUASH.ARC) | awk 'NF >= 8 && $3 ~ /^[A-Z][a-z]+$/ && $3 != "Stowage" { print $3 }' | sort -u | tr '\n' ' ')
expect_eq "arc wrote every method" "Crunched Packed Squashed Squeezed " "$methods"

# What nomarch lists: NAME|size|date time (names upper-cased, as arc stored them).
expected_arc() {
  nomarch -lv "$1" | awk -F'\t' '{ n = toupper($1); sub(/ +$/, "", n); split($3, f, / +/)
      print n "|" f[3] "|" f[4] " " f[5] }' |
    while IFS='|' read -r name rest; do printf '%s|%s\n' "$(entry_name "$name")" "$rest"; done
}
# What lsar lists: the last component|size|date time, directories as <DIR>.
expected_lsar() {
  lsar -l "$1" | awk '$1 ~ /^[0-9]+\.$/ { name = $0; sub(/.*[0-9][0-9]:[0-9][0-9]  /, "", name)
      print name "|" $3 "|" $6 " " $7 }' |
    while IFS='|' read -r name rest; do printf '%s|%s\n' "$(entry_name "$name")" "$rest"; done
}

# archive_lines DIR ARCHIVE: what zorp -l lists of ARCHIVE on a drive of DIR
# (nothing on standard error).
archive_lines() {
  run_capture env DOSDRIVES="C=$1" "$ZORP" -l 'C:*.*'
  expect_eq "$2: no messages" "" "$err"
  listing_lines "$out" | grep -F "C:\\$2 "
}

# ---- ARC: listing and copy-out against nomarch and arc ------------------------
for a in MIXED SQUASH STORED; do
  expect_eq "$a.ARC: listed as nomarch lists it" "$(expected_arc "host/$a.ARC" | to_listing "C:\\$a.ARC ")" \
    "$(archive_lines host "$a.ARC")"
done
run_capture env DOSDRIVES="C=host" "$ZORP" -pp -l 'C:readme'
expect_eq "ARC members are matched by name without regard to case" \
  "C:\\MIXED.ARC README"$'\r\n'"C:\\SQUASH.ARC README"$'\r\n'"C:\\STORED.ARC README"$'\r' "${out%$'\n'}"

run_capture env DOSDRIVES="C=host" "$ZORP" -pp -l -o out 'C:*.*'
expect_eq "ARC copy-out: exit code" 0 "$rc"
expect_eq "ARC copy-out: no messages" "" "$err"
for a in MIXED SQUASH STORED; do
  mkdir -p "ref/$a" "arcref/$a"
  (cd "ref/$a" && nomarch "../../host/$a.ARC" >/dev/null)
  (cd "arcref/$a" && arc xo "../../host/$a.ARC" >/dev/null)
  for f in $files; do
    cmp -s "out/C/$a.ARC@/$f" "ref/$a/$(lower <<<"$f")" && cmp -s "out/C/$a.ARC@/$f" "arcref/$a/$f" && pass ||
      fail "$a.ARC: $f differs from what nomarch and arc extract"
  done
done
expect_eq "ARC copy-out: a member's DOS time" "2021-03-04 05:06:08" \
  "$(date -u -d @"$(stat -c %Y out/C/MIXED.ARC@/TEXT.TXT)" '+%F %T')"

# ARC's first crunched methods (5, 6 and 7), which arc no longer writes but
# still reads: written by the script, checked against what arc extracts
# (and nomarch, which lacks method 7). A text long enough fills the table.
python3 -c "
import random
random.seed(7)
words = [''.join(random.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(random.randint(2, 9))) for _ in range(3000)]
open('src/WORDS.TXT', 'w').write(' '.join(random.choice(words) for _ in range(12000)))"
touch -d '2021-03-04 05:06:08' src/WORDS.TXT
mkdir old
old_files="README RAND.BIN TEXT.TXT RUNS.DAT SQUEEZE.DAT WORDS.TXT EMPTY"
for m in 5 6 7; do
  $OLD pak old/CRUNCH$m.ARC $(for f in $old_files; do printf 'crunched%s:src/%s ' $m $f; done)
  mkdir -p "oldref/arc$m" "oldref/nomarch$m"
  (cd "oldref/arc$m" && arc xo "../../old/CRUNCH$m.ARC" >/dev/null)
  [[ $m == 7 ]] || (cd "oldref/nomarch$m" && nomarch "../../old/CRUNCH$m.ARC" >/dev/null)
done
expect_eq "CRUNCH5.ARC: listed as nomarch lists it" "$(expected_arc old/CRUNCH5.ARC | to_listing 'C:\CRUNCH5.ARC ')" \
  "$(archive_lines old CRUNCH5.ARC)"
run_capture env DOSDRIVES="C=old" "$ZORP" -pp -l -o oout 'C:*.*'
expect_eq "older crunched methods: exit code and messages" "0|" "$rc|$err"
for m in 5 6 7; do
  for f in $old_files; do
    got=oout/C/CRUNCH$m.ARC@/$f
    cmp -s "$got" "src/$f" && pass || fail "CRUNCH$m.ARC: $f differs from the file packed"
    # arc makes one byte of an empty member of these methods.
    [[ $f == EMPTY ]] && continue
    cmp -s "$got" "oldref/arc$m/$f" && pass || fail "CRUNCH$m.ARC: $f differs from what arc extracts"
    [[ $m == 7 ]] || { cmp -s "$got" "oldref/nomarch$m/$(lower <<<"$f")" && pass ||
      fail "CRUNCH$m.ARC: $f differs from what nomarch extracts"; }
  done
done

# -c hands the command a checked copy.
run_capture env DOSDRIVES="C=host" "$ZORP" -pp -l -c 'cksum <*' 'C:TEXT.TXT'
expect_contains "-c: the command reads the member's bytes" "$(cksum <src/TEXT.TXT)" "$out"

# ---- PAK --------------------------------------------------------------------
mkdir pak
cp host/MIXED.ARC pak/MIXED.PAK
$OLD pak pak/TRAILER.PAK src/README src/AS.TXT
# Distilled members (written by the script, checked by unar).
head -c 6000 src/TEXT.TXT >src/PART.TXT
head -c 2000 src/RAND.BIN >src/PART.BIN
touch -d '2021-03-04 05:06:08' src/PART.*
$OLD pak pak/DISTILL.PAK distilled:src/PART.TXT distilled:src/PART.BIN stored:src/README distilled:src/RUNS.DAT
# Crushed members: a text long enough to fill the table (its least used
# strings replaced, WORDS.TXT), checked by unar as well.
# unar takes one crushed member only at the start of an archive: one each.
$OLD pak pak/CRUSH1.PAK crushed:src/PART.TXT stored:src/README
$OLD pak pak/CRUSH2.PAK crushed:src/WORDS.TXT
# Crushed bytes pass the run-length layer: runs and the marker byte 90h.
$OLD pak pak/CRUSH3.PAK crushed:src/RUNS.DAT
# PAK's path records after the end give members their directories.
$OLD pak pak/PATHS.PAK stored:src/README=DOCS 'crushed:src/TEXT.TXT=DOCS\DEEP\' src/AS.TXT distilled:src/PART.BIN=BIN
for a in MIXED TRAILER DISTILL CRUSH1 CRUSH2 CRUSH3 PATHS; do
  expect_eq "$a.PAK: listed as nomarch lists it (records after the end are none)" \
    "$(expected_arc "pak/$a.PAK" | to_listing "C:\\$a.PAK ")" "$(archive_lines pak "$a.PAK")"
done
run_capture env DOSDRIVES="C=pak" "$ZORP" -pp -l -o pout 'C:*.*'
expect_eq "PAK copy-out: exit code and messages" "0|" "$rc|$err"
for f in $files; do cmp -s "pout/C/MIXED.PAK@/$f" "src/$f" && pass || fail "MIXED.PAK: $f differs"; done
cmp -s pout/C/TRAILER.PAK@/AS.TXT src/AS.TXT && pass || fail "TRAILER.PAK: AS.TXT differs"
unar -q -f -D -o dref pak/DISTILL.PAK >/dev/null 2>&1 || fail "unar extracts DISTILL.PAK"
for f in PART.TXT PART.BIN README RUNS.DAT; do
  cmp -s "pout/C/DISTILL.PAK@/$f" "dref/$f" && cmp -s "dref/$f" "src/$f" && pass ||
    fail "DISTILL.PAK: $f differs from what unar extracts"
done
for a in CRUSH1:PART.TXT CRUSH2:WORDS.TXT CRUSH3:RUNS.DAT; do
  f=${a#*:} a=${a%%:*}
  unar -q -f -D -o "cref/$a" "pak/$a.PAK" >/dev/null 2>&1 || fail "unar extracts $a.PAK"
  cmp -s "pout/C/$a.PAK@/$f" "cref/$a/$f" && cmp -s "cref/$a/$f" "src/$f" && pass ||
    fail "$a.PAK: $f differs from what unar extracts"
done

expect_eq "PAK paths: members shown in their directories" \
  "C:\\PATHS.PAK DOCS\\README|C:\\PATHS.PAK DOCS\\DEEP\\TEXT.TXT|C:\\PATHS.PAK AS.TXT|C:\\PATHS.PAK BIN\\PART.BIN|" \
  "$(env DOSDRIVES="C=pak" "$ZORP" -pp -l 'C:*.*' | tr -d '\r' | grep PATHS | tr '\n' '|')"
for f in DOCS/README:README DOCS/DEEP/TEXT.TXT:TEXT.TXT AS.TXT:AS.TXT BIN/PART.BIN:PART.BIN; do
  cmp -s "pout/C/PATHS.PAK@/${f%%:*}" "src/${f#*:}" && pass || fail "PATHS.PAK: ${f%%:*} not copied out in its directory"
done

# ---- ZOO --------------------------------------------------------------------
mkdir zoo zsrc
cp -p src/* zsrc/
for f in TEXT.TXT SQUEEZE.DAT; do (cd zsrc && lha a "$f.lzh" "$f" >/dev/null); done
# unar takes one LZW member only at the start of an archive, so each
# archive it checks has its LZW member first.
(cd zsrc && $OLD zoo ../zoo/LZW.ZOO lzw:TEXT.TXT stored:README lh5:SQUEEZE.DAT stored:EMPTY stored:RAND.BIN &&
  $OLD zoo ../zoo/RUNS.ZOO lzw:RUNS.DAT:docs/deep/LongRuns.dat stored:AS.TXT:docs/As.txt &&
  $OLD zoo ../zoo/RAND.ZOO lzw:RAND.BIN lh5:TEXT.TXT)
for a in LZW RUNS RAND; do
  expect_eq "$a.ZOO: listed as lsar lists it" "$(expected_lsar "zoo/$a.ZOO" | to_listing "C:\\$a.ZOO ")" \
    "$(archive_lines zoo "$a.ZOO")"
  unar -q -f -D -o "zref/$a" "zoo/$a.ZOO" >/dev/null 2>&1 || fail "unar extracts $a.ZOO"
done
run_capture env DOSDRIVES="C=zoo" "$ZORP" -pp -l -o zout 'C:*.*'
expect_eq "ZOO copy-out: exit code and messages" "0|" "$rc|$err"
for a in LZW RUNS RAND; do
  diff -r "zref/$a" "zout/C/$a.ZOO@" >/dev/null && pass || fail "$a.ZOO: the copies differ from what unar extracts"
done
cmp -s zout/C/RUNS.ZOO@/docs/deep/LongRuns.dat src/RUNS.DAT && pass || fail "RUNS.ZOO: the member's directories"
run_capture env DOSDRIVES="C=zoo" "$ZORP" -pp -l -w 'C:longruns.dat'
expect_contains "ZOO: a long name matched and shown with -w" "C:\\RUNS.ZOO docs/deep/LongRuns.dat" "$out"

# ---- Archives and images inside ---------------------------------------------
mkdir -p nest/work nest/drive
(cd nest/work && printf 'deep one\n' >DEEP.TXT && arc as INNER.ARC DEEP.TXT >/dev/null &&
  $OLD zoo INNER.ZOO stored:DEEP.TXT && arc as ../drive/OUTER.ARC INNER.ZOO INNER.ARC >/dev/null &&
  $OLD zoo ../drive/OUTER.ZOO stored:INNER.ARC stored:INNER.ZOO)
run_capture env DOSDRIVES="C=nest/drive" "$ZORP" -pp -ll 'C:DEEP.TXT'
expect_eq "-ll: ARC and ZOO inside ARC and ZOO" \
  "C:\\OUTER.ARC@INNER.ARC DEEP.TXT|C:\\OUTER.ARC@INNER.ZOO DEEP.TXT|C:\\OUTER.ZOO@INNER.ARC DEEP.TXT|C:\\OUTER.ZOO@INNER.ZOO DEEP.TXT|" \
  "$(printf '%s' "$out" | tr -d '\r' | tr '\n' '|')"
expect_eq "-ll: no messages" "" "$err"

mkfs.fat -C -F 12 floppy.img 360 >/dev/null
printf 'on the floppy\n' >ONDISK.TXT
mcopy -i floppy.img ONDISK.TXT ::/ONDISK.TXT
cp floppy.img nest/work/DISK.IMG
mkdir imgs
(cd nest/work && arc as ../../imgs/DISKS.ARC DISK.IMG >/dev/null && $OLD zoo ../../imgs/DISKS.ZOO stored:DISK.IMG)
run_capture env DOSDRIVES="C=imgs" "$ZORP" -pp -ilb 'C:ONDISK.TXT'
expect_eq "-ilb: images stored in ARC and ZOO are entered" \
  "C:\\DISKS.ARC@DISK.IMG@\\ONDISK.TXT|C:\\DISKS.ZOO@DISK.IMG@\\ONDISK.TXT|" "$(printf '%s' "$out" | tr -d '\r' | tr '\n' '|')"
# Compressed ones (crunched, ZOO's LZW) are unpacked whole and entered.
mkdir cimgs
(cd nest/work && arc a ../../cimgs/DISKS.ARC DISK.IMG >/dev/null && $OLD zoo ../../cimgs/DISKS.ZOO lzw:DISK.IMG)
expect_contains "arc crunched the image" "Crunched" "$(arc v cimgs/DISKS.ARC)"
run_capture env DOSDRIVES="C=cimgs" "$ZORP" -pp -ilb 'C:ONDISK.TXT'
expect_eq "-ilb: compressed images in ARC and ZOO are entered" \
  "C:\\DISKS.ARC@DISK.IMG@\\ONDISK.TXT|C:\\DISKS.ZOO@DISK.IMG@\\ONDISK.TXT|0|" \
  "$(printf '%s' "$out" | tr -d '\r' | tr '\n' '|')$rc|$err"

# ---- Not archives, damaged and hostile ---------------------------------------
mkdir bad
printf 'just text, no archive\r\n' >bad/TEXT.ARC
printf 'just text, no archive\r\n' >bad/TEXT.ZOO
run_capture env DOSDRIVES="C=bad" "$ZORP" -pp -lb 'C:*.*'
expect_eq "a text file named .ARC or .ZOO is a plain file" "0|" "$rc|$err"
expect_eq "... and listed as one with -lb" 2 "$(printf '%s' "$out" | grep -c 'TEXT\.')"
rm bad/TEXT.*

# cut in a header: the internal-error line; cut in the data: the copy fails.
head -c 40 host/MIXED.ARC >bad/HEAD.ARC
size=$(stat -c %s host/SQUASH.ARC)
head -c $((size - 500)) host/SQUASH.ARC >bad/DATA.ARC
head -c 300 zoo/LZW.ZOO >bad/HEAD.ZOO
run_capture env DOSDRIVES="C=bad" "$ZORP" -pp -l -o bout 'C:*.*'
expect_contains "ARC cut in a header" "C:\\HEAD.ARC <- Internal error in archive!" "$err"
expect_contains "ARC cut in its data: the copy fails" "Can't copy out C:\\DATA.ARC TEXT.TXT: compressed data cut short" "$err"
expect_contains "ZOO cut in its entries" "C:\\HEAD.ZOO <- Internal error in archive!" "$err"
expect_eq "nothing partial stays" "" "$(find bout -name TEXT.TXT)"
rm bad/*

# A changed byte of crunched data, a member declared smaller than it is (a
# bomb for its size), a looping entry chain, a method no one knows.
python3 - host/MIXED.ARC zoo/LZW.ZOO <<'PY'
import struct, sys
arc = bytearray(open(sys.argv[1], 'rb').read())
at = 0
while arc[at + 1] != 0:
    method, name = arc[at + 1], arc[at + 2:at + 15].split(b'\0')[0]
    csize, = struct.unpack_from('<I', arc, at + 15)
    if name == b'TEXT.TXT':
        bomb = bytearray(arc); struct.pack_into('<I', bomb, at + 25, 1000)
        open('bad/BOMB.ARC', 'wb').write(bomb)
        flip = bytearray(arc); flip[at + 29 + csize // 2] ^= 0x10
        open('bad/FLIP.ARC', 'wb').write(flip)
        odd = bytearray(arc); odd[at + 1] = 12
        open('bad/METHOD.ARC', 'wb').write(odd)
    at += 29 + csize
zoo = bytearray(open(sys.argv[2], 'rb').read())
first, = struct.unpack_from('<I', zoo, 24)
loop = bytearray(zoo); struct.pack_into('<I', loop, first + 6, first)
open('bad/LOOP.ZOO', 'wb').write(loop)
far = bytearray(zoo); struct.pack_into('<I', far, first + 10, 0x7FFFFFF0)
open('bad/FAR.ZOO', 'wb').write(far)
PY
run_capture env DOSDRIVES="C=bad" "$ZORP" -pp -l -o fout 'C:TEXT.TXT'
expect_contains "a bomb for its declared size" "Can't copy out C:\\BOMB.ARC TEXT.TXT: expands beyond its size" "$err"
expect_contains "a changed byte" "Can't copy out C:\\FLIP.ARC TEXT.TXT:" "$err"
expect_contains "an unknown method" "Can't copy out C:\\METHOD.ARC TEXT.TXT: method 12 not supported" "$err"
expect_contains "a looping chain" "C:\\LOOP.ZOO <- Internal error in archive!" "$err"
expect_contains "data beyond the file" "C:\\FAR.ZOO <- Internal error in archive!" "$err"
expect_eq "the failed copies are gone" "" "$(find fout -type f)"

# Stored names that climb out stay inside the copy's directory.
mkdir -p esc/x
printf 'escaped?\n' >esc/x/EVIL.TXT
(cd esc/x && $OLD zoo ../../bad/ESCAPE.ZOO stored:EVIL.TXT:../../../../tmp/EVIL.TXT)
run_capture env DOSDRIVES="C=bad" "$ZORP" -pp -l -o eout 'C:EVIL.TXT'
expect_eq "a climbing ZOO name stays below the copy's directory" "eout/C/ESCAPE.ZOO@/__/__/__/__/tmp/EVIL.TXT" \
  "$(find eout -type f)"
finish
