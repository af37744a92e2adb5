# Helpers of the archive tests: what the real tools list for an archive,
# one member a line as name|size|date time|stored, and the tree of files the
# archives are made from. Sourced after lib.sh.

# The entry name a member's stored name gives: its last component (a
# directory's without its trailing slash), with a dot appended when it has
# none.
entry_name() {
  local c=${1%/}
  c=${c##*/}
  [[ $c == *.* ]] || c="$c."
  printf '%s' "$c"
}

# dir_size NAME REST: REST (size|...) with <DIR> for the size of a directory.
dir_size() { if [[ $1 == */ ]]; then printf '<DIR>|%s' "${2#*|}"; else printf '%s' "$2"; fi; }

# probe_members [-ll] ARCHIVE: name|size|date time|stored of each member
# (<DIR> in place of a directory's size).
probe_members() {
  "$PROBE" "$@" | awk -F'|' '{ print $2 "|" $4 "|" $5 "|" $6 }'
}

expected_zip() {
  unzip -Z -T "$1" | awk '$6 ~ /^(stor|def|shr|i|re|tok|bzp|lzma|u)/ && NF >= 8 {
      t = $7; d = substr(t,1,4) "-" substr(t,5,2) "-" substr(t,7,2) " " substr(t,10,2) ":" substr(t,12,2) ":" substr(t,14,2)
      print $8 "|" $4 "|" d "|" ($6 == "stor" ? 1 : 0) }' |
  while IFS='|' read -r name rest; do printf '%s|%s\n' "$(entry_name "$name")" "$(dir_size "$name" "$rest")"; done
}

expected_arj() {
  arj v "$1" | awk '
    /^[0-9][0-9][0-9]\) / { name = substr($0, 6); next }
    name != "" && NF >= 8 && $6 ~ /^[0-9][0-9]-[0-9][0-9]-[0-9][0-9]$/ {
      y = substr($6,1,2) + 0; y += (y >= 80 ? 1900 : 2000)
      m = substr($0, 77, 1)  # the M of the BPMGS column: the method
      size = $8 ~ /^d/ ? "<DIR>" : $3  # arj marks directories only for Unix hosts
      print name "|" size "|" y "-" substr($6,4,2) "-" substr($6,7,2) " " $7 "|" (m == "0" ? 1 : 0)
      name = "" }' |
  while IFS='|' read -r name rest; do printf '%s|%s\n' "$(entry_name "$name")" "$rest"; done
}

# Names as lha lists them; month, day, hours and minutes as lhasa shows them
# for members dated within half a year of now (so it runs as on a day close
# to the files' own).
expected_lzh() {
  paste -d'|' <(lha l "$1" | awk '$1 ~ /^\[|^[-d]r/ && NF >= 6 { print $NF }') <(expected_lzh_lhasa "$1") |
    awk -F'|' '{ n = $1; s = $3; if (n ~ /\/$/) { sub(/\/$/, "", n); s = "<DIR>" }
      sub(/.*\//, "", n); if (n !~ /\./) n = n "."; print n "|" s "|" $4 "|" $5 }'
}
expected_lzh_lhasa() {
  faketime '2021-03-10 00:00:00' lhasa v "$1" | awk '
    BEGIN { split("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec", mon, " "); for (i in mon) num[mon[i]] = i }
    $NF != "" && $(NF-5) ~ /^-l..-$/ {
      printf "%s|%s|%02d-%02d %s|%d\n", $NF, $(NF-7), num[$(NF-3)], $(NF-2), $(NF-1), (substr($(NF-5),4,1) == "0") }' |
  while IFS='|' read -r name rest; do printf '%s|%s\n' "$(entry_name "$name")" "$rest"; done
}

# The probe's lines cut to what lhasa shows: month-day and hours:minutes.
lzh_view() { awk -F'|' '{ print $1 "|" $2 "|" substr($3,6,11) "|" $4 }'; }
lower() { tr 'A-Z' 'a-z'; }

make_tree() {
  rm -rf tree && mkdir -p tree/src/util tree/a.b tree/docs
  cd tree || exit 1
  printf 'hello\n' > README
  printf 'x\n' > src/util/Zip.h
  printf 'abc%.0s' {1..200} > big.txt
  printf 'inside\n' > a.b/FILE
  printf 'notes\n' > docs/NOTES
  : > empty.dat
  touch -d '2021-03-04 05:06:08' README src/util/Zip.h big.txt a.b/FILE docs/NOTES
  touch -d '2021-01-31 23:59:58' empty.dat
  touch -d '2021-03-04 12:00:00' src/util src a.b docs
  cd ..
}

# to_listing PATH: turns name|size|date time|stored lines into the listing
# lines zorp prints for such members, with PATH as their directory (<DIR>
# at columns 13 to 17 for a directory).
to_listing() {
  awk -F'|' -v path="$1" '{ n = $1; sub(/\.$/, "", n); split($3, d, /[- :]/)
    size = $2 == "<DIR>" ? sprintf("%-7s", $2) : sprintf("%7s", $2)
    printf "%-13s%s %2d-%02d-%02d %2d:%02d %s\r\n", n, size, d[2] + 0, d[3] + 0, d[1] % 100, d[4] + 0, d[5] + 0, path }'
}

# The members lhasa lists, dated in 2021 as every file of the tree is.
expected_lzh_2021() { expected_lzh "$1" | sed 's/|\([0-9][0-9]-[0-9][0-9] \)/|2021-\1/'; }

# expected_members ARCHIVE: what the real tool for its kind lists.
expected_members() {
  case ${1##*.} in
    zip|ZIP) expected_zip "$1" ;;
    arj|ARJ) expected_arj "$1" ;;
    lzh|LZH) expected_lzh_2021 "$1" ;;
  esac
}

# The listing lines of a zorp run: its output less the banner and summary.
listing_lines() { printf '%s' "$1" | sed '1d' | grep -v '^Scanned \|^ *[0-9,]* filenames matched'; }

# expected_lsar ARCHIVE: lsar's listing of it as name|size|date time (<DIR>
# for a directory), sorted, the archive's own top left out.
expected_lsar() {
  lsar -j "$1" | python3 -c '
import json, sys
for e in json.load(sys.stdin)["lsarContents"]:
    name = e.get("XADFileName", "").rstrip("/")
    last = name.split("/")[-1]
    if last in ("", "."): continue
    if "." not in last: last += "."
    size = "<DIR>" if e.get("XADIsDirectory") else str(e.get("XADFileSize", 0))
    print("%s|%s|%s" % (last, size, e.get("XADLastModificationDate", "")[:19]))' | sort
}
# probe_three ARCHIVE (in a/): zorp's reader's listing in the same form.
probe_three() { (cd a && "$PROBE" "$1") | awk -F'|' '{ print $2 "|" $4 "|" $5 }' | sort; }
