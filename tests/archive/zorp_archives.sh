#!/bin/bash
# zorp -l, -ll and -lb on host drives and FAT images: every member of the
# archives made here by zip, arj and lha is listed as those tools list it,
# with the archive's path and a blank; inner archives are walked in place
# with the at-sign path (the plus sign at 80 characters), a compressed one
# gives the cannot-recurse line; damaged archives give the internal-error
# line and the scan goes on.
source "$ZQ_TESTS/lib.sh"
source "$ZQ_TESTS/archive/tools.sh"
export TZ=UTC
cd "$SCRATCH" || exit 1
make_tree

host=$SCRATCH/host
mkdir -p "$host/sub"
(cd tree && zip -q -X -r "$host/plain.zip" README src big.txt a.b docs empty.dat)
(cd tree && zip -q -X - README big.txt src/util/Zip.h empty.dat | cat > "$host/dd.zip")
(cd tree && arj a -r -y "$host/plain.arj" README src big.txt a.b docs empty.dat >/dev/null)
(cd tree && lha a1q "$host/h1.lzh" README src big.txt a.b docs empty.dat >/dev/null 2>&1)
(cd tree && lha a2q "$host/sub/h2.lzh" README big.txt >/dev/null 2>&1)
printf 'PK\005\006\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0' > "$host/empty.zip"
printf 'This is just a text file, not an archive.\r\n' > "$host/TEXT.ZIP"
cp -p tree/README "$host/readme.txt"

# What zorp must list for the archives of a drive, in the order it meets them.
expected_drive() {  # LETTER ARCHIVE...
  local letter=$1; shift
  local a
  for a in "$@"; do
    local dos=${a^^}
    expected_members "$host/$a" | to_listing "$letter:\\${dos//\//\\} "
  done
}
archives=(dd.zip empty.zip h1.lzh plain.arj plain.zip sub/h2.lzh)  # host order; TEXT.ZIP is first
want=$(expected_drive C "${archives[@]}")
members=$(printf '%s' "$want" | grep -c .)

export DOSDRIVES="C=$host"
run_capture "$ZORP" -l c:
expect_eq "host -l: exit code" 0 "$rc"
expect_eq "host -l: every member as the tools list it" "$want" "$(listing_lines "$out")"
expect_eq "host -l: the damaged archive is named" "C:\\TEXT.ZIP <- Internal error in archive!"$'\r' "${err%$'\n'}"
expect_contains "host -l: members counted" "   $members filenames matched." "$out"
expect_contains "host -l: the summary speaks of archives" " archives." "$out"

# A pattern with a one-letter extension: the member Zip.h and the
# directories a.b, as on a drive.
run_capture "$ZORP" -l 'c:*.?'
expect_eq "host -l with a pattern: only matching members" \
  "$(printf '%s' "$want" | grep -E '^(Zip\.h|a\.b) ')" "$(listing_lines "$out")"

run_capture "$ZORP" -lb c:
lines=$(listing_lines "$out")
expect_contains "-lb: plain files too" "README.TXT         6  3-04-21  5:06 C:\\" "$lines"
expect_contains "-lb: the archives themselves too" "PLAIN.ZIP  " "$lines"
expect_contains "-lb: and the members" "$(printf '%s' "$want" | grep '^big.txt.*PLAIN.ZIP')" "$lines"
expect_contains "-lb: directories too" "SUB          <DIR>" "$lines"

# The same archives inside a FAT image, read through the image's file services.
mkfs.fat -C -n ARCHIVES "$SCRATCH/fat.img" 1440 >/dev/null
mmd -i "$SCRATCH/fat.img" ::/SUB
for a in TEXT.ZIP "${archives[@]}"; do mcopy -i "$SCRATCH/fat.img" "$host/$a" "::/${a^^}"; done
before=$(md5sum < "$SCRATCH/fat.img")
export DOSDRIVES="D=$SCRATCH/fat.img"
run_capture "$ZORP" -l d:
expect_eq "image -l: every member as the tools list it" "$(expected_drive D "${archives[@]}")" "$(listing_lines "$out")"
expect_eq "image -l: the damaged archive is named" "D:\\TEXT.ZIP <- Internal error in archive!"$'\r' "${err%$'\n'}"
expect_eq "image -l: the image is only read" "$before" "$(md5sum < "$SCRATCH/fat.img")"

# ---- Archives inside archives ---------------------------------------------------
nest=$SCRATCH/nest
deep=$nest/DDDDDDD1/DDDDDDD2/DDDDDDD3/DDDDDDD4/DDDDDDD5/DDDDDDD6/DDDDDDD7/DDDDDDD8
mkdir -p "$deep"
(cd tree && zip -q -X -0 "$SCRATCH/inner.zip" README big.txt)
(cd tree && arj a -m0 -y "$SCRATCH/inner.arj" README >/dev/null)
cp "$host/plain.zip" "$SCRATCH/deflated.zip"
(cd "$SCRATCH" && cp tree/README first.txt && cp tree/docs/NOTES last.txt &&
  zip -q -X -0 "$nest/outer.zip" first.txt inner.zip inner.arj last.txt && zip -q -X -9 "$nest/outer.zip" deflated.zip)
cp "$nest/outer.zip" "$deep/outer.zip"
unzip -Z "$nest/outer.zip" | grep -q 'def[NXF].*deflated.zip' || fail "deflated.zip should be compressed in outer.zip"
outer=$(expected_zip "$nest/outer.zip")
nested_want() {  # OUTER-PATH INNER-ZIP-PATH INNER-ARJ-PATH DEFLATED-ZIP-PATH
  printf '%s\n' "$outer" | sed -n 1,2p | to_listing "$1 "
  expected_zip "$SCRATCH/inner.zip" | to_listing "$2 "
  printf '%s\n' "$outer" | sed -n 3p | to_listing "$1 "
  expected_arj "$SCRATCH/inner.arj" | to_listing "$3 "
  printf '%s\n' "$outer" | sed -n 4,5p | to_listing "$1 "
  expected_zip "$SCRATCH/deflated.zip" | to_listing "$4 "
}
d8='C:\DDDDDDD1\DDDDDDD2\DDDDDDD3\DDDDDDD4\DDDDDDD5\DDDDDDD6\DDDDDDD7\DDDDDDD8\OUTER.ZIP'
export DOSDRIVES="C=$nest"
run_capture "$ZORP" -ll 'c:*'
expect_eq "-ll: inner archives walked in place (a compressed one unpacked), with the at-sign paths" \
  "$(nested_want 'C:\OUTER.ZIP' 'C:\OUTER.ZIP@inner.zip' 'C:\OUTER.ZIP@inner.arj' 'C:\OUTER.ZIP@deflated.zip'
     nested_want "$d8" "$d8+" "$d8+" "$d8+")" \
  "$(listing_lines "$out")"
expect_contains "-ll: at 80 characters the plus sign, no inner name" \
  'DDDDDDD8\OUTER.ZIP+ ' "$out"
expect_eq "-ll: a compressed inner archive is unpacked without a message" "" "$err"
run_capture "$ZORP" -l 'c:*'
expect_eq "-l once: inner archives are only members" \
  "$(printf '%s\n' "$outer" | to_listing 'C:\OUTER.ZIP '
     printf '%s\n' "$outer" | to_listing "$d8 ")" \
  "$(listing_lines "$out")"
expect_eq "-l once: nothing on standard error" "" "$err"

# A damaged archive stored inside another: the nested walk names no path.
mkdir -p "$SCRATCH/damaged"
printf 'no archive at all\r\n' > "$SCRATCH/broken.zip"
(cd "$SCRATCH" && zip -q -X -0 "$SCRATCH/damaged/outer.zip" broken.zip first.txt)
DOSDRIVES="C=$SCRATCH/damaged" run_capture "$ZORP" -ll 'c:*'
expect_eq "-ll: a damaged inner archive" " <- Internal error in archive!"$'\r' "${err%$'\n'}"
expect_contains "-ll: the outer walk goes on after it" "first.txt" "$out"

finish
