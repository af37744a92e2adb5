#!/usr/bin/env bash
# Paths of what is found inside images and archives: the duplicate-info
# file names every file under the directory text that zorp -pp prints for
# it, whatever the nesting (images in ZIPs beside loose copies, a ZIP in an
# image, two ZIPs of images in one folder, stored folders of members);
# members keep their whole stored names in -pp, commands and messages; and
# copy-out gives two matches that would share an output path two paths.
source "$ZQ_TESTS/lib.sh"
source "$ZQ_TESTS/inside/inside_lib.sh"

C=$SCRATCH/C
w=$SCRATCH/w
mkdir -p "$C" "$w/DATA"
inside_floppy "$w/A.IMG" 360 A.TXT=alpha
inside_floppy "$w/B.IMG" 360 B.TXT=beta
cp "$w/A.IMG" "$w/A2.IMG"
(cd "$w" && zip -q -0 "$C/PAIR.ZIP" A.IMG B.IMG && zip -q -9 "$C/TWO.ZIP" A2.IMG B.IMG)
cp "$w/B.IMG" "$C/B.IMG"
inside_floppy "$C/OUTER.IMG" 1440 A.TXT=alpha
mcopy -i "$C/OUTER.IMG" "$C/PAIR.ZIP" ::/PAIR.ZIP
printf 'level\n' >"$w/DATA/LEVEL1.DAT"
printf 'long\n' >"$w/a long member name.txt"
(cd "$w" && zip -q "$C/COLL.ZIP" DATA/LEVEL1.DAT 'a long member name.txt' A.IMG)
before=$(cd "$C" && find . -type f -exec sha256sum {} + | sort)

# The PAIR.ZIP case and its relatives: every record's path is a -pp line.
run_capture env DOSDRIVES="C=$C" "$ZORP" -ilb -pp 'C:*'
shown=$(printf '%s' "$out" | tr -d '\r')
expect_eq "-ilb -pp: no messages" "" "$err"
(cd "$SCRATCH" && DOSDRIVES="C=$C" "$ZORP" -ilb -upp 'C:*')
expect_eq "-ilb -u: every copy under the directory -pp shows" "$shown" "$(dupinfo_paths "$SCRATCH/zorplist.tmp")"
expect_contains "a member after a walk inside its sibling image" $'C:\\PAIR.ZIP B.IMG\n' "$shown"
expect_contains "a second ZIP of images in one folder" $'C:\\TWO.ZIP A2.IMG\n' "$shown"
expect_contains "a ZIP inside an image" $'C:\\OUTER.IMG@\\PAIR.ZIP@B.IMG@\\B.TXT\n' "$shown"
expect_contains "a stored folder in the path" $'C:\\COLL.ZIP DATA/LEVEL1.DAT\n' "$shown"
expect_contains "a whole long member name" $'C:\\COLL.ZIP a long member name.txt\n' "$shown"

# quorl's report stands each copy under the same directory texts.
run_capture env DOSDRIVES="C=$C" "$QUORL" C: '* -ilb'
report=$(printf '%s' "$out" | awk '/^B\.TXT/ { print $NF }')
expect_eq "quorl: the copies of B.TXT" $'C:\\B.IMG@\nC:\\OUTER.IMG@\\PAIR.ZIP@B.IMG@\nC:\\PAIR.ZIP@B.IMG@\nC:\\TWO.ZIP@B.IMG@' "$report"

# -c is given the whole name.
run_capture env DOSDRIVES="C=$C" "$ZORP" -l -p -c 'echo [%s]' 'C:a*.txt'
expect_contains "-c: the whole member name" "C:\\COLL.ZIP a long member name.txt" "$out"

# Copy-out: two members stored under one name, and one only a case apart.
mkdir -p "$SCRATCH/D"
python3 - "$SCRATCH/D/DUPS.ZIP" <<'PY'
import sys, warnings, zipfile
warnings.simplefilter('ignore')
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('DOCS/SAME.TXT', 'one\n')
    z.writestr('DOCS/SAME.TXT', 'two\n')
    z.writestr('docs/same.txt', 'three\n')
PY
run_capture env DOSDRIVES="C=$SCRATCH/D" "$ZORP" -l -o "$SCRATCH/out" 'C:*'
expect_eq "copy-out of colliding names: exit 0" 0 "$rc"
got=$(cd "$SCRATCH/out" && find . -type f | sort | while read -r f; do printf '%s %s\n' "$f" "$(cat "$f")"; done)
expect_eq "copy-out: nothing lost, the later ones suffixed" \
  "./C/DUPS.ZIP@/DOCS/SAME.TXT one
./C/DUPS.ZIP@/DOCS/SAME.TXT.~2~ two
./C/DUPS.ZIP@/docs/same.txt.~3~ three" "$got"
expect_contains "copy-out: the suffix is said" "Copied out C:\\DUPS.ZIP DOCS/SAME.TXT as C/DUPS.ZIP@/DOCS/SAME.TXT.~2~" "$err"

# Images inside one ZIP whose names share their first characters.
mkdir -p "$SCRATCH/E" "$w/iso1" "$w/iso2"
echo one >"$w/iso1/X.TXT"
echo two >"$w/iso2/X.TXT"
genisoimage -quiet -o "$w/plain-level1.iso" "$w/iso1"
genisoimage -quiet -o "$w/plain-level2.iso" "$w/iso2"
(cd "$w" && zip -q "$SCRATCH/E/ISOS.ZIP" plain-level1.iso plain-level2.iso)
run_capture env DOSDRIVES="C=$SCRATCH/E" "$ZORP" -ilb -o "$SCRATCH/out2" 'C:X.TXT'
expect_eq "images in a ZIP by their whole names: exit 0" 0 "$rc"
expect_eq "images in a ZIP: both copied" "one
two" "$(cat "$SCRATCH/out2/C/ISOS.ZIP@plain-level1.iso@/X.TXT" "$SCRATCH/out2/C/ISOS.ZIP@plain-level2.iso@/X.TXT")"

expect_eq "nothing written to the collection" "$before" "$(cd "$C" && find . -type f -exec sha256sum {} + | sort)"
finish
