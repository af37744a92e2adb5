#!/bin/bash
# Archive members as a user types and reads their names, in archives made
# here by zip, arj and lha from lower- and mixed-case files: member names
# are matched without regard to case and printed as stored; directory
# members (DOCS/ in a ZIP, file type 3 in an ARJ, -lhd- in an LZH) are
# named by their last component, listed with <DIR>, matched and counted as
# directories, and left out by -s, as on a drive.
source "$ZQ_TESTS/lib.sh"
export TZ=UTC
cd "$SCRATCH" || exit 1
mkdir -p src/Docs/Sub drive
printf 'readme\n' > src/readme.txt
printf 'mixed\n' > src/MiXed.TxT
printf 'upper\n' > src/UPPER.DOC
printf 'deep\n' > src/Docs/Sub/Read.Me
touch -d '2021-03-04 05:06:08' src/readme.txt src/MiXed.TxT src/UPPER.DOC src/Docs/Sub/Read.Me
touch -d '2021-03-04 12:00:00' src/Docs/Sub src/Docs
(cd src && zip -q -X -r ../drive/M.ZIP readme.txt MiXed.TxT UPPER.DOC Docs)
(cd src && arj a -r -a1 -y ../drive/M.ARJ '*' >/dev/null)
(cd src && lha aq ../drive/M.LZH readme.txt MiXed.TxT UPPER.DOC Docs >/dev/null 2>&1)
export DOSDRIVES="C=$SCRATCH/drive"

# The names a run lists, in order, one a line.
names() { printf '%s' "$out" | tr -d '\r' | sed '1d' | grep -v '^Scanned \|^ *[0-9,]* filenames matched' | awk '{ print $1 }'; }

# kind | options | pattern | names listed (sorted, blank separated)
cases=(
  "ZIP|-l|c:README*|readme.txt" "ZIP|-l|c:readme.*|readme.txt" "ZIP|-l|c:*.TXT|MiXed.TxT readme.txt"
  "ZIP|-l|c:mixed.txt|MiXed.TxT" "ZIP|-l|c:upper.doc|UPPER.DOC" "ZIP|-l|c:*.me|Read.Me"
  "ZIP|-l|c:docs|Docs" "ZIP|-l|c:S?B|Sub" "ZIP|-ls|c:*|MiXed.TxT Read.Me UPPER.DOC readme.txt"
  "ZIP|-l|c:*|Docs MiXed.TxT Read.Me Sub UPPER.DOC readme.txt" "ZIP|-l|c:*.|Docs Sub"
  "ARJ|-l|c:README*|readme.txt" "ARJ|-l|c:*.TXT|MiXed.TxT readme.txt" "ARJ|-l|c:*.me|Read.Me"
  "ARJ|-l|c:docs|Docs" "ARJ|-ls|c:*|MiXed.TxT Read.Me UPPER.DOC readme.txt"
  "ARJ|-l|c:*|Docs MiXed.TxT Read.Me Sub UPPER.DOC readme.txt"
  "LZH|-l|c:README*|readme.txt" "LZH|-l|c:*.TXT|MiXed.TxT readme.txt" "LZH|-l|c:*.me|Read.Me"
  "LZH|-l|c:docs|Docs" "LZH|-ls|c:*|MiXed.TxT Read.Me UPPER.DOC readme.txt"
  "LZH|-l|c:*|Docs MiXed.TxT Read.Me Sub UPPER.DOC readme.txt"
)
for row in "${cases[@]}"; do
  IFS='|' read -r kind opts pattern want <<<"$row"
  name="$kind $opts $pattern"
  mkdir -p "one.$kind" && rm -f "one.$kind"/* && cp "drive/M.$kind" "one.$kind/"
  DOSDRIVES="C=$SCRATCH/one.$kind" run_capture "$ZORP" "$opts" "$pattern"
  expect_eq "$name: exit code" 0 "$rc"
  expect_eq "$name: names listed as stored" "$want" "$(names | sort | tr '\n' ' ' | sed 's/ $//')"
  expect_eq "$name: nothing on standard error" "" "$err"
done

# A directory member's line: <DIR> in the size column, its date, the
# archive's path; counted among the matches, not among the files scanned
# (the count of archives holds the drive's root too).
for kind in ZIP ARJ LZH; do
  DOSDRIVES="C=$SCRATCH/one.$kind" run_capture "$ZORP" -l 'c:docs'
  line=$(printf '%s' "$out" | tr -d '\r' | grep '^Docs ')
  expect_eq "$kind: the directory's line" "Docs         <DIR>    3-04-21 12:00 C:\\M.$kind " "$line"
  expect_contains "$kind: counted as a match" "   1 filenames matched." "$out"
  DOSDRIVES="C=$SCRATCH/one.$kind" run_capture "$ZORP" -l 'c:*'
  expect_contains "$kind: directories are not files scanned" "Scanned 4 files (24 bytes) in 2 archives." "$out"
done

# Names on drives are matched as they always were: a plain file with the
# member's name in upper case matches, members in lower case match too.
cp src/readme.txt drive/README.TXT
run_capture "$ZORP" -lb 'c:readme.txt'
expect_eq "-lb: the drive's file and each archive's member" \
  "README.TXT readme.txt readme.txt readme.txt" "$(names | sort | tr '\n' ' ' | sed 's/ $//')"

finish
