# quorl reading prepared duplicate-info files (through a stand-in zorp):
# empty files, records cut short, the -vv echo, scanner failures, where
# zorp is looked for, and records beyond what zorp writes (long names, a
# file before any directory).
source "$ZQ_TESTS/quorl/quorl_lib.sh"

export ZQ_ARGS="$SCRATCH/args"
mklist() {  # mklist FILE PYTHON-EXPRESSION over d(text) and f(name, size)
  python3 - "$1" "$2" <<'PY'
import struct, sys
d = lambda t: bytes([len(t)]) + t.encode("latin-1")
f = lambda n, s, date=0x1E67, t=0x4820: bytes([0x80 + len(n)]) + struct.pack("<HHI", t, date, s) + n.encode("latin-1")
open(sys.argv[1], "wb").write(eval(sys.argv[2]))
PY
}

# An empty duplicate-info file: no lines, all counts 0.
: >"$SCRATCH/empty.list"
ZQ_LIST="$SCRATCH/empty.list" run_capture "$SQUORL" c:
expect_eq "empty file: exit code" 0 "$rc"
expect_eq "empty file: counts" "# of duplicated filenames: 0.   0 \`extra' files.
# of unique filenames: 0.
" "$out"
no_temp_files "empty file"

# The last record cut short: one message, then the report and statistics;
# the name cut to X.T no longer matches X.TXT.
mklist "$SCRATCH/short.list" 'd("C:\\A") + f("X.TXT", 7) + d("C:\\B") + f("X.TXT", 7)[:-2]'
ZQ_LIST="$SCRATCH/short.list" run_capture "$SQUORL" c:
expect_eq "short record: exit code" 0 "$rc"
expect_eq "short record: message, report, statistics" "Some kind of read error!!
# of duplicated filenames: 0.   0 \`extra' files.
# of unique filenames: 2.
" "$out"
mklist "$SCRATCH/short2.list" 'd("C:\\A") + f("X.TXT", 7) + d("C:\\B") + f("X.TXT", 7) + d("C:\\LONGER")[:-3]'
ZQ_LIST="$SCRATCH/short2.list" run_capture "$SQUORL" c:
expect_eq "short directory record: one message" 1 "$(grep -c 'Some kind of read error!!' <<<"$out")"
expect_contains "short directory record: report goes on" "# of duplicated filenames: 1." "$out"

# -vv echoes every directory at the margin and every name after two tabs.
mklist "$SCRATCH/two.list" 'd("C:") + f("A.TXT", 1) + f("B.TXT", 2) + d("C:\\SUB") + f("A.TXT", 1)'
ZQ_LIST="$SCRATCH/two.list" run_capture "$SQUORL" -vv c:
expect_eq "-vv: echo" "spawning: ZORP -upp c: 
C:
		A.TXT
		B.TXT
C:\\SUB
		A.TXT" "$(printf '%s' "$out" | head -6)"
expect_contains "-vv: statistics" "Examined 3 files in 2 directories. (0 files ignored)" "$out"

# The entry line: a 9-digit size runs over the last character of the name;
# the directory text starts at position 38.
mklist "$SCRATCH/big.list" 'd("C:\\A") + f("ABCDEFGH.BIG", 123456789, 0x2821, 0x0005*32) + d("C:\\B") + f("ABCDEFGH.BIG", 6)'
ZQ_LIST="$SCRATCH/big.list" run_capture "$SQUORL" c:
expect_eq "9-digit size" "ABCDEFGH.BI123456789  1-01-00  0:05  C:\\A
ABCDEFGH.BIG       6  3-07-95  9:01  C:\\B" "$(printf '%s' "$out" | head -2)"

# Names longer than 12 bytes count by their first 12; a file record before
# any directory record belongs to an empty directory text.
mklist "$SCRATCH/odd.list" 'f("FIRST.TXT", 1) + d("C:") + f("FIRST.TXT", 1) + f("ABCDEFGHIJKLMNOP" * 7, 2) + d("C:\\X") + f("ABCDEFGHIJKLQRS", 2)'
ZQ_LIST="$SCRATCH/odd.list" run_capture "$SQUORL" c:
expect_eq "odd records: exit code" 0 "$rc"
expect_eq "odd records: report" "ABCDEFGHIJKL       2  3-07-95  9:01  C:
ABCDEFGHIJKL       2  3-07-95  9:01  C:\\X
FIRST.TXT          1  3-07-95  9:01  
FIRST.TXT          1  3-07-95  9:01  C:
# of duplicated filenames: 2.   2 \`extra' files.
# of unique filenames: 0.
" "$out"

# Ignored names count as read but never reach the report; README and
# MAKEFILE (written without a dot) are on the list as "README." and
# "MAKEFILE.", READMEX is not.
mklist "$SCRATCH/ignored.list" 'd("C:") + f("FILE_ID.DIZ", 1) + f("README", 1) + f("MAKEFILE", 1) + f("READMEX", 1) + d("C:\\A") + f("FILE_ID.DIZ", 1) + f("README", 1) + f("MAKEFILE", 1) + f("READMEX", 1) + f("README.", 1)'
ZQ_LIST="$SCRATCH/ignored.list" run_capture "$SQUORL" -qv c:
expect_contains "ignored: counted" "Examined 9 files in 2 directories. (7 files ignored)" "$out"
expect_contains "ignored: only READMEX is reported" "# of duplicated filenames: 1.   1 \`extra' files." "$out"
ZQ_LIST="$SCRATCH/ignored.list" run_capture "$SQUORL" c:
expect_eq "ignored: the report" "READMEX            1  3-07-95  9:01  C:
READMEX            1  3-07-95  9:01  C:\\A
# of duplicated filenames: 1.   1 \`extra' files.
# of unique filenames: 0.
" "$out"

# Past file number 131,071 every file still has its own record: all unique.
mklist "$SCRATCH/huge.list" 'd("C:") + b"".join(f("%X" % k, 0) for k in range(131073))'
ZQ_LIST="$SCRATCH/huge.list" run_capture "$SQUORL" -q c:
expect_eq "131,073 files: exit code" 0 "$rc"
expect_contains "131,073 files: all unique" "# of unique filenames: 131073." "$out"
expect_eq "131,073 files: no message" "" "$(errors)"
no_temp_files "131,073 files"
mklist "$SCRATCH/all.list" 'd("C:") + b"".join(f("%X" % k, 0) for k in range(131072))'
ZQ_LIST="$SCRATCH/all.list" run_capture "$SQUORL" -q c:
expect_eq "131,072 files: exit code" 0 "$rc"
expect_contains "131,072 files: all unique" "# of unique filenames: 131072." "$out"

# Directory texts beyond 64 KB in all (700 of 110 bytes) are kept, each
# with its own handle: every copy is reported with its directory.
mklist "$SCRATCH/dirs.list" 'b"".join(d("C:\\" + "D" * 100 + "\\%04d" % k) + f("A.TXT", 1) for k in range(700))'
ZQ_LIST="$SCRATCH/dirs.list" run_capture "$SQUORL" c:
expect_eq "77 KB of directory texts: exit code" 0 "$rc"
expect_eq "77 KB of directory texts: every copy" 700 "$(grep -c '^A\.TXT ' <<<"$out")"
long_dir="C:\\$(printf 'D%.0s' {1..100})"
expect_contains "77 KB of directory texts: the first" "$long_dir\\0000" "$out"
expect_contains "77 KB of directory texts: the last" "$long_dir\\0699" "$out"

# More than 65,535 directories each keep their text: every copy is reported
# with its own directory, and -v counts them all.
mklist "$SCRATCH/many.list" 'b"".join(d("C:\\%05d" % k) + f("A.TXT", 1) for k in range(65540))'
ZQ_LIST="$SCRATCH/many.list" run_capture "$SQUORL" -v c:
expect_eq "65,540 directories: exit code" 0 "$rc"
expect_eq "65,540 directories: every copy" 65540 "$(grep -c '^A\.TXT ' <<<"$out")"
for k in 00000 65534 65535 65539; do
  expect_contains "65,540 directories: C:\\$k" "  C:\\$k"$'\n' "$out"
done
expect_contains "65,540 directories: counts" "# of duplicated filenames: 1.   65539 \`extra' files." "$out"
expect_contains "65,540 directories: examined" "Examined 65540 files in 65540 directories." "$out"
no_temp_files "65,540 directories"

# A scanner that fails: no report, no statistics, exit code 2.
ZQ_LIST="$SCRATCH/two.list" ZQ_RC=3 run_capture "$SQUORL" c:
expect_eq "zorp failed: exit code" 2 "$rc"
expect_eq "zorp failed: message only" "ZORP aborted, no report.
" "$out"
no_temp_files "zorp failed"

# zorp ends well but leaves no file.
run_capture "$SQUORL" c:
expect_eq "no file: exit code" 2 "$rc"
expect_eq "no file: message" $'Can\'t open temp file for duplicate info.\r' "$(errors)"
# A file an earlier run left behind is not taken for this scan's.
for opts in "" -v -ii; do
  cp "$SCRATCH/two.list" "$WORK/zorplist.tmp"
  run_capture "$SQUORL" $opts c:
  expect_eq "earlier file, quorl $opts: exit code" 2 "$rc"
  expect_eq "earlier file, quorl $opts: message" $'Can\'t open temp file for duplicate info.\r' "$(errors)"
  no_temp_files "earlier file, quorl $opts"
done

# The records are taken as zorp writes them: the file growing a few bytes
# at a time, records cut across the pieces (a cut record last of all),
# gives the report of the same file written at once; a zorp that fails
# after writing part of it, no report.
python3 "$TREE_PY" many "$SCRATCH/grown.list" 3000
mklist "$SCRATCH/tail.list" 'f("FIRST.TXT", 1) + d("C:") + f("FIRST.TXT", 1) + f("README", 1) + f("ABCDEFGHIJKLMNOP" * 7, 2) + d("C:\\X") + f("ABCDEFGHIJKLQRS", 2) + f("FIRST.TXT", 1)[:-3]'
cat "$SCRATCH/grown.list" "$SCRATCH/two.list" >"$SCRATCH/grown2.list"
# Beyond the first few thousand files, sorted a run at a time: 18,000 files
# whose directory texts come in falling order, some twice, names repeated in
# every directory; the report is the one the index built as the records are
# read gives (quorl -v, without its statistics).
mklist "$SCRATCH/runs.list" 'b"".join(d("C:\\D%03d" % (299 - j + (j % 50 == 1))) + b"".join(f("F%03d.TXT" % ((j * 7 + k) % 97), k % 3) for k in range(60)) for j in range(300))'
for list in odd tail grown2 runs; do
  for opts in "" -i -n; do
    ZQ_LIST="$SCRATCH/$list.list" run_capture "$SQUORL" -v $opts c:
    built_as_read=$(grep -v -e '^spawning' -e '^Examined' -e '^# of page swaps' -e '^High pfloc' <<<"$out")
    ZQ_LIST="$SCRATCH/$list.list" ZQ_PIECE=4000 run_capture "$SQUORL" $opts c:
    expect_eq "$list in pieces, quorl $opts: exit code" 0 "$rc"
    expect_eq "$list in pieces, quorl $opts: the report" "$built_as_read" "$(printf '%s' "$out")"
  done
done
ZQ_LIST="$SCRATCH/tail.list" ZQ_PIECE=5 run_capture "$SQUORL" c:
expect_contains "cut record in pieces: message" "Some kind of read error!!" "$out"
ZQ_LIST="$SCRATCH/grown2.list" ZQ_PIECE=4000 ZQ_RC=3 run_capture "$SQUORL" c:
expect_eq "zorp failed while writing: exit code" 2 "$rc"
expect_eq "zorp failed while writing: message only" "ZORP aborted, no report.
" "$out"
no_temp_files "zorp failed while writing"

# zorp is looked for beside quorl, then along PATH, never in the current
# directory.
# The PATH of these runs holds no zorp even where one is installed.
mkdir -p "$SCRATCH/alone" "$SCRATCH/path" "$SCRATCH/nothing"
cp "$QUORL" "$SCRATCH/alone/quorl"
cp "$SCRATCH/standin/zorp" "$WORK/zorp"
ZQ_LIST="$SCRATCH/two.list" run_capture env PATH="$SCRATCH/nothing" "$SCRATCH/alone/quorl" c:
expect_eq "not beside, not on PATH: exit code" 2 "$rc"
expect_eq "not beside, not on PATH: message" "ZORP aborted, no report.
" "$out"
ZQ_LIST="$SCRATCH/two.list" run_capture env PATH=".:$SCRATCH/nothing:" "$SCRATCH/alone/quorl" c:
expect_eq "current directory on PATH is passed over" 2 "$rc"
rm -f "$WORK/zorp"
cp "$SCRATCH/standin/zorp" "$SCRATCH/path/zorp"
PATH="$SCRATCH/path:/usr/bin:/bin" ZQ_LIST="$SCRATCH/two.list" run_capture "$SCRATCH/alone/quorl" c:
expect_eq "found on PATH: exit code" 0 "$rc"
expect_contains "found on PATH: report" "# of duplicated filenames: 1." "$out"
no_temp_files "zorp on PATH"

finish
