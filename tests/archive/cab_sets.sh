#!/bin/bash
# CAB sets: two stored cabinets written by cab_set.py (no tool here makes a
# set), a file spanning them, the second holding a folder of its own. The
# set is listed once, from its first cabinet, as cabextract lists it, and
# copied out as cabextract extracts it, the spanning member whole; the
# second cabinet beside the first is not listed again. Either cabinet
# alone lists its own members and names the cabinet its spanning member
# needs; a changed byte in the second fails that member by its checksum.
source "$ZQ_TESTS/lib.sh"
export TZ=UTC
cd "$SCRATCH" || exit 1
mkdir src drive
seq 1 3000 >src/A.TXT
head -c 100000 /dev/urandom >src/BIG.BIN
seq 1 200 >src/C.TXT
touch -d '2021-03-04 05:06:08' src/*
python3 "$ZQ_TESTS/archive/cab_set.py" drive/DISK1.CAB drive/DISK2.CAB src/A.TXT src/BIG.BIN -- src/C.TXT
expect_contains "cabextract sees a set" "extends to DISK2.CAB" "$(cabextract -l drive/DISK1.CAB 2>&1)"

# cabextract's listing of the set, as name|size|date time in zorp's form.
want=$(cabextract -l drive/DISK1.CAB 2>/dev/null | awk -F' *\\| *' '$2 ~ /^[0-9][0-9]\./ {
  split($2, d, /[. :]+/); printf "%s|%d|%d-%s-%s %d:%s\n", $3, $1, d[2], d[1], substr(d[3], 3), d[4], d[5] }')
run_capture env DOSDRIVES="C=drive" "$ZORP" -l 'C:*'
got=$(printf '%s' "$out" | tr -d '\r' | awk '/C:\\DISK/ { printf "%s|%s|%s %s\n", $1, $2, $3, $4 }')
expect_eq "the set listed once, under its first cabinet, as cabextract lists it" "$want" "$got"
expect_contains "... under its first cabinet's path" "C:\\DISK1.CAB" "$out"
expect_eq "... and the second not again" "" "$(grep 'DISK2' <<<"$out")"
expect_eq "no messages" "" "$err"

run_capture env DOSDRIVES="C=drive" "$ZORP" -pp -l -o out 'C:*'
expect_eq "copy-out: exit code and messages" "0|" "$rc|$err"
mkdir ref && cabextract -q -d ref drive/DISK1.CAB
for f in A.TXT BIG.BIN C.TXT; do
  cmp -s "out/C/DISK1.CAB@/$f" "ref/$f" && cmp -s "ref/$f" "src/$f" && pass || fail "$f differs from what cabextract extracts"
done

# Either cabinet alone.
mkdir one two && cp drive/DISK1.CAB one/ && cp drive/DISK2.CAB two/
run_capture env DOSDRIVES="C=one" "$ZORP" -pp -l -o oout 'C:*'
expect_eq "the first alone: its members" "C:\\DISK1.CAB A.TXT|C:\\DISK1.CAB BIG.BIN|" "$(tr -d '\r' <<<"$out" | grep -v '^$' | tr '\n' '|')"
expect_eq "the first alone: the spanning member needs the next" "Can't copy out C:\\DISK1.CAB BIG.BIN: next cabinet missing" \
  "$(tr -d '\r' <<<"$err" | grep -v '^$')"
expect_eq "... exit code" 4 "$rc"
run_capture env DOSDRIVES="C=two" "$ZORP" -pp -l -o tout 'C:*'
expect_eq "the second alone: its members" "C:\\DISK2.CAB BIG.BIN|C:\\DISK2.CAB C.TXT|" "$(tr -d '\r' <<<"$out" | grep -v '^$' | tr '\n' '|')"
expect_eq "the second alone: the spanning member needs the one before" \
  "Can't copy out C:\\DISK2.CAB BIG.BIN: previous cabinet missing" "$(tr -d '\r' <<<"$err" | grep -v '^$')"
cmp -s tout/C/DISK2.CAB@/C.TXT src/C.TXT && pass || fail "the second alone: its own folder's member comes out"

# A changed byte in the second cabinet's part of the spanning member.
cp -r drive bad
flip_middle_byte bad/DISK2.CAB
run_capture env DOSDRIVES="C=bad" "$ZORP" -pp -l -o bout 'C:BIG.BIN'
expect_contains "a damaged later part" "Can't copy out C:\\DISK1.CAB BIG.BIN: CRC mismatch" "$err"
expect_eq "nothing partial stays" "" "$(find bout -type f)"
finish
