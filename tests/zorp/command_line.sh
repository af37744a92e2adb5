#!/usr/bin/env bash
# zorp's command line against the real binary: help pieces, path and drive
# errors, drive lists with groups, ranges, aliases and the skip letter.
source "$ZQ_TESTS/lib.sh"
cd "$SCRATCH"
mkdir -p c d e f g

banner="ZORP 1.0 - finds files on DOS drives, in archives and in descriptions"

# -- help ------------------------------------------------------------------
run_capture "$ZORP"
expect_eq "no arguments: exit 2" 2 "$rc"
expect_contains "no arguments: banner" "$banner"$'\r' "$out"
expect_contains "no arguments: usage" "Usage: ZORP" "$out"
[[ "$out" != *"Options:"* ]] && pass || fail "no arguments: no option list"

run_capture "$ZORP" '-?'
expect_eq "-?: exit 2" 2 "$rc"
expect_contains "-?: option list" "Options:" "$out"
[[ "$out" != *"Drive lists:"* ]] && pass || fail "-?: no fourth piece"

printf 'xN' | "$ZORP" '-??' >"$SCRATCH/.o" 2>"$SCRATCH/.e"; rc=$?
expect_eq "-?? answered N: exit 2" 2 "$rc"
expect_eq "-?? prompt and echo, no line end after it" "Hit Y for more. N|" "$(cat "$SCRATCH/.e"; printf '|')"
grep -q "Drive lists:" "$SCRATCH/.o" && fail "-?? N shows no fourth piece" || pass

printf 'y' | "$ZORP" '/??' >"$SCRATCH/.o" 2>"$SCRATCH/.e"; rc=$?
expect_eq "/?? answered y: exit 2" 2 "$rc"
grep -q "Drive lists:" "$SCRATCH/.o" && pass || fail "/?? y shows the fourth piece"
expect_eq "/?? answered y: the letter and nothing after it" "Hit Y for more. Y|" "$(cat "$SCRATCH/.e"; printf '|')"

run_capture "$ZORP" -j '*.TXT'
expect_eq "unknown letter shows help" 2 "$rc"

run_capture "$ZORP" -c
expect_eq "-c without value shows help" 2 "$rc"
run_capture "$ZORP" -q -x
expect_eq "-q followed by an option shows help" 2 "$rc"

# -- the pattern -----------------------------------------------------------
export DOSDRIVES="C=c"
run_capture "$ZORP" 'A.B\C'
expect_eq "path in pattern: exit 1" 1 "$rc"
expect_eq "path in pattern: message" $'Don\'t give a path!\r\n' "$err"
run_capture "$ZORP" 'C:X/Y'
both=$("$ZORP" 'A.B\C' 2>&1 | tr -d '\r')
expect_eq "the banner comes out before the error" "$banner"$'\nDon\'t give a path!' "$both"
expect_eq "slash in pattern: exit 1" 1 "$rc"

run_capture "$ZORP" -pp 'C:[ABC'
expect_eq "unclosed set: exit 255" 255 "$rc"
expect_eq "unclosed set: message" $'No closing \']\'\r\n' "$err"
run_capture "$ZORP" -pp 'C:[Z-A]'
expect_eq "bad range: message" $'Bad `[...]\' range.\r\n' "$err"

# -- summary and -pp -------------------------------------------------------
run_capture "$ZORP" 'C:*.TXT'
expect_eq "one search: exit 0" 0 "$rc"
expect_eq "banner and summary" "$banner"$'\r\nScanned 0 files (0 bytes) in 1 directories.\r\n   0 filenames matched. (0 bytes).  0 were directories.\r\n' "$out"
run_capture "$ZORP" -pp 'C:*.TXT'
expect_eq "-pp: nothing on standard output" "" "$out"
run_capture "$ZORP" -4 -pp 'C:*.TXT'
expect_eq "-4 summary has no byte counts" "" "$out"
run_capture "$ZORP" -4 'C:GAME'
expect_contains "-4 summary" $'0 filenames matched.\r\n' "$out"
run_capture "$ZORP" -l 'C:*'
expect_contains "-l summary speaks of archives" "in 1 archives." "$out"
run_capture "$ZORP" -lb 'C:*'
expect_contains "-lb summary" "in 1 dirs + archives." "$out"

# -- drive lists -----------------------------------------------------------
# dirs_scanned counts each root walked: empty host directories make it the
# number of drives scanned.
dirs() { sed -n 's/.* in \([0-9,]*\) .*/\1/p' <<<"$out" | tr -d '\r\n'; }
export DOSDRIVES="C=c;D=d;E=e;F=f"
while IFS='|' read -r word expected_dirs expected_rc; do
  run_capture "$ZORP" "$word"
  expect_eq "$word: exit code" "$expected_rc" "$rc"
  [[ $expected_rc == 0 ]] && expect_eq "$word: drives scanned" "$expected_dirs" "$(dirs)"
done <<'CASES'
C-F:*|4|0
F-C:*|2|0
c-e:x|3|0
CDEF:*|4|0
CDE:*|3|0
CF:|2|0
CG:|1|0
C1:*||255
CASES

run_capture "$ZORP" 'C1:*'
expect_eq "C1: message" $'Invalid drive\r\n' "$err"

ZORP="-C" run_capture "$ZORP" '*.TXT'
expect_eq "-C as a drive list: exit 255" 255 "$rc"

run_capture "$ZORP" 'C:' '*.TXT'
expect_eq "C: joined with *.TXT: one search" 1 "$(grep -c Scanned <<<"$out")"
run_capture "$ZORP" 'C:' 'D:*.TXT'
expect_eq "C: then D:*.TXT: two searches" 2 "$(grep -c Scanned <<<"$out")"
run_capture "$ZORP" 'C:' -p '*.TXT'
expect_eq "an option between ends the join" 2 "$(grep -c Scanned <<<"$out")"
# An empty word is a word left over, passed over when the words are
# searched: only a run with no word at all searches "*".
run_capture "$ZORP" -p ''
expect_eq "-p '': exit 0" 0 "$rc"
expect_eq "-p '': the banner only" "$banner"$'\r\n' "$out"
run_capture "$ZORP" '' 'C:*.TXT' ''
expect_eq "empty words beside one: that one search" 1 "$(grep -c Scanned <<<"$out")"
run_capture "$ZORP" 'C:' '' '*.TXT'
expect_eq "an empty word ends the join" 2 "$(grep -c Scanned <<<"$out")"
run_capture "$ZORP" -p
expect_eq "no word at all: * is searched" 1 "$(grep -c Scanned <<<"$out")"

# A drive that cannot be read ends the list only after a ":". Its entry is
# named once at start-up.
export DOSDRIVES="C=c;D=missing.img;E=e"
run_capture "$ZORP" 'C-E:*'
expect_eq "group 0 goes on past D:" 2 "$(dirs)"
expect_eq "group 0: message" $'D=missing.img: No such file or directory\r\nError reading disk D!\r\n' "$err"
ZORP="C:D-E" run_capture "$ZORP" '*'
expect_eq "after a : the list ends at D:" 0 "$(dirs)"
ZORP="C 1=C:D-E" run_capture "$ZORP" '1:*'
expect_eq "alias with a group: C, then D ends it" 1 "$(dirs)"
run_capture "$ZORP" '*'
expect_eq "default list from its : on ends at D:" 1 "$(dirs)"

# A drive that does not exist always ends the list.
export DOSDRIVES="C=c;E=e"
run_capture "$ZORP" 'C-E:*'
expect_eq "a missing drive ends the list" 1 "$(dirs)"
expect_eq "a missing drive says nothing" "" "$err"

# Aliases from ZORP.
export DOSDRIVES="A=a.img;B=b.img;C=c;D=d;E=e;F=f;G=g"
named=$'A=a.img: No such file or directory\r\nB=b.img: No such file or directory\r\n'
ZORP="C-E 1=A:B:" run_capture "$ZORP" '1:*.TXT'
expect_eq "alias 1: A's failure goes on, B's ends" "$named"$'Error reading disk A!\r\nError reading disk B!\r\n' "$err"
ZORP="C-E 1=A:B:" run_capture "$ZORP" '*.TXT'
expect_eq "ZORP default list C-E" 3 "$(dirs)"
ZORP="C-E 1=A:B:" run_capture "$ZORP" '0:*.TXT'
expect_eq "alias 0 not defined: exit 255" 255 "$rc"
expect_eq "alias 0 not defined: message" "$named"$'Invalid drive\r\n' "$err"
ZORP="C:D 5=E-G" run_capture "$ZORP" '5:X'
expect_eq "alias without : behaves as after a :" 3 "$(dirs)"
for z in " C" $'\tC' ":C" "/C"; do
  ZORP="$z" run_capture "$ZORP" ':*.TXT'
  expect_eq "ZORP [$z] ignored" "$named"$'Error reading disk A!\r\nError reading disk B!\r\n' "$err"
done
ZORP="C" run_capture "$ZORP" ':*.TXT'
expect_eq "ZORP=C replaces the default list" "$named" "$err"
expect_eq "ZORP=C scans C: alone" 1 "$(dirs)"

# The skip letter: a lone diskette drive answers to A: or B: but not both.
export DOSDRIVES="A=a;C=c"
mkdir -p a b
run_capture "$ZORP" ':*'
expect_eq "lone A: skips B:" 2 "$(dirs)"
export DOSDRIVES="B=b;C=c"
run_capture "$ZORP" 'AB:*'
expect_eq "lone B: skips A:" 1 "$(dirs)"
export DOSDRIVES="A=a;B=b;C=c"
run_capture "$ZORP" 'AB:*'
expect_eq "A: and B: both scanned" 2 "$(dirs)"

# -- dates -----------------------------------------------------------------
export DOSDRIVES="C=c"
run_capture "$ZORP" -d13-1-95 'C:*'
expect_eq "bad date: run goes on" 0 "$rc"
expect_contains "bad date: message" $'Invalid date format!\a\r\n' "$out"
run_capture "$ZORP" -d1-1-95:12-31-95 'C:*'
[[ "$out" != *"Invalid date"* ]] && pass || fail "good date range: no message"
run_capture "$ZORP" -d1.1.95 'C:*'
expect_contains "wrong separators: message" "Invalid date format!" "$out"
# The message comes once for each wrong or missing separator and once more
# for a value out of range.
while IFS='|' read -r date times; do
  run_capture "$ZORP" -pp "-d$date" 'C:*'
  expect_eq "-d$date: the message $times times" "$times" "$(grep -o 'Invalid date format!' <<<"$out" | grep -c .)"
done <<'CASES'
1-1-95|0
13-1-95|1
1.1.95|2
0.5.95|3
1-1|2
CASES

# -- -m: the page length ----------------------------------------------------
# With no terminal the BIOS says 25 rows, so -m and -m0 page every 24 lines;
# -m300 is taken modulo 256.
mkdir -p many
for i in $(seq -w 1 100); do : >"many/F$i.TXT"; done
export DOSDRIVES="C=many"
first_pause() { grep -n -- '-- More --' | head -1 | cut -d: -f1; }
while IFS='|' read -r opt lines; do
  at=$(printf 'xxxxxxxx' | "$ZORP" -pp "$opt" 'C:*' 2>&1 | first_pause)
  expect_eq "$opt: first pause after $lines lines" "$((lines))" "$((at - 1))"
done <<'CASES'
-m|23
-m0|23
-m10|9
-m300|43
-m1|0
CASES

# -- DOSDRIVES -------------------------------------------------------------
for bad in "C" "1=c" "C=c;c=d" "CC=c" "C=c;D=x.img#0"; do
  DOSDRIVES="$bad" run_capture "$ZORP" '*'
  [[ $rc -ne 0 && "$err" == *"\`"*"'"* && "$out" == "" ]] && pass || fail "DOSDRIVES=$bad refused before scanning (rc=$rc err=$err)"
done

finish
