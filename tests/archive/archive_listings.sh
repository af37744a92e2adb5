#!/bin/bash
# The archive readers against the real tools: archives made here by zip,
# arj and lha, walked by read_archive (through the archive_probe tool), must
# give exactly the members that unzip -Z, arj v and lhasa v list for them,
# each with its size, date, time and stored flag; the LZH archives of the
# corpora must give the members their suite's header dumps expect.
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
expect_contains "zip: directories are members" ".|0|" "$got"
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
      "$(expected_lzh "$a" | lower)" "$(printf '%s' "$out" | awk -F'|' '{ print $2 "|" $4 "|" $5 "|" $6 }' | lzh_view | lower)"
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

# ---- The LZH corpus ---------------------------------------------------------------
# Every archive whose members all have header levels 0 to 2 and -lXX- methods
# lists exactly those members; one with another level or method stops with
# the internal-error line after the members before it.
corpus_checked=0
export TZ=Europe/London
for hdr in "$ZQ_CORPORA"/lzh/expected/*/*-hdr.txt; do
  dir=$(basename "$(dirname "$hdr")")
  base=$(basename "$hdr" -hdr.txt)
  archive="$ZQ_CORPORA/lzh/$dir/$base"
  [[ -f $archive ]] || continue
  expected=$(awk '
    # OS-9 archivers stamp level 0 and 1 headers in a way of their own, which
    # the dump turns into other seconds than the DOS time shown here.
    function flush() { if (have) { if (os == "K" && lvl < 2) ts = ""; if (length(len) > 10 || (length(len) == 10 && len "" > "4294967295")) len = "4294967295"
        print filename "|" len "|" ts "|" lvl "|" meth } have = 0; filename = ""; len = ""; ts = ""; lvl = ""; meth = ""; os = "" }
    /^--$/ { flush(); next }
    /^filename: / { filename = substr($0, 11); have = 1 }
    /^path: / { have = 1 }
    /^compress_method: / { meth = $2; have = 1 }
    /^length: / { len = $2 }
    /^header_level: / { lvl = $2 }
    /^timestamp: / { ts = $2 }
    /^os_type: / { os = substr($3, 3, 1) }
    END { flush() }' "$hdr")
  # (LHARK's archives say -lh7- in their headers; the dump calls it -lk7-.)
  good=$(printf '%s\n' "$expected" | awk -F'|' '$4 > 2 || $5 !~ /^-l[hzk].-$/ { exit } { n++ } END { print n + 0 }')
  total=$(printf '%s\n' "$expected" | grep -c .)
  cp "$archive" corpus.lzh
  run_capture "$PROBE" corpus.lzh
  if [[ $good -eq $total ]]; then
    expect_eq "corpus $dir/$base: no damage reported" "" "$err"
  else
    expect_eq "corpus $dir/$base: the internal-error line" "corpus.lzh <- Internal error in archive!"$'\r' "${err%$'\n'}"
  fi
  want=$(printf '%s\n' "$expected" | head -n "$good" | awk -F'|' '{ print $2 "|" $3 }')
  have=$(printf '%s' "$out" | awk -F'|' '{
      split($5, a, /[- :]/); t = mktime(a[1] " " a[2] " " a[3] " " a[4] " " a[5] " " a[6]); print $4 "|" t }')
  # Level-2 times are Unix seconds; the DOS time keeps even seconds only.
  have_fixed=$(paste -d'|' <(printf '%s\n' "$want") <(printf '%s\n' "$have") | awk -F'|' '
      NF == 4 { d = $2 - $4; if (d == 1 || d == -1 || $2 == "" || ($2 < 315532800 && $4 == 315532800)) $4 = $2; print $3 "|" $4; next }
      { print $0 }')
  [[ $good -eq 0 ]] && have_fixed=""
  expect_eq "corpus $dir/$base: sizes and dates of the members" "$(printf '%s\n' "$want" | sed '/^$/d')" "$(printf '%s\n' "$have_fixed" | sed '/^$/d')"
  names_want=$(printf '%s\n' "$expected" | head -n "$good" | awk -F'|' '{ print $1 }' |
    while IFS= read -r n; do c=${n##*/}; [[ $c == *.* ]] || c="$c."; if [[ ${#c} -le 13 && $c =~ ^[\ -~]*$ ]]; then printf '%s\n' "$c"; else printf '*\n'; fi; done)
  names_have=$(paste -d'|' <(printf '%s\n' "$names_want") <(printf '%s' "$out" | awk -F'|' '{ print $2 }') |
    awk -F'|' '$1 == "*" { print "*"; next } { print $2 }')
  [[ $good -eq 0 ]] && names_have=""
  expect_eq "corpus $dir/$base: member names" "$(printf '%s\n' "$names_want" | sed '/^$/d' | lower)" "$(printf '%s\n' "$names_have" | sed '/^$/d' | lower)"
  corpus_checked=$((corpus_checked + 1))
done
[[ $corpus_checked -gt 100 ]] && pass || fail "the LZH corpus was not found ($corpus_checked archives)"

# ---- The ZIP corpus -------------------------------------------------------------
# Every archive that begins with a header and that unzip lists gives those
# members, sizes and stored flags (dates differ where a writer kept Unix
# times beside the DOS ones, which unzip prefers). Left out: junk between
# members and a descriptor that contradicts the data, which stop the header
# walk; a size beyond 32 bits, which a DOS entry cannot hold.
zip_checked=0
for z in "$ZQ_CORPORA"/zip/*/*.zip; do
  case $(basename "$z") in
    test_compat_zip_2.zip|bla-stored-dd-contradicts-actualsize.zip|*off_by_4gib.zip) continue ;;
  esac
  [[ $(head -c 4 "$z" | xxd -p) == 504b0304 || $(head -c 4 "$z" | xxd -p) == 504b0506 ]] || continue
  unzip -Z -T "$z" >/dev/null 2>&1
  [[ $? -le 1 ]] || continue
  cp "$z" corpus.zip
  run_capture "$PROBE" corpus.zip
  expect_eq "zip corpus $(basename "$z"): no damage reported" "" "$err"
  expect_eq "zip corpus $(basename "$z"): members, sizes, stored flags" \
    "$(unzip -Z -T "$z" 2>/dev/null | awk 'NF >= 8 && $7 ~ /^[0-9]+\.[0-9]+$/ { print $4 "|" ($6 == "stor" ? 1 : 0) }')" \
    "$(printf '%s' "$out" | awk -F'|' '{ print $4 "|" $6 }')"
  zip_checked=$((zip_checked + 1))
done
[[ $zip_checked -gt 30 ]] && pass || fail "the ZIP corpus was not found ($zip_checked archives)"

# ---- The ARJ corpus -------------------------------------------------------------
# Each archive as arj lists it; the multi-volume set's first part too. The
# archive with zero-sized headers (the suite's must-fail case) stops with
# the internal-error line.
export TZ=UTC
arj_checked=0
for a in "$ZQ_CORPORA"/arj/*/*.arj; do
  cp "$a" corpus.arj
  run_capture "$PROBE" corpus.arj
  case $(basename "$a") in
    long-name.arj)  # dated 0, which arj shows as a year of its own
      expect_eq "arj corpus long-name.arj: the member" \
        "$(expected_arj corpus.arj | awk -F'|' '{ print $2 "|" $4 }')" "$(printf '%s' "$out" | awk -F'|' '{ print $4 "|" $6 }')" ;;
    *-fail.arj)
      expect_contains "arj corpus $(basename "$a"): damaged" "corpus.arj <- Internal error in archive!" "$err" ;;
    *)
      expect_eq "arj corpus $(basename "$a"): no damage reported" "" "$err"
      expect_eq "arj corpus $(basename "$a"): members as arj lists them" \
        "$(expected_arj corpus.arj | awk -F'|' '{ print $2 "|" $3 "|" $4 }')" \
        "$(printf '%s' "$out" | awk -F'|' '{ print $4 "|" $5 "|" $6 }')" ;;
  esac
  arj_checked=$((arj_checked + 1))
done
[[ $arj_checked -ge 10 ]] && pass || fail "the ARJ corpus was not found ($arj_checked archives)"

finish
