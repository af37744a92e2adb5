# quorl with the real zorp on host trees and FAT images made by mkfs.fat
# and mcopy: the report and the three counts for no option, -i, -ii, -n and
# -q, against what tree.py works out from the files it made (names, sizes,
# CRC-32); and the report's edge cases (three copies, sizes 10/10/20,
# identical copies of one name and size apart from each other under -ii,
# empty files, a 9-digit size on the host tree).
source "$ZQ_TESTS/quorl/quorl_lib.sh"
export MTOOLS_SKIP_CHECK=1

# image_of DIR IMAGE: a FAT-16 image holding DIR's tree, dates kept.
image_of() {
  mkfs.fat -C -F 16 -n QUORL "$2" 16384 >/dev/null
  (cd "$1" && mcopy -s -m -i "$2" ./* ::/)
}

# check NAME DRIVES MANIFEST: every option against the expected report.
check() {
  local name=$1 drives=$2 manifest=$3 opts
  for opts in "" -i -ii -n -q -in -iiq; do
    DOSDRIVES="$drives" run_capture "$QUORL" $opts C:
    expect_eq "$name $opts: exit code" 0 "$rc"
    expect_eq "$name $opts: report" "$(python3 "$TREE_PY" expect "$manifest" $opts)"$'\n' "$out"
    no_temp_files "$name $opts"
  done
}

python3 "$TREE_PY" make "$SCRATCH/tree" 7 300
check "host tree" "C=$SCRATCH/tree" "$SCRATCH/tree.manifest"
image_of "$SCRATCH/tree" "$SCRATCH/tree.img"
check "image" "C=$SCRATCH/tree.img" "$SCRATCH/tree.manifest"

python3 "$TREE_PY" edge "$SCRATCH/edge" big
check "host edge cases" "C=$SCRATCH/edge" "$SCRATCH/edge.manifest"
python3 "$TREE_PY" edge "$SCRATCH/edge2"
image_of "$SCRATCH/edge2" "$SCRATCH/edge.img"
check "image edge cases" "C=$SCRATCH/edge.img" "$SCRATCH/edge2.manifest"

# The edge cases spelled out once, on the image: the two 10-byte SIZES.DAT
# differ in content; identical copies of one name and size form a group
# wherever they stand among the others (X/Y/X, X/X/Y, X/Y/Y/X, X/Y/X/Y in
# directory order), each group whole, the groups in the order of their
# first copies; empty files all have the CRC 0.
DOSDRIVES="C=$SCRATCH/edge.img" run_capture "$QUORL" -ii C:
expect_eq "edge -ii: groups" "EMPTY              0  3-07-95  9:05  C:\\A
EMPTY              0  3-07-95  9:05  C:\\C
THREE.TXT          5  3-07-95  9:05  C:\\A
THREE.TXT          5  3-07-95  9:05  C:\\B
THREE.TXT          5  3-07-95  9:05  C:\\C
XXY.BIN            4  3-07-95  9:05  C:\\A
XXY.BIN            4  3-07-95  9:05  C:\\B
XYX.BIN            4  3-07-95  9:05  C:\\A
XYX.BIN            4  3-07-95  9:05  C:\\C
XYXY.BIN           4  3-07-95  9:05  C:\\A
XYXY.BIN           4  3-07-95  9:05  C:\\C
XYXY.BIN           4  3-07-95  9:05  C:\\B
XYXY.BIN           4  3-07-95  9:05  C:\\D
XYYX.BIN           4  3-07-95  9:05  C:\\A
XYYX.BIN           4  3-07-95  9:05  C:\\D
XYYX.BIN           4  3-07-95  9:05  C:\\B
XYYX.BIN           4  3-07-95  9:05  C:\\C
ZERO.DAT           0  3-07-95  9:05  C:\\A
ZERO.DAT           0  3-07-95  9:05  C:\\B
ZERO.DAT           0  3-07-95  9:05  C:\\D
# of duplicated filenames: 9.   11 \`extra' files.
# of unique filenames: 6.
" "$out"
# Each case alone, counts included: name pattern, then the groups' lines
# (-n: one per group) and the three counts.
while IFS='|' read -r pattern lines counts; do
  DOSDRIVES="C=$SCRATCH/edge.img" run_capture "$QUORL" -iin C: "$pattern"
  expect_eq "edge -iin $pattern" "$lines|$counts" \
    "$(grep -c -v -e '^# of' -e '^$' <<<"$out")|$(grep '^# of' <<<"$out" | sed 's/[^0-9 ]//g' | xargs)"
done <<'CASES'
XYX.BIN|1|1 1 1
XXY.BIN|1|1 1 1
XYYX.BIN|2|2 2 0
XYXY.BIN|2|2 2 0
EMPTY*|1|1 1 0
ZERO.DAT|1|1 2 0
SIZES.DAT|0|0 0 3
CASES
DOSDRIVES="C=$SCRATCH/edge" run_capture "$QUORL" C: '*.BIG'
expect_eq "9-digit size on the host tree" "ABCDEFGH.BI123456789  3-07-95  9:05  C:\\A
ABCDEFGH.BIG       6  3-07-95  9:05  C:\\B" "$(printf '%s' "$out" | head -2)"

# -ii reads each file as the name it is shown under stands for, where the
# host holds another entry spelled as that name: a link to a folder named
# SUB beside the folder sub shown as SUB (links to folders are not shown),
# a FIFO named Y.TXT beside y.txt, a link to a file (shown as the file),
# and a folder and file whose host names are lower-case. Each name's two
# files with equal bytes form its group; reading the other entry would
# group X.TXT's and Y.TXT's differently or stop the report.
spelled=$SCRATCH/spelled
mkdir -p "$spelled/sub" "$spelled/OTHER" "$spelled/THIRD" "$spelled/lower"
printf AAA >"$spelled/sub/X.TXT"
printf BBB >"$spelled/OTHER/X.TXT"
printf AAA >"$spelled/THIRD/X.TXT"
ln -s OTHER "$spelled/SUB"
printf CCC >"$spelled/THIRD/y.txt"
mkfifo "$spelled/THIRD/Y.TXT"
printf CCC >"$spelled/OTHER/Y.TXT"
ln -s ../sub/X.TXT "$spelled/OTHER/Z.TXT"
printf AAA >"$spelled/THIRD/Z.TXT"
printf DDD >"$spelled/lower/w.txt"
printf DDD >"$spelled/THIRD/W.TXT"
find "$spelled" -exec touch -h -d '1995-03-07 09:05' {} +
DOSDRIVES="C=$spelled" run_capture "$QUORL" -ii C:
expect_eq "spelled names: exit code" 0 "$rc"
expect_eq "spelled names: groups" "W.TXT              3  3-07-95  9:05  C:\\LOWER
W.TXT              3  3-07-95  9:05  C:\\THIRD
X.TXT              3  3-07-95  9:05  C:\\SUB
X.TXT              3  3-07-95  9:05  C:\\THIRD
Y.TXT              3  3-07-95  9:05  C:\\OTHER
Y.TXT              3  3-07-95  9:05  C:\\THIRD
Z.TXT              3  3-07-95  9:05  C:\\OTHER
Z.TXT              3  3-07-95  9:05  C:\\THIRD" "$(grep -v '^#' <<<"$out")"

# A file that is gone when quorl reads it for its CRC stops -ii with exit
# 255. quorl reads the files whose names and sizes repeat as the records
# come, so the stand-in lets zorp write its file aside and hands it over
# only once the file is deleted.
cp -r "$SCRATCH/edge2" "$SCRATCH/gone"
mkdir "$SCRATCH/aside"
cat >"$SCRATCH/standin/zorp" <<SH
#!/bin/bash
(cd "$SCRATCH/aside" && exec "$ZORP" "\$@"); rc=\$?
rm -f "$SCRATCH/gone/B/THREE.TXT"
mv "$SCRATCH/aside/zorplist.tmp" zorplist.tmp
exit \$rc
SH
DOSDRIVES="C=$SCRATCH/gone" run_capture "$SQUORL" -ii C:
expect_eq "deleted file: exit code" 255 "$rc"
expect_eq "deleted file: message" "Can't open input file:C:\\B\\THREE.TXT" "$(errors)"
expect_eq "deleted file: no statistics" "" "$(grep '^# of' <<<"$out")"
no_temp_files "deleted file"

finish
