#!/usr/bin/env bash
# DOSNEWLINE: with lf every CR LF either program writes to the console comes
# out as LF and nothing else changes, so listings pipe cleanly into grep and
# xargs; the files the programs write keep their bytes; a value that is not
# crlf or lf stops the run with one line, as a malformed drive table does.
source "$ZQ_TESTS/lib.sh"
cd "$SCRATCH" || exit 1
mkdir -p tree/SUB tree/DUP work
: >tree/A.TXT
: >tree/SUB/B.TXT
: >tree/DUP/B.TXT
head -c 2573 /dev/zero >tree/CRLF.BIN   # its size is the bytes 0D 0A 00 00
export DOSDRIVES="C=$SCRATCH/tree;D=$SCRATCH/missing.img"

# out_err NEWLINE CMD...: standard output, then "|", then standard error.
out_err() {
  local nl=$1
  shift
  DOSNEWLINE=$nl "$@" >"$SCRATCH/.o" 2>"$SCRATCH/.e" </dev/null
  printf '%s|%s|' "$(od -An -c "$SCRATCH/.o")" "$(od -An -c "$SCRATCH/.e")"
}
# A quorl beside a zorp that leaves no duplicate-info file behind.
mkdir -p standin
cp "$QUORL" standin/quorl
printf '#!/bin/sh\nexit 0\n' >standin/zorp
chmod +x standin/zorp

# Each run with lf gives the bytes of the run with crlf, CR LF made LF (a
# run marked "cr" writes CR LF with crlf).
while read -r has_cr line; do
  eval "set -- $line"
  DOSNEWLINE=crlf "$@" >"$SCRATCH/crlf.o" 2>"$SCRATCH/crlf.e" </dev/null
  rc_crlf=$?
  DOSNEWLINE=lf "$@" >"$SCRATCH/lf.o" 2>"$SCRATCH/lf.e" </dev/null
  rc_lf=$?
  expect_eq "$line: exit code" "$rc_crlf" "$rc_lf"
  if [[ $has_cr == cr ]]; then
    grep -q $'\r' "$SCRATCH/crlf.o" "$SCRATCH/crlf.e" && pass || fail "$line: the crlf run writes CR LF"
  fi
  expect_eq "$line: standard output" "$(sed 's/\r$//' "$SCRATCH/crlf.o" | od -An -c)" "$(od -An -c "$SCRATCH/lf.o")"
  expect_eq "$line: standard error" "$(sed 's/\r$//' "$SCRATCH/crlf.e" | od -An -c)" "$(od -An -c "$SCRATCH/lf.e")"
done <<'CASES'
cr "$ZORP" 'C:*'
cr "$ZORP" -l -e 'C:*.TXT' 'CD:*.BIN'
cr "$ZORP" -pp -d13-1-95 'C:*'
cr "$ZORP" '-?'
cr "$ZORP" 'A.B\C'
cr "$ZORP" -pp -m2 'C:*'
cr "$SCRATCH/standin/quorl" C:
-  "$QUORL" -v C:
-  "$QUORL" -x
CASES

# Unset and empty are crlf.
expect_eq "unset is crlf" "$(out_err crlf "$ZORP" 'C:*')" \
  "$(env -u DOSNEWLINE "$ZORP" 'C:*' 2>"$SCRATCH/.e2" | od -An -c)|$(od -An -c "$SCRATCH/.e2")|"
expect_eq "empty is crlf" "$(out_err crlf "$ZORP" 'C:*')" "$(out_err '' "$ZORP" 'C:*')"

# Pipes: grep finds the names at the line ends, xargs gets them whole
# (with crlf each name ends in CR).
expect_eq "grep -c 'TXT\$'" 3 "$(DOSNEWLINE=lf "$ZORP" -pp 'C:*.TXT' | grep -c 'TXT$')"
expect_eq "crlf: grep -c 'TXT\$'" 0 "$(DOSNEWLINE=crlf "$ZORP" -pp 'C:*.TXT' | grep -c 'TXT$')"
expect_eq "xargs gets the names" $'[C:\\A.TXT]\n[C:\\DUP\\B.TXT]\n[C:\\SUB\\B.TXT]' \
  "$(DOSNEWLINE=lf "$ZORP" -pp 'C:*.TXT' | tr '\\' / | xargs -n1 printf '[%s]\n' | tr / '\\' | sort)"

# The duplicate-info file keeps its bytes, the CR LF of a size among them.
(cd work && DOSNEWLINE=crlf "$ZORP" -upp 'C:*' && mv zorplist.tmp crlf.tmp)
(cd work && DOSNEWLINE=lf "$ZORP" -upp 'C:*' && mv zorplist.tmp lf.tmp)
od -An -tx1 work/crlf.tmp | tr -d ' \n' | grep -q 0d0a0000 && pass || fail "the size 2573 is CR LF in the file"
cmp -s work/crlf.tmp work/lf.tmp && pass || fail "DOSNEWLINE=lf leaves the duplicate-info file as it is"

# A value it does not know: one line, nothing scanned, a non-zero exit code.
for prog in "$ZORP" "$QUORL"; do
  for bad in cr CRLF2 ' lf' dos; do
    DOSNEWLINE=$bad run_capture "$prog" 'C:*'
    name="$(basename "$prog") DOSNEWLINE=[$bad]"
    [[ $rc -ne 0 ]] && pass || fail "$name: exit code $rc"
    expect_eq "$name: the message" "Invalid DOSNEWLINE value \`$bad': it is crlf or lf"$'\r\n' "$err"
    expect_eq "$name: nothing on standard output" "" "$out"
  done
done
DOSNEWLINE=LF run_capture "$ZORP" -pp 'C:A.TXT'
expect_eq "LF in capitals is lf" $'C:\\A.TXT\n' "$out"

finish
