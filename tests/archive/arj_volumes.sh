#!/bin/bash
# ARJ multi-volume sets (NAME.ARJ, NAME.A01, ...) made by arj -v: listed as
# one archive under the first file's path, each member once with its whole
# size, and a member spanning volumes copied out whole (every part unpacked
# on its own, its CRC checked), as arj x extracts it; a missing volume cuts
# the walk short quietly and fails the copy of a member that needs it.
source "$ZQ_TESTS/lib.sh"
export TZ=UTC
cd "$SCRATCH" || exit 1
mkdir src drive
head -c 150000 /dev/urandom >src/BIG.BIN
seq 1 20000 >src/SEQ.TXT
printf 'small\n' >src/S.TXT
printf 'last\n' >src/Z.TXT
touch -d '2021-03-04 05:06:08' src/*
(cd src && arj a -v60K -y ../drive/SET.ARJ S.TXT BIG.BIN SEQ.TXT Z.TXT >/dev/null)
expect_eq "arj made a set of volumes" "SET.A01 SET.A02 SET.A03 SET.ARJ" "$(cd drive && ls | tr '\n' ' ' | sed 's/ $//')"

run_capture env DOSDRIVES="C=drive" "$ZORP" -l 'C:*'
expect_eq "listed once each, with their whole sizes" \
  "S.TXT              6  3-04-21  5:06 C:\\SET.ARJ |BIG.BIN       150000  3-04-21  5:06 C:\\SET.ARJ |SEQ.TXT       108894  3-04-21  5:06 C:\\SET.ARJ |Z.TXT              5  3-04-21  5:06 C:\\SET.ARJ |" \
  "$(printf '%s' "$out" | tr -d '\r' | grep 'SET.ARJ' | tr '\n' '|')"
expect_eq "no messages" "" "$err"

run_capture env DOSDRIVES="C=drive" "$ZORP" -pp -l -o out 'C:*'
expect_eq "copy-out: exit code and messages" "0|" "$rc|$err"
mkdir ref
(cd ref && arj x -v -y ../drive/SET.ARJ >/dev/null)
for f in S.TXT BIG.BIN SEQ.TXT Z.TXT; do
  cmp -s "out/C/SET.ARJ@/$f" "ref/$f" && cmp -s "ref/$f" "src/$f" && pass || fail "$f differs from what arj x extracts"
done

# A changed byte in a later part fails that member's copy by its CRC.
cp -r drive bad
flip_middle_byte bad/SET.A01
run_capture env DOSDRIVES="C=bad" "$ZORP" -pp -l -o bout 'C:BIG.BIN'
expect_contains "a damaged later part" "Can't copy out C:\\SET.ARJ BIG.BIN: CRC mismatch" "$err"
expect_eq "nothing partial stays" "" "$(find bout -type f)"

rm drive/SET.A03
run_capture env DOSDRIVES="C=drive" "$ZORP" -pp -l -o mout 'C:*'
expect_contains "a missing volume fails the member that needs it" "Can't copy out C:\\SET.ARJ SEQ.TXT: next volume missing" "$err"
expect_eq "... and the walk ends there quietly" "C:\\SET.ARJ S.TXT|C:\\SET.ARJ BIG.BIN|C:\\SET.ARJ SEQ.TXT|" \
  "$(printf '%s' "$out" | tr -d '\r' | tr '\n' '|')"
finish
