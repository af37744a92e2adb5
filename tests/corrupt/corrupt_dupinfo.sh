#!/bin/bash
# Damaged duplicate-info files read by quorl (through a stand-in zorp) with
# little conventional memory, so that the index's pages are swapped out to
# XMS or to the swap file: the file cut at every byte, records of length 0,
# file records before any directory record, names of FFh bytes (which sort
# with the index's end mark) and more than 131,072 files. Each run
# ends with its report or its message, and no temporary file is left.
source "$ZQ_TESTS/quorl/quorl_lib.sh"
mklist() {  # mklist FILE PYTHON-EXPRESSION over d(text) and f(name, size)
  python3 - "$1" "$2" <<'PY'
import struct, sys
d = lambda t: bytes([len(t)]) + t.encode("latin-1")
f = lambda n, s, date=0x1E67, t=0x4820: bytes([0x80 + len(n)]) + struct.pack("<HHI", t, date, s) + n.encode("latin-1")
open(sys.argv[1], "wb").write(eval(sys.argv[2]))
PY
}
# quorl_on NAME LIST ARGS...: quorl on a prepared file, in bounded time.
quorl_on() {
  local name=$1 list=$2; shift 2
  DOSDRIVES="C=$WORK" ZQ_LIST=$list run_capture timeout 60 "$SQUORL" "$@"
  if (( rc == 124 || (rc > 128 && rc < 255) )) || [[ "$err" == *Sanitizer* || "$err" == *"runtime error"* ]]; then
    fail "$name: quorl $* ended with $rc"
    printf '%s\n' "$err" | head -20 >&2
  fi
  no_temp_files "$name"
}
counts() { printf '%s' "$out" | grep '^# of'; }

mklist "$SCRATCH/good.list" 'd("C:") + f("A.TXT", 1) + f("B.TXT", 2) + d("C:\\SUB") + f("A.TXT", 1) + f("B.TXT", 3)'
size=$(stat -c %s "$SCRATCH/good.list")
for mem in "DOSMEM=8 XMSMEM=64" "DOSMEM=8 XMSMEM=0"; do
  bad=0
  for ((cut = 0; cut <= size; ++cut)); do
    head -c "$cut" "$SCRATCH/good.list" > "$SCRATCH/cut.list"
    export ${mem% *} ${mem#* }
    quorl_on "cut at $cut ($mem)" "$SCRATCH/cut.list" -i c:
    (( rc == 0 )) || bad=$rc
    [[ "$out" == *"# of unique filenames:"* ]] || bad=1
  done
  expect_eq "every cut ($mem): report and exit code 0" 0 "$bad"
done
export DOSMEM=8 XMSMEM=64

# Records of length 0: a directory record with no text and a file record
# with no name are records like any other.
mklist "$SCRATCH/zero.list" 'd("") + f("", 0) + d("C:") + f("", 0) + b"\x80" + b"\x00" * 8 + d("")'
quorl_on "length 0 records" "$SCRATCH/zero.list" c:
expect_eq "length 0 records: exit code" 0 "$rc"
expect_eq "length 0 records: counts" "# of duplicated filenames: 1.   2 \`extra' files.
# of unique filenames: 0." "$(counts)"

# File records before any directory record: an empty directory text.
mklist "$SCRATCH/first.list" 'f("A.TXT", 1) + f("A.TXT", 1) + d("C:") + f("A.TXT", 1)'
quorl_on "files before a directory" "$SCRATCH/first.list" -d c:
expect_eq "files before a directory: exit code" 0 "$rc"
expect_eq "files before a directory: report" "A.TXT              1  3-07-95  9:01  
A.TXT              1  3-07-95  9:01  
A.TXT              1  3-07-95  9:01  C:" "$(printf '%s' "$out" | head -3)"

# Names of FFh bytes, twelve or more of them, compare like the index's end
# mark; they are reported like other names (a run of the fuzzer found the
# insert looping on them).
mklist "$SCRATCH/ff.list" 'd("C:") + f("\xff" * 12, 1) + f("\xff" * 40, 2) + d("C:\\S") + f("\xff" * 12, 1) + f("\xfe", 1)'
quorl_on "FFh names" "$SCRATCH/ff.list" c:
expect_eq "FFh names: exit code" 0 "$rc"
expect_eq "FFh names: counts" "# of duplicated filenames: 1.   2 \`extra' files.
# of unique filenames: 1." "$(counts)"
quorl_on "FFh names, sizes" "$SCRATCH/ff.list" -i c:
expect_eq "FFh names, sizes: counts" "# of duplicated filenames: 1.   1 \`extra' files.
# of unique filenames: 2." "$(counts)"

# More files than 16-bit numbers and one mark tell apart, with pages swapped
# out to XMS and to the swap file: every file counted, nothing left behind.
mklist "$SCRATCH/huge.list" 'd("C:") + b"".join(f("%X" % k, 0) for k in range(131073))'
XMSMEM=16384 DOSMEM=32 quorl_on "131,073 files" "$SCRATCH/huge.list" -q c:
expect_eq "131,073 files: exit code" 0 "$rc"
expect_contains "131,073 files: counts" "# of unique filenames: 131073." "$out"
DOSMEM=32 quorl_on "131,073 files, swap file" "$SCRATCH/huge.list" -q -d c:
expect_eq "131,073 files, swap file: exit code" 0 "$rc"
expect_contains "131,073 files, swap file: counts" "# of unique filenames: 131073." "$out"
# XMS too small for the index: its own message and exit code.
quorl_on "XMS too small" "$SCRATCH/huge.list" -q c:
expect_eq "XMS too small: exit code" 99 "$rc"
expect_contains "XMS too small: message" "Try adding the '-d' option." "$err"
finish
