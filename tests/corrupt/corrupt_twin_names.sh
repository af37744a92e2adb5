#!/bin/bash
# Long names (-w) that name another entry than their own: a host folder's
# case twins (a.txt beside A.TXT, names the code page makes equal, sub/
# beside SUB/), a FAT long name that is a sibling's short name, FAT long
# names "..", a Joliet name that is another file's. Every match is acted on
# as the entry the walk found: -c and -o get its own bytes, a delete removes
# it and no other, and every directory is walked once.
source "$ZQ_TESTS/lib.sh"
source "$ZQ_TESTS/corrupt/corrupt_lib.sh"
cd "$SCRATCH" || exit 1

# matched_bytes: each listed path of $out followed by what `cat *` printed
# for it, "path=bytes" one a line.
matched_bytes() {
  printf '%s' "$out" | tr -d '\r' | awk '
    / [A-Z]:\\/ && $0 !~ /^(ZORP|Scanned| )/ {path = $NF; next}
    path != "" {print path "=" $0; path = ""}'
}
# tree_bytes DIR: the contents of every file below DIR, sorted, one a line.
tree_bytes() { find "$1" -type f -exec cat {} + | sort; }
# delete_keys KEYS TABLE ARGS...: zorp's delete action with KEYS typed.
delete_keys() {
  local keys=$1 table=$2; shift 2
  printf '%s' "$keys" | DOSDRIVES=$table timeout 30 "$ZORP" "$@" -c 'DEL *' >"$SCRATCH/.out" 2>"$SCRATCH/.err"
  rc=$?
}

# ---- A host folder with case twins -----------------------------------------
host=$SCRATCH/host
mkdir -p "$host/sub" "$host/SUB"
echo lower >"$host/a.txt"
echo UPPER >"$host/A.TXT"
echo snow >"$host/a☃.txt"
echo sun >"$host/a☀.txt"
echo in-lower >"$host/sub/x.txt"
echo in-upper >"$host/SUB/y.txt"

zorp_on "C=$host" -w -c 'cat *' 'c:a*.txt'
expect_eq "host twins: -c gets each file's own bytes" \
  "$(printf '%s\n' 'C:\A.TXT=UPPER' 'C:\a.txt=lower' 'C:\a_.txt=sun' 'C:\a_.txt=snow')" "$(matched_bytes)"
zorp_on "C=$host" -w 'c:*.txt'
expect_contains "host twins: sub/'s files listed" 'C:\sub\x.txt' "$out"
expect_contains "host twins: SUB/'s files listed" 'C:\SUB\y.txt' "$out"
# (a☃.txt and a☀.txt would both be copied out as a_.txt: left out here)
zorp_on "C=$host" -w -o "$SCRATCH/out1" 'c:?.txt'
expect_eq "host twins: -o exit code" 0 "$rc"
# Names a case-blind file system would merge get a suffix: the copies are
# told by their bytes.
expect_eq "host twins: -o copies each file's own bytes" "$(printf '%s\n' UPPER in-lower in-upper lower | sort)" \
  "$(tree_bytes "$SCRATCH/out1")"
# Go-here to each twin folder: the folder it names.
for row in "1|SUB" "2|sub"; do
  IFS='|' read -r n want <<<"$row"
  rm -f "$SCRATCH/gohere"
  ZORP_GOHERE_FILE=$SCRATCH/gohere DOSDRIVES="C=$host" timeout 30 "$ZORP" -w "-g$n" 'c:sub' >/dev/null 2>&1 </dev/null
  expect_eq "host twins: go-here to match $n" "$host/$want" "$(cat "$SCRATCH/gohere")"
done
# N for C:\A.TXT, Y for C:\a.txt: a.txt goes, A.TXT stays.
delete_keys ny "C=$host" -w 'c:a.txt'
expect_eq "host twins: delete exit code" 0 "$rc"
expect_eq "host twins: the file answered Y is gone" "no" "$([[ -e $host/a.txt ]] && echo yes || echo no)"
expect_eq "host twins: the file answered N stays" "UPPER" "$(cat "$host/A.TXT")"

# ---- FAT: a long name equal to a sibling's short name -----------------------
fat=$SCRATCH/twins.img
src=$SCRATCH/src
mkdir -p "$src"
echo short-bytes >"$src/SHORT.TXT"
echo other-bytes >"$src/a rather.txt"
echo in-sib >"$src/SIBF.TXT"
echo in-adir >"$src/ADF.TXT"
mkfs.fat -C -s 1 -i 12345678 "$fat" 360 >/dev/null
mcopy -i "$fat" "$src/SHORT.TXT" "$src/a rather.txt" ::
mmd -i "$fat" ::SIB '::a dir'
mcopy -i "$fat" "$src/SIBF.TXT" ::SIB/
mcopy -i "$fat" "$src/ADF.TXT" '::a dir/'
$EDIT "$fat" longname ARATHE~1.TXT short.txt   # the long name of ARATHE~1.TXT is now short.txt
$EDIT "$fat" longname ADIR~1 SIB                # and the directory's is SIB
fsck.fat -n "$fat" >/dev/null 2>&1 && pass || fail "FAT twins: fsck.fat finds the image clean"
before=$(sha256sum <"$fat")

zorp_on "C=$fat" -w -c 'cat *' 'c:short.txt'
expect_eq "FAT twins: -c gets each file's own bytes" \
  "$(printf '%s\n' 'C:\SHORT.TXT=short-bytes' 'C:\short.txt=other-bytes')" "$(matched_bytes)"
zorp_on "C=$fat" -w 'c:*'
expect_eq "FAT twins: no false cross link" "" "$err"
expect_contains "FAT twins: the twin directory's file listed" 'C:\SIB\ADF.TXT' "$out"
expect_contains "FAT twins: the directory's own file listed" 'C:\SIB\SIBF.TXT' "$out"
zorp_on "C=$fat" -w -o "$SCRATCH/out2" 'c:short.txt'
expect_eq "FAT twins: -o exit code" 0 "$rc"
expect_eq "FAT twins: -o copies each file's own bytes" "$(printf '%s\n' other-bytes short-bytes)" \
  "$(tree_bytes "$SCRATCH/out2")"
expect_eq "FAT twins: -o copy of SHORT.TXT" "short-bytes" "$(cat "$SCRATCH/out2/C/SHORT.TXT")"
expect_eq "FAT twins: image unchanged" "$before" "$(sha256sum <"$fat")"
# N for C:\SHORT.TXT, Y for C:\short.txt: ARATHE~1.TXT goes, SHORT.TXT stays.
cp "$fat" "$SCRATCH/del.img"
delete_keys ny "C=$SCRATCH/del.img" -w 'c:short.txt'
expect_eq "FAT twins: delete exit code" 0 "$rc"
expect_eq "FAT twins: SHORT.TXT stays" "short-bytes" "$(mtype -i "$SCRATCH/del.img" ::SHORT.TXT | tr -d '\r')"
expect_eq "FAT twins: the twin is gone" "" "$(mdir -b -i "$SCRATCH/del.img" :: 2>/dev/null | grep -i arathe)"

# ---- FAT: directories whose long name is ".." -------------------------------
dots=$SCRATCH/dots.img
mkfs.fat -C -s 1 -i 12345678 "$dots" 360 >/dev/null
mmd -i "$dots" '::x y' '::p q'
mcopy -i "$dots" "$src/SIBF.TXT" '::x y/'
mcopy -i "$dots" "$src/ADF.TXT" '::p q/'
for one in "one|XY~1" "two|XY~1 PQ~1"; do
  IFS='|' read -r name dirs <<<"$one"
  cp "$dots" "$SCRATCH/d.img"
  for d in $dirs; do $EDIT "$SCRATCH/d.img" longname "$d" ..; done
  fsck.fat -n "$SCRATCH/d.img" >/dev/null 2>&1 && pass || fail "$name '..' long name: fsck.fat finds the image clean"
  zorp_on "C=$SCRATCH/d.img" -w 'c:*.txt'
  expect_eq "$name '..' long name: exit code" 0 "$rc"
  expect_eq "$name '..' long name: each file once" 2 "$(printf '%s' "$out" | grep -c 'F\.TXT')"
  expect_eq "$name '..' long name: nothing said" "" "$err"
  rm -rf "$SCRATCH/out3"
  zorp_on "C=$SCRATCH/d.img" -w -o "$SCRATCH/out3" 'c:*.txt'
  expect_eq "$name '..' long name: -o writes each file once" 2 "$(find "$SCRATCH/out3" -type f | wc -l)"
done

# ---- CD: a Joliet name that is another file's ------------------------------
mkdir -p "$SCRATCH/cd"
echo aaa-bytes >"$SCRATCH/cd/aaa.txt"
echo bbb-bytes >"$SCRATCH/cd/bbb.txt"
genisoimage -quiet -J -o "$SCRATCH/j.iso" "$SCRATCH/cd"
# bbb.txt's Joliet record now reads aaa.txt (the same length, UCS-2).
python3 - "$SCRATCH/j.iso" <<'EOF'
import sys
p = sys.argv[1]
d = open(p, 'rb').read()
a, b = 'bbb.txt'.encode('utf-16-be'), 'aaa.txt'.encode('utf-16-be')
assert d.count(a) == 1
open(p, 'wb').write(d.replace(a, b))
EOF
zorp_on "D=$SCRATCH/j.iso" -w -c 'cat *' 'd:*'
expect_eq "Joliet twins: -c gets each file's own bytes" \
  "$(printf '%s\n' 'D:\aaa.txt=aaa-bytes' 'D:\aaa.txt=bbb-bytes')" "$(matched_bytes)"
rm -rf "$SCRATCH/out4"
zorp_on "D=$SCRATCH/j.iso" -w -o "$SCRATCH/out4" 'd:bbb.txt'
expect_eq "Joliet twins: -o copies the file matched by its short name" "bbb-bytes" "$(cat "$SCRATCH/out4/D/aaa.txt")"

finish
