#!/bin/bash
# The archive readers against the real tools: archives made here by zip,
# arj and lha, walked by read_archive (through the archive_probe tool), must
# give exactly the members that unzip -Z, arj v and lhasa v list for them,
# each with its size, date, time and stored flag.
source "$ZQ_TESTS/lib.sh"
PROBE="$ZQ_BIN/archive_probe"
export TZ=UTC
cd "$SCRATCH" || exit 1

source "$ZQ_TESTS/archive/tools.sh"

make_tree

# ---- ZIP --------------------------------------------------------------------
(cd tree && zip -q -X -r ../plain.zip README src big.txt a.b docs empty.dat)
got=$(probe_members plain.zip)
expect_eq "zip: members as unzip lists them" "$(expected_zip plain.zip)" "$got"
expect_contains "zip: directories are members, named by their last component" "src.|<DIR>|" "$got"
expect_contains "zip: deflated member is compressed" "big.txt|600|2021-03-04 05:06:08|0" "$got"
expect_contains "zip: stored member" "README.|6|2021-03-04 05:06:08|1" "$got"
expect_contains "zip: dots in a directory count for nothing" "FILE.|7|" "$got"
line=$("$PROBE" plain.zip | grep '^plain.zip |Zip.h|H|')
expect_contains "zip: members carry the archive's path and blank, and their extension" "plain.zip |Zip.h|H|2|" "$line"

# Data descriptors: zip writes them when its output cannot be sought.
(cd tree && zip -q -X - README big.txt src/util/Zip.h empty.dat | cat > ../dd.zip)
expect_eq "zip: dd.zip really defers its sizes" 4 "$(unzip -Z -v dd.zip | grep -c 'extended local header: *yes')"
run_capture "$PROBE" dd.zip
expect_eq "zip with data descriptors: no damage reported" "" "$err"
expect_eq "zip with data descriptors: every member, with its sizes" "$(expected_zip dd.zip)" \
  "$(printf '%s' "$out" | awk -F'|' '{ print $2 "|" $4 "|" $5 "|" $6 }')"

printf 'PK\005\006\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0' > empty.zip
run_capture "$PROBE" empty.zip
expect_eq "empty zip: nothing handed on, nothing reported" "|" "$out|$err"

printf 'This is just a text file, not an archive.\r\n' > TEXT.ZIP
run_capture "$PROBE" TEXT.ZIP
expect_eq "a text file named .ZIP: the internal-error line" "|TEXT.ZIP <- Internal error in archive!"$'\r' "$out|${err%$'\n'}"

run_capture "$PROBE" MISSING.ZIP
expect_eq "an archive that cannot be opened" "Can't open file: MISSING.ZIP"$'\r' "${err%$'\n'}"

# ---- ARJ --------------------------------------------------------------------
(cd tree && arj a -r -y ../plain.arj README src big.txt a.b docs empty.dat >/dev/null)
got=$(probe_members plain.arj)
expect_eq "arj: members as arj lists them (main header never handed on)" "$(expected_arj plain.arj)" "$got"
expect_eq "arj: the main header (named after the archive) is never handed on" 0 "$(printf '%s\n' "$got" | grep -c '^plain\.arj|')"
expect_contains "arj: the main header names the archive" "plain.arj" "$(arj l plain.arj | grep '^Processing archive')"
(cd tree && arj a -m0 -y ../stored.arj README big.txt >/dev/null)
expect_eq "arj: stored members" "$(expected_arj stored.arj)" "$(probe_members stored.arj)"
expect_contains "arj: -m0 members are stored" "big.txt|600|2021-03-04 05:06:08|1" "$(probe_members stored.arj)"

# ---- LZH --------------------------------------------------------------------
for level in 0 1 2; do
  (cd tree && lha "a${level}q" "../h$level.lzh" README src big.txt a.b docs empty.dat >/dev/null 2>&1)
  (cd tree && lha "az${level}q" "../s$level.lzh" README big.txt >/dev/null 2>&1)
  for a in "h$level.lzh" "s$level.lzh"; do
    run_capture "$PROBE" "$a"
    expect_eq "lzh level $level ($a): no damage reported" "" "$err"
    expect_eq "lzh level $level ($a): members as lhasa lists them" \
      "$(expected_lzh "$a")" "$(printf '%s' "$out" | awk -F'|' '{ print $2 "|" $4 "|" $5 "|" $6 }' | lzh_view)"
  done
done
expect_contains "lzh: -lh5- is compressed" "big.txt|600|2021-03-04 05:06:08|0" "$(probe_members h2.lzh)"
expect_contains "lzh: -lh0- is stored" "big.txt|600|2021-03-04 05:06:08|1" "$(probe_members s2.lzh)"
expect_contains "lzh level 0: the DOS date and time" "|600|2021-03-04 05:06:08|0" "$(probe_members h0.lzh)"
sed 's/-lh0-/-pm0-/' s0.lzh > pm0.lzh
run_capture "$PROBE" pm0.lzh
expect_eq "lzh: -pm0- makes the header damaged" "|pm0.lzh <- Internal error in archive!"$'\r' "$out|${err%$'\n'}"

# ---- Archives inside archives --------------------------------------------------
(cd tree && zip -q -X -0 ../inner.zip README big.txt)
(cd tree && arj a -m0 -y ../inner.arj README >/dev/null)
cp plain.zip deflated.zip
cp tree/README first.txt; cp tree/docs/NOTES last.txt
zip -q -X -0 outer.zip first.txt inner.zip inner.arj last.txt
zip -q -X -9 outer.zip deflated.zip
unzip -Z outer.zip | grep -q 'defN.*deflated.zip\|defX.*deflated.zip\|def.*deflated.zip' || fail "deflated.zip should be compressed in outer.zip"
run_capture "$PROBE" -ll outer.zip
paths=$(printf '%s' "$out" | awk -F'|' '{ print $1 "|" $2 }')
expect_eq "-ll: inner archives walked in place, with the at-sign paths" \
"outer.zip |first.txt
outer.zip |inner.zip
outer.zip@inner.zip |README.
outer.zip@inner.zip |big.txt
outer.zip |inner.arj
outer.zip@inner.arj |README.
outer.zip |last.txt
outer.zip |deflated.zip" "$paths"
expect_eq "-ll: a compressed inner archive is not walked" "deflated.zip|Can't recurse in this!|outer.zip@" "${err%$'\n'}"
inner_offset=$(printf '%s' "$out" | awk -F'|' '$2 == "inner.zip" { print $7 }')
expect_eq "-ll: the inner archive's data offset" "PK" "$(dd if=outer.zip bs=1 skip="$inner_offset" count=2 2>/dev/null)"
run_capture "$PROBE" outer.zip
expect_eq "-l once: inner archives are members only" 5 "$(printf '%s' "$out" | grep -c .)"

# The plus sign: a path of 80 characters or more takes no inner name.
long=$(printf 'L%.0s' {1..76}).ZIP
cp outer.zip "$long"
run_capture "$PROBE" -ll "$long"
expect_contains "-ll: plus sign at 80 characters" "$long+ |README." "$out"

finish
