#!/usr/bin/env bash
# Long names of CD-ROM drives: the Joliet tree names the files of the
# primary tree. On images made by genisoimage (ISO level 1 and 31-character
# names, with and without Rock Ridge) and xorriso, every entry's long path
# by the long-name find-first, walking down by long paths, must be what
# `isoinfo -J -l` lists; files open by long paths; zorp -w finds them; an
# image without Joliet gives the short names alone.
source "$ZQ_TESTS/lib.sh"
export TZ=UTC
PROBE="$ZQ_BIN/test-tools/zq_probe"

tree=$SCRATCH/tree
mkdir -p "$tree/Games/Commander Keen" "$tree/Commander Keen 1" "$tree/Commander Keen 2" \
  "$tree/Only Subdirectories/Inner Directory" "$tree/Über Ordner" "$tree/Empty Long Directory" "$tree/SHORT"
printf 'keen\n' >"$tree/Games/Commander Keen/Commander Keen.exe"
printf 'one\n' >"$tree/Commander Keen 1/Episode One.txt"
printf 'two\n' >"$tree/Commander Keen 2/Episode Two.txt"
printf 'inner\n' >"$tree/Only Subdirectories/Inner Directory/Inner File.txt"
printf 'ü\n' >"$tree/Über Ordner/Datei.txt"
printf 'm\n' >"$tree/Müller Straße.txt"
: >"$tree/empty one.txt"
: >"$tree/empty two.txt"
printf 'r\n' >"$tree/README.TXT"
printf 's\n' >"$tree/SHORT/FILE.TXT"

# isoinfo's Joliet listing as long paths (code page 437 bytes, as the probe gives them).
isoinfo_long_paths() {
  isoinfo -J -j cp437 -l -i "$1" | awk '
    /^Directory listing of / { d = substr($0, 22); sub(/\/$/, "", d); gsub(/\//, "\\", d); next }
    /\]  / { n = $0; sub(/^[^]]*\]  /, "", n); sub(/ $/, "", n)
             if (n != "." && n != "..") print "E:" d "\\" n }' | sort
}
probe_long_paths() { DOSDRIVES="E=$1" timeout 60 "$PROBE" longtree E: | cut -f1 | sort; }

for variant in "genisoimage -J" "genisoimage -J -l" "genisoimage -J -r" "xorriso -as mkisofs -J"; do
  img=$SCRATCH/cd.iso
  rm -f "$img"
  $variant -quiet -o "$img" "$tree" >/dev/null 2>&1
  expect_eq "$variant: long paths as isoinfo -J -l lists them" "$(isoinfo_long_paths "$img")" \
    "$(probe_long_paths "$img")"
  expect_eq "$variant: a long path in another case opens the file" "keen" \
    "$(DOSDRIVES="E=$img" "$PROBE" cat 'E:\GAMES\commander keen\COMMANDER KEEN.EXE' 2>/dev/null)"
  expect_eq "$variant: the second of two directories cut to one name" "two" \
    "$(DOSDRIVES="E=$img" "$PROBE" cat 'E:\Commander Keen 2\Episode Two.txt' 2>/dev/null)"
  expect_eq "$variant: zorp -w" 'E:\Games\Commander Keen\Commander Keen.exe' \
    "$(DOSDRIVES="E=$img" "$ZORP" -w -pp 'E:*keen.exe' | tr -d '\r')"
done

genisoimage -quiet -o "$SCRATCH/plain.iso" "$tree" 2>/dev/null

# A damaged Joliet tree names nothing it cannot: an unpaired surrogate in
# a name leaves the short name; a Joliet root outside the image leaves
# every short name, and the drive reads as before.
genisoimage -quiet -J -o "$SCRATCH/bad.iso" "$tree" 2>/dev/null
python3 - "$SCRATCH/bad.iso" <<'PY'
import struct, sys
img = bytearray(open(sys.argv[1], 'rb').read())
name = 'Commander Keen.exe'.encode('utf-16-be')
at = img.find(name)
img[at:at + 2] = b'\xd8\x00'
open(sys.argv[1], 'wb').write(img)
PY
expect_eq "unpaired surrogate: the short name" 'E:\Games\Commander Keen\COMMANDE.EXE	COMMANDE.EXE 5 01' \
  "$(DOSDRIVES="E=$SCRATCH/bad.iso" "$PROBE" longtree E: | grep -a 'COMMANDE.EXE')"
genisoimage -quiet -J -o "$SCRATCH/far.iso" "$tree" 2>/dev/null
python3 - "$SCRATCH/far.iso" <<'PY'
import struct, sys
img = bytearray(open(sys.argv[1], 'rb').read())
for n in range(16, 32):
    d = 2048 * n
    if img[d] == 2 and img[d + 1:d + 6] == b'CD001':
        struct.pack_into('<I', img, d + 156 + 2, 0x7FFFFF00)
        struct.pack_into('>I', img, d + 156 + 6, 0x7FFFFF00)
open(sys.argv[1], 'wb').write(img)
PY
expect_eq "Joliet root outside the image: the primary tree as before" \
  "$(DOSDRIVES="E=$SCRATCH/plain.iso" "$PROBE" tree E)" "$(DOSDRIVES="E=$SCRATCH/far.iso" "$PROBE" tree E)"
expect_eq "Joliet root outside the image: short names" "" \
  "$(DOSDRIVES="E=$SCRATCH/far.iso" "$PROBE" longtree E: | awk -F'\t' '{ n = $1; sub(/.*\\/, "", n); split($2, s, " "); if (n != s[1]) print }')"

# Without Joliet the long names are the short ones.
expect_eq "no Joliet: short names" "" \
  "$(DOSDRIVES="E=$SCRATCH/plain.iso" "$PROBE" longtree E: | awk -F'\t' '{ n = $1; sub(/.*\\/, "", n); split($2, s, " "); if (n != s[1]) print }')"
expect_eq "no Joliet: zorp -w finds by short names only" "" \
  "$(DOSDRIVES="E=$SCRATCH/plain.iso" "$ZORP" -w -pp 'E:*keen.exe' | tr -d '\r')"

finish
