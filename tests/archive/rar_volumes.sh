#!/bin/bash
# RAR multi-volume sets named as DOS's RAR named them (NAME.RAR, NAME.R00,
# NAME.R01 ...), written by rar_volumes.py (no tool here writes RAR):
# listed as one archive under the first file's path as lsar lists the set,
# a member spanning volumes once with its whole size, and copied out as
# unar extracts the set, the spanning member whole (each part's CRC and the
# whole member's checked); a missing volume ends the walk quietly and
# fails the copy of the member that needs it; a changed byte in a later
# part fails that member.
source "$ZQ_TESTS/lib.sh"
export TZ=UTC
cd "$SCRATCH" || exit 1
mkdir src drive
seq 1 3000 >src/A.TXT
head -c 70000 /dev/urandom >src/BIG.BIN
seq 1 20000 >src/SEQ.TXT
seq 1 200 >src/C.TXT
touch -d '2021-03-04 05:06:08' src/*
python3 "$ZQ_TESTS/archive/rar_volumes.py" drive/SET.RAR 40000 src/A.TXT src/BIG.BIN src/SEQ.TXT src/C.TXT
expect_eq "a set of volumes" "SET.R00 SET.R01 SET.R02 SET.R03 SET.RAR" "$(cd drive && ls | tr '\n' ' ' | sed 's/ $//')"
expect_contains "lsar reads them as one set" "RAR (5 volumes)" "$(lsar -l drive/SET.RAR)"

# lsar's listing of the set as name|size|date time.
want=$(lsar -l drive/SET.RAR | awk '$1 ~ /^[0-9]+\.$/ { split($6, d, "-"); printf "%s|%s|%d-%s-%s %d:%s\n", $8, $3, d[2], d[3], substr(d[1], 3), substr($7, 1, 2), substr($7, 4) }')
run_capture env DOSDRIVES="C=drive" "$ZORP" -l 'C:*'
expect_eq "listed once each, with their whole sizes, as lsar lists the set" "$want" \
  "$(printf '%s' "$out" | tr -d '\r' | awk '/C:\\SET\.RAR/ { printf "%s|%s|%s %s\n", $1, $2, $3, $4 }')"
expect_eq "... under the first file's path" 4 "$(grep -c 'C:\\SET\.RAR $' <<<"$(tr -d '\r' <<<"$out")")"
expect_eq "no messages" "" "$err"

run_capture env DOSDRIVES="C=drive" "$ZORP" -pp -l -o out 'C:*'
expect_eq "copy-out: exit code and messages" "0|" "$rc|$err"
mkdir ref && unar -q -no-directory -o ref drive/SET.RAR >/dev/null 2>&1
for f in A.TXT BIG.BIN SEQ.TXT C.TXT; do
  cmp -s "out/C/SET.RAR@/$f" "ref/$f" && cmp -s "ref/$f" "src/$f" && pass || fail "$f differs from what unar extracts"
done

# A changed byte in a later part fails that member's copy by its CRC.
cp -r drive bad
flip_middle_byte bad/SET.R00
run_capture env DOSDRIVES="C=bad" "$ZORP" -pp -l -o bout 'C:BIG.BIN'
expect_contains "a damaged later part" "Can't copy out C:\\SET.RAR BIG.BIN: CRC mismatch" "$err"
expect_eq "nothing partial stays" "" "$(find bout -type f)"

rm drive/SET.R03
run_capture env DOSDRIVES="C=drive" "$ZORP" -pp -l -o mout 'C:*'
expect_contains "a missing volume fails the member that needs it" "Can't copy out C:\\SET.RAR SEQ.TXT: next volume missing" "$err"
expect_eq "... and the walk ends there quietly" "C:\\SET.RAR A.TXT|C:\\SET.RAR BIG.BIN|C:\\SET.RAR SEQ.TXT|" \
  "$(printf '%s' "$out" | tr -d '\r' | grep -v '^$' | tr '\n' '|')"
finish
