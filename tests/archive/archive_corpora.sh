#!/bin/bash
# The archive readers on the corpora of other projects' test suites: the
# LZH archives give the members their suite's header dumps expect (or the
# internal-error line where a header level or method is not one of ours);
# the ZIP and ARJ archives give what unzip -Z and arj v list for them.
source "$ZQ_TESTS/lib.sh"
need_corpora lzh zip arj
source "$ZQ_TESTS/archive/tools.sh"
PROBE="$ZQ_BIN/archive_probe"
cd "$SCRATCH" || exit 1

# ---- The LZH corpus ---------------------------------------------------------------
# Every archive whose members all have header levels 0 to 3 and -lXX- methods
# lists exactly those members; one with another level or method stops with
# the internal-error line after the members before it.
corpus_checked=0
export TZ=Europe/London
# From a header dump: name|size|time|level|method of each member.
dump_members() {
  awk '
    # OS-9 archivers stamp level 0 and 1 headers in a way of their own, which
    # the dump turns into other seconds than the DOS time shown here.
    function flush() { if (have) { if (os == "K" && lvl < 2) ts = ""
        if (length(len) > 10 || (length(len) == 10 && len "" > "4294967295")) len = "4294967295"
        if (filename == "" && meth == "-lhd-") filename = path  # a directory: its path, slash last
        print filename "|" len "|" ts "|" lvl "|" meth } have = 0; filename = ""; path = ""; len = ""; ts = ""; lvl = ""; meth = ""; os = "" }
    /^--$/ { flush(); next }
    /^filename: / { filename = substr($0, 11); have = 1 }
    /^path: / { path = substr($0, 7); have = 1 }
    /^compress_method: / { meth = $2; have = 1 }
    /^length: / { len = $2 }
    /^header_level: / { lvl = $2 }
    /^timestamp: / { ts = $2 }
    /^os_type: / { os = substr($3, 3, 1) }
    END { flush() }' "$1"
}
# The members before the first one of a level or method not read here
# (LHARK's archives say -lh7- in their headers; the dump calls it -lk7-),
# as name|size|seconds: names that cannot show as they are (too long, or
# not plain ASCII) as *, the time left out where the dump has none.
wanted_members() {
  awk -F'|' '$4 > 3 || $5 !~ /^-l[hzk].-$/ { exit }
    { c = $1; s = $2; if (c ~ /\/$/) { sub(/\/$/, "", c); s = "<DIR>" }
      sub(/.*\//, "", c); if (c !~ /\./) c = c "."
      if (length(c) > 13 || c ~ /[^ -~]/) c = "*"
      print tolower(c) "|" s "|" $3 }'
}
# The probe's lines in the same form, their DOS times as seconds, and the
# names starred where the wanted ones are. Level-2 times are Unix seconds
# and DOS times keep even seconds only; dates before 1980 show as 1980.
probe_seen() {  # WANTED-FILE PROBE-FILE
  awk -F'|' 'NR == FNR { wn[FNR] = $1; wt[FNR] = $3; next }
    { n = ++k; c = (wn[n] == "*") ? "*" : tolower($2)
      split($5, a, /[- :]/); t = mktime(a[1] " " a[2] " " a[3] " " a[4] " " a[5] " " a[6])
      d = wt[n] - t; if (wt[n] == "" || d == 1 || d == -1 || (wt[n] < 315532800 && t == 315532800)) t = wt[n]
      print c "|" $4 "|" t }' "$1" "$2"
}
for hdr in "$ZQ_CORPORA"/lzh/expected/*/*-hdr.txt; do
  dir=$(basename "$(dirname "$hdr")")
  base=$(basename "$hdr" -hdr.txt)
  archive="$ZQ_CORPORA/lzh/$dir/$base"
  [[ -f $archive ]] || continue
  dump_members "$hdr" > dump.txt
  wanted_members < dump.txt > wanted.txt
  cp "$archive" corpus.lzh
  "$ZQ_BIN/archive_probe" corpus.lzh > probe.txt 2> probe.err
  if [[ $(grep -c . wanted.txt) -eq $(grep -c . dump.txt) ]]; then
    expect_eq "corpus $dir/$base: no damage reported" "" "$(cat probe.err)"
  else
    expect_eq "corpus $dir/$base: the internal-error line" "corpus.lzh <- Internal error in archive!"$'\r' "$(cat probe.err)"
  fi
  expect_eq "corpus $dir/$base: names, sizes and dates of the members" "$(cat wanted.txt)" "$(probe_seen wanted.txt probe.txt)"
  corpus_checked=$((corpus_checked + 1))
done
[[ $corpus_checked -gt 100 ]] && pass || fail "the LZH corpus was not found ($corpus_checked archives)"

# ---- The ZIP corpus -------------------------------------------------------------
# Every archive that unzip lists gives those members, sizes and stored
# flags (dates differ where a writer kept Unix times beside the DOS ones,
# which unzip prefers), bytes in front of the archive or between its
# members passed over as unzip passes over them. Left out: a descriptor
# that contradicts the data, which stops the header walk; a size beyond 32
# bits, which a DOS entry cannot hold. A name ending in a slash is a
# directory, and so is an entry with the MS-DOS directory attribute.
zip_checked=0
for z in "$ZQ_CORPORA"/zip/*/*.zip; do
  case $(basename "$z") in
    bla-stored-dd-contradicts-actualsize.zip|*off_by_4gib.zip) continue ;;
  esac
  unzip -Z -T "$z" >/dev/null 2>&1
  [[ $? -le 1 ]] || continue
  cp "$z" corpus.zip
  run_capture "$PROBE" corpus.zip
  expect_eq "zip corpus $(basename "$z"): no damage reported" "" "$err"
  expect_eq "zip corpus $(basename "$z"): members, sizes, stored flags" \
    "$(unzip -Z -T "$z" 2>/dev/null | awk 'NF >= 8 && $7 ~ /^[0-9]+\.[0-9]+$/ { print ($NF ~ /\/$/ || $1 ~ /^d/ ? "<DIR>" : $4) "|" ($6 == "stor" ? 1 : 0) }')" \
    "$(printf '%s' "$out" | awk -F'|' '{ print $4 "|" $6 }')"
  zip_checked=$((zip_checked + 1))
done
[[ $zip_checked -gt 30 ]] && pass || fail "the ZIP corpus was not found ($zip_checked archives)"

# ---- The ARJ corpus -------------------------------------------------------------
# Each archive as arj lists it; the multi-volume set's first part too
# (directories, which arj marks only for Unix hosts, as size 0). The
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
        "$(printf '%s' "$out" | awk -F'|' '{ print ($4 == "<DIR>" ? 0 : $4) "|" $5 "|" $6 }')" ;;
  esac
  arj_checked=$((arj_checked + 1))
done
[[ $arj_checked -ge 10 ]] && pass || fail "the ARJ corpus was not found ($arj_checked archives)"

finish
