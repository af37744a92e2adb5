#!/usr/bin/env bash
# zorp -t: files found by what they hold. One seeded tree (the text in mixed
# case at a file's start and end, in the middle of a line, straddling the
# 32 KB and 64 KB boundaries of 1 MB files, on a line longer than the shown
# width, beside control bytes, and only partly present) is searched on a
# host drive, on a FAT image (mcopy), on an ISO (genisoimage), in stored
# and deflated ZIPs, ARJ and LZH archives (-l), in a ZIP inside a ZIP
# (-ll), and inside a floppy image in a folder and in a ZIP (-i); each time
# the matches must be the set computed from the bytes (and grep -rliF's on
# the host), and the line after the arrow the first line holding the text.
source "$(dirname "$0")/../lib.sh"
export TZ=UTC MTOOLS_SKIP_CHECK=1
EXPECTED="$ZQ_TESTS/search/expected.py"
cd "$SCRATCH"

# put FILE OFFSET TEXT: TEXT written over FILE's bytes at OFFSET.
put() { printf '%s' "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
# lines FILE: 1 MB of short digit lines.
lines() { yes 0123456789 | head -c 1048576 >"$1"; }

mkdir -p src/SUB
printf 'Word at the start\r\nmore\r\n' >src/START.TXT
printf 'first line\r\nit ends with the last wORd' >src/END.TXT
printf 'one\ntwo has a WoRd inside\nthree\n' >src/MIXED.TXT
printf 'nothing to see here\r\n' >src/NONE.TXT
printf 'wor\r\nd and W O R D and WOR' >src/PART.TXT
printf 'WOR' >src/SHORT.TXT
: >src/EMPTY.TXT
lines src/B32K.DAT && put src/B32K.DAT 32766 wOrD
lines src/B64K.DAT && put src/B64K.DAT 65533 WORD
lines src/BEND.DAT && put src/BEND.DAT 1048572 word
yes z | tr -d '\n' | head -c 1048576 >src/LONG.DAT && put src/LONG.DAT 500000 worD
printf 'MZ\x00\x01\x02wORD\x7f\x1b tail\r\n' >src/PROG.EXE
printf 'deep down, a word\r\n' >src/SUB/DEEP.TXT
find src -exec touch -d '1996-05-04 03:02:01' {} +

want_paths=$(python3 "$EXPECTED" src word paths)
expect_eq "the seeded tree holds what it should" \
  "B32K.DAT B64K.DAT BEND.DAT END.TXT LONG.DAT MIXED.TXT PROG.EXE START.TXT SUB/DEEP.TXT" "$(echo $want_paths)"
expect_eq "grep -rliF agrees with the bytes" "$want_paths" "$(cd src && grep -rliF word . | sed 's|^\./||' | sort)"

# found DRIVE: zorp's -pp paths below DRIVE's root, "/" between parts, sorted.
found() { printf '%s' "$out" | tr -d '\r' | sed "s|^$1||; s|\\\\|/|g" | sort; }

# The host drive, and the line after the arrow. Host files are read ahead
# on helper threads; on one core the walk reads them itself.
run_capture env DOSDRIVES="C=src" taskset -c 0 "$ZORP" -pp -t word 'C:*'
expect_eq "host, one core: matches" "$want_paths" "$(found 'C:\\')"
run_capture env DOSDRIVES="C=src" "$ZORP" -pp -s2000 -t word 'C:*'
expect_eq "host: with a size filter" "B32K.DAT B64K.DAT BEND.DAT LONG.DAT" "$(echo $(found 'C:\\'))"
run_capture env DOSDRIVES="C=src" "$ZORP" -pp -t word 'C:*.TXT'
expect_eq "host: with a pattern" "END.TXT MIXED.TXT START.TXT SUB/DEEP.TXT" "$(echo $(found 'C:\\'))"
run_capture env DOSDRIVES="C=src" "$ZORP" -pp -t word 'C:*'
expect_eq "host: exit code" 0 "$rc"
expect_eq "host: matches" "$want_paths" "$(found 'C:\\')"
run_capture env DOSDRIVES="C=src" "$ZORP" -t WORD 'C:*'
listed=$(printf '%s' "$out" | tr -d '\r' | python3 -c '
import sys
lines = sys.stdin.buffer.read().split(b"\n")
arrow = b"  \xc0\xc4\xc4\xc4>"
for k, line in enumerate(lines):
    if line.startswith(arrow):
        head = lines[k - 1].split()
        path = (head[-1][3:] + head[0]).replace(b"\\", b"/")
        sys.stdout.buffer.write(path + b" " + line[len(arrow):] + b"\n")
' | sort)
expect_eq "host: the line after the arrow" "$(python3 "$EXPECTED" src word lines)" "$listed"
expect_contains "host: summary counts matches" "9 filenames matched." "$out"
expect_contains "host: summary adds the bytes searched" "bytes searched." "$out"

# A FAT image, walked by the FAT and by find-first.
mkfs.fat -C fat.img 8192 >/dev/null && mcopy -s -m -i fat.img src/* ::/
for mode in -31 -32; do
  run_capture env DOSDRIVES="A=fat.img" "$ZORP" -pp "$mode" -t word 'A:*'
  expect_eq "FAT $mode: matches" "$want_paths" "$(found 'A:\\')"
done

# An ISO.
genisoimage -quiet -o cd.iso src 2>/dev/null
run_capture env DOSDRIVES="E=cd.iso" "$ZORP" -pp -t word 'E:*'
expect_eq "ISO: matches" "$want_paths" "$(found 'E:\\')"

# Archives: stored and deflated ZIP, ARJ, LZH; members shown by their stored names.
mkdir arc
(cd src && zip -q -r -0 ../arc/S.ZIP . && zip -q -r -9 ../arc/D.ZIP . && arj a -r -y ../arc/A.ARJ '*' >/dev/null &&
  lha aq ../arc/L.LZH ./*) 2>/dev/null
for a in S.ZIP D.ZIP A.ARJ L.LZH; do
  run_capture env DOSDRIVES="C=arc" "$ZORP" -l -pp -t word "C:*"
  expect_eq "$a: members" "$want_paths" "$(printf '%s' "$out" | tr -d '\r' | grep "^C:\\\\$a " | sed 's|.* ||' | sort)"
done
expect_eq "archives: every member searched from its bytes" 0 "$rc"

# A ZIP inside a ZIP (stored, -ll).
mkdir nest && (cd arc && zip -q -0 ../nest/OUTER.ZIP D.ZIP)
run_capture env DOSDRIVES="C=nest" "$ZORP" -ll -pp -t word 'C:*'
expect_eq "ZIP in a ZIP: members" "$want_paths" \
  "$(printf '%s' "$out" | tr -d '\r' | grep '^C:\\OUTER.ZIP@D.ZIP ' | sed 's|.* ||' | sort)"

# A floppy in a folder and in a ZIP (-i; a member is entered with -lb): the
# small files only.
mkdir -p small/SUB flop zipped
cp src/*.TXT src/PROG.EXE small/ && cp src/SUB/DEEP.TXT small/SUB/
mformat -C -f 1440 -i flop/DISK.IMG :: && mcopy -s -m -i flop/DISK.IMG small/* ::/
(cd flop && zip -q -9 ../zipped/DISKS.ZIP DISK.IMG)
want_small=$(python3 "$EXPECTED" small word paths)
run_capture env DOSDRIVES="C=flop" "$ZORP" -i -pp -t word 'C:*'
expect_eq "floppy in a folder" "$want_small" "$(printf '%s' "$out" | tr -d '\r' | grep '@' | sed 's|^C:\\DISK.IMG@\\||; s|\\|/|g' | sort)"
run_capture env DOSDRIVES="C=zipped" "$ZORP" -ilb -pp -t word 'C:*'
expect_eq "floppy in a ZIP" "$want_small" \
  "$(printf '%s' "$out" | tr -d '\r' | grep '@\\' | sed 's|^C:\\DISKS.ZIP@DISK.IMG@\\||; s|\\|/|g' | sort)"

# A UTF-8 text against cp437 bytes; a character cp437 lacks finds nothing, and -v says so.
mkdir u && printf 'gr\x81n f\x81r alle\r\n' >u/GRUEN.TXT && printf 'fur\r\n' >u/PLAIN.TXT
run_capture env LC_ALL=C.UTF-8 DOSDRIVES="C=u" "$ZORP" -pp -t 'FÜR' 'C:*'
expect_eq "UTF-8 text, cp437 bytes" 'C:\GRUEN.TXT' "$(printf '%s' "$out" | tr -d '\r')"
run_capture env LC_ALL=C.UTF-8 DOSDRIVES="C=u" "$ZORP" -v -pp -t 'f€r' 'C:*'
expect_eq "a character the code page lacks: nothing found" "" "$(printf '%s' "$out" | grep 'TXT')"
expect_contains "-v says so" "holds a character that code page 437 lacks" "$err"

# Refused with the usage: an empty text, -t with -4.
run_capture env DOSDRIVES="C=src" "$ZORP" -t '' 'C:*'
expect_eq "empty text: usage" 2 "$rc"
expect_contains "empty text: usage shown" "Usage:" "$out"
run_capture env DOSDRIVES="C=src" "$ZORP" -4 -t word 'C:*'
expect_eq "-t with -4: usage" 2 "$rc"

# -u writes the matching files' records only.
(cd "$SCRATCH" && DOSDRIVES="C=src" "$ZORP" -upp -t word 'C:*')
records=$(strings -n 5 zorplist.tmp | grep -o '[A-Z0-9]*\.[A-Z]*' | sort | tr '\n' ' ')
expect_eq "-u: records of the matches only" "B32K.DAT B64K.DAT BEND.DAT DEEP.TXT END.TXT LONG.DAT MIXED.TXT PROG.EXE START.TXT " "$records"

# A member whose CRC fails after the match was seen still matches; its
# damage is reported as copy-out reports it, and the run ends with 4.
mkdir bad && printf 'a first line\r\nthe last line holds the word' >LAST.TXT && zip -q -0 bad/BAD.ZIP LAST.TXT
python3 - bad/BAD.ZIP <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
for sig in (b"PK\x03\x04", b"PK\x01\x02"):
    at = data.find(sig)
    crc = 14 if sig == b"PK\x03\x04" else 16
    data[at + crc] ^= 0xFF
open(sys.argv[1], "wb").write(data)
PY
run_capture env DOSDRIVES="C=bad" "$ZORP" -l -t word 'C:*'
expect_contains "damaged member: still matches" "the last line holds the word" "$out"
expect_contains "damaged member: reported" "Can't search C:\\BAD.ZIP" "$err"
expect_eq "damaged member: exit code" 4 "$rc"

finish
