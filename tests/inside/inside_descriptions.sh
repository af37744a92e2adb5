#!/usr/bin/env bash
# -4 wherever -i walks: DESCRIPT.ION files on a loose floppy image, on a CD
# image and on a floppy image on it, on floppy images in a stored and a
# deflated ZIP (with -l, as -i reaches them), and a DESCRIPT.ION that is a
# ZIP member itself; a damaged one is named and the run goes on.
source "$ZQ_TESTS/lib.sh"
source "$ZQ_TESTS/inside/inside_lib.sh"

C=$SCRATCH/C
w=$SCRATCH/w
mkdir -p "$C" "$w/iso" "$w/m"
printf 'GAME.EXE a gorilla game\r\nOTHER.EXE nothing here\r\n' >"$w/DESCRIPT.ION"
printf 'g\n' >"$w/GAME.EXE"
mkfs.fat -C "$w/D.IMG" 360 >/dev/null
mcopy -i "$w/D.IMG" "$w/DESCRIPT.ION" "$w/GAME.EXE" ::/
cp "$w/D.IMG" "$C/LOOSE.IMG"
(cd "$w" && zip -q -0 "$C/ST.ZIP" D.IMG && zip -q -9 "$C/DF.ZIP" D.IMG)
cp "$w/D.IMG" "$w/DESCRIPT.ION" "$w/GAME.EXE" "$w/iso/"
genisoimage -quiet -o "$C/CD.ISO" "$w/iso"
printf 'TOOL.EXE gorilla tools\r\n' >"$w/m/DESCRIPT.ION"
(cd "$w/m" && zip -q -9 "$C/DESC.ZIP" DESCRIPT.ION && zip -q -0 "$C/BADDESC.ZIP" DESCRIPT.ION)
python3 - "$C/BADDESC.ZIP" <<'PY'
import sys
d = bytearray(open(sys.argv[1], 'rb').read())
d[d.find(b'gorilla')] ^= 0x20  # the bytes changed, the CRC left as it was
open(sys.argv[1], 'wb').write(bytes(d))
PY

run_capture env DOSDRIVES="C=$C" "$ZORP" -il -4 -pp 'C:gorilla'
expect_eq "-il -4: exit 0" 0 "$rc"
found=$(printf '%s' "$out" | tr -d '\r' | grep -v '>' | sort)
expect_eq "-il -4: every description file that -i and -l reach" 'C:\CD.ISO@\D.IMG@\GAME.EXE
C:\CD.ISO@\GAME.EXE
C:\DESC.ZIP TOOL.EXE
C:\DF.ZIP@D.IMG@\GAME.EXE
C:\LOOSE.IMG@\GAME.EXE
C:\ST.ZIP@D.IMG@\GAME.EXE' "$found"
expect_contains "-il -4: the description" "gorilla tools" "$out"
expect_eq "-il -4: the damaged member named" \
  "Can't read C:\\BADDESC.ZIP DESCRIPT.ION for its descriptions: CRC mismatch" "$(printf '%s' "$err" | tr -d '\r')"

# Without -l the images inside archives are not reached, as with -i alone.
run_capture env DOSDRIVES="C=$C" "$ZORP" -i -4 -pp 'C:gorilla'
expect_eq "-i -4: loose and CD images" 'C:\CD.ISO@\D.IMG@\GAME.EXE
C:\CD.ISO@\GAME.EXE
C:\LOOSE.IMG@\GAME.EXE' "$(printf '%s' "$out" | tr -d '\r' | grep -v '>' | sort)"
finish
