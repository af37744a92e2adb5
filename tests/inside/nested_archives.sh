#!/usr/bin/env bash
# -ll and archives stored compressed inside an archive: a deflated ZIP
# holding a deflated ZIP (with a stored folder), a packed ARJ and an -lh5-
# LZH is unpacked level by level, every member listed and matched, and
# copy-out gives the bytes that unzip, arj and lhasa give; quorl -ii takes
# the copies inside them; a compressed inner archive whose data are damaged
# keeps the cannot-recurse line and the run goes on.
source "$ZQ_TESTS/lib.sh"
source "$ZQ_TESTS/inside/inside_lib.sh"

C=$SCRATCH/C
w=$SCRATCH/w
mkdir -p "$C" "$w/src/sub" "$w/ref"
cd "$w/src" || exit 1
printf 'zip member %.0s' {1..40} >ZM.TXT
printf 'arj member %.0s' {1..40} >AM.TXT
printf 'lzh member %.0s' {1..40} >LM.TXT
printf 'deep %.0s' {1..40} >sub/DEEP.TXT
cp ZM.TXT SAME.TXT
touch -d '1994-07-08 09:10:00' ZM.TXT AM.TXT LM.TXT sub/DEEP.TXT SAME.TXT
zip -q -9 -r INNER.ZIP ZM.TXT sub SAME.TXT
arj a -m1 -y INNER.ARJ AM.TXT SAME.TXT >/dev/null
lha aq INNER.LZH LM.TXT SAME.TXT  # -lh5-
zip -q -9 "$C/OUTER.ZIP" INNER.ZIP INNER.ARJ INNER.LZH
cd "$w/ref" || exit 1
unzip -q "$w/src/INNER.ZIP" -d zip
arj x -y "$w/src/INNER.ARJ" arj/ >/dev/null
mkdir -p lzh && (cd lzh && lhasa xq "$w/src/INNER.LZH")
cd "$SCRATCH" || exit 1

run_capture env DOSDRIVES="C=$C" "$ZORP" -ll -pp 'C:*.TXT'
expect_eq "-ll: exit 0" 0 "$rc"
expect_eq "-ll: no messages" "" "$err"
expect_eq "-ll: every member of every inner archive" 'C:\OUTER.ZIP@INNER.ARJ AM.TXT
C:\OUTER.ZIP@INNER.ARJ SAME.TXT
C:\OUTER.ZIP@INNER.LZH LM.TXT
C:\OUTER.ZIP@INNER.LZH SAME.TXT
C:\OUTER.ZIP@INNER.ZIP SAME.TXT
C:\OUTER.ZIP@INNER.ZIP ZM.TXT
C:\OUTER.ZIP@INNER.ZIP sub/DEEP.TXT' "$(printf '%s' "$out" | tr -d '\r' | sort)"

run_capture env DOSDRIVES="C=$C" "$ZORP" -ll -o "$SCRATCH/out" 'C:*.TXT'
expect_eq "-ll -o: exit 0" 0 "$rc"
o=$SCRATCH/out/C/OUTER.ZIP@
same() {  # same NAME OURS THEIRS
  if cmp -s "$2" "$3"; then pass; else fail "copy-out of $1 differs from its tool's"; fi
}
same "the ZIP's member" "$o/INNER.ZIP@/ZM.TXT" "$w/ref/zip/ZM.TXT"
same "the ZIP's stored folder" "$o/INNER.ZIP@/sub/DEEP.TXT" "$w/ref/zip/sub/DEEP.TXT"
same "the ARJ's member" "$o/INNER.ARJ@/AM.TXT" "$w/ref/arj/AM.TXT"
same "the LZH's member" "$o/INNER.LZH@/LM.TXT" "$(find "$w/ref/lzh" -iname LM.TXT)"

# quorl -ii finds the copies of SAME.TXT in the three inner archives.
run_capture env DOSDRIVES="C=$C" "$QUORL" -ii C: '*.TXT -ll'
expect_eq "quorl -ii -ll: exit 0" 0 "$rc"
expect_eq "quorl -ii -ll: the copies" 'C:\OUTER.ZIP@INNER.ARJ
C:\OUTER.ZIP@INNER.LZH
C:\OUTER.ZIP@INNER.ZIP' "$(printf '%s' "$out" | awk '/^SAME\.TXT/ { print $NF }')"

# A compressed inner archive whose data are damaged: the cannot-recurse line.
python3 - "$w/src/INNER.ZIP" "$w/BAD.ZIP" <<'PY'
import sys, zipfile
src, dst = sys.argv[1], sys.argv[2]
data = bytearray(open(src, 'rb').read())
with zipfile.ZipFile(dst, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('INNER.ZIP', bytes(data))
raw = bytearray(open(dst, 'rb').read())
raw[60:80] = b'\xff' * 20  # inside the deflated data
open(dst, 'wb').write(bytes(raw))
PY
mkdir -p "$SCRATCH/D"
cp "$w/BAD.ZIP" "$SCRATCH/D/BAD.ZIP"
run_capture env DOSDRIVES="C=$SCRATCH/D" "$ZORP" -ll 'C:*'
expect_eq "damaged inner archive: exit 0" 0 "$rc"
expect_contains "damaged inner archive: cannot recurse" "Can't recurse in this!" "$err"
finish
