# Filters and listing forms: -s, -d, -x, -a, -q in its four forms, dots of
# directories, -p, -pp, -e, -b, hidden files and the mark, trash and
# compressed-volume rules, the summary counts, and listing lines byte for
# byte.
source "$ZQ_TESTS/lib.sh"
source "$ZQ_TESTS/finder/finder_lib.sh"
source "$ZQ_TESTS/finder/listing_fixture.sh"

img=$SCRATCH/list.img
make_listing_image "$img"
export DOSDRIVES="C=$img"

# options | pattern | the matches listed, in walk order
while IFS='|' read -r opts pattern want; do
  [[ -z "$pattern" ]] && continue
  # shellcheck disable=SC2086
  got=$("$ZORP" $opts "c:$pattern" </dev/null | listed)
  expect_eq "[$opts] $pattern" "$want" "${got% }"
done <<'TABLE'
|*|C:\UTIL C:\DOS C:\TRASHCAN C:\COMMAND.COM C:\AUTOEXEC.BAT C:\NOEXT C:\GAME.ZIP C:\OLD.ARC C:\DBLSPACE.000 C:\UTIL\DOS C:\UTIL\TOOL.EXE C:\DOS\SUB.DIR C:\DOS\README.TXT C:\DOS\FORMAT.EXE C:\DOS\SUB.DIR\Y.TXT C:\UTIL\DOS\X.TXT
-b|*|C:\UTIL C:\DOS C:\TRASHCAN C:\COMMAND.COM C:\AUTOEXEC.BAT C:\NOEXT C:\GAME.ZIP C:\OLD.ARC C:\DBLSPACE.000 C:\UTIL\DOS C:\UTIL\TOOL.EXE C:\DOS\SUB.DIR C:\DOS\README.TXT C:\DOS\FORMAT.EXE C:\DOS\SUB.DIR\Y.TXT C:\UTIL\DOS\X.TXT
-s1000|*|C:\COMMAND.COM C:\GAME.ZIP C:\DOS\README.TXT C:\DOS\FORMAT.EXE
-s:100|*|C:\AUTOEXEC.BAT C:\NOEXT C:\OLD.ARC C:\DBLSPACE.000 C:\DOS\SUB.DIR\Y.TXT C:\UTIL\DOS\X.TXT
-s100:2000|*|C:\AUTOEXEC.BAT C:\GAME.ZIP C:\UTIL\TOOL.EXE C:\DOS\README.TXT
-s|*.TXT|C:\DOS\README.TXT C:\DOS\SUB.DIR\Y.TXT C:\UTIL\DOS\X.TXT
-d1-1-95:12-31-95|*|C:\DOS C:\TRASHCAN C:\AUTOEXEC.BAT C:\GAME.ZIP C:\DOS\README.TXT
-d1-1-98|*|C:\DOS\SUB.DIR\Y.TXT C:\UTIL\DOS\X.TXT
-x|*|C:\COMMAND.COM C:\AUTOEXEC.BAT C:\UTIL\TOOL.EXE C:\DOS\FORMAT.EXE
-a|*|C:\GAME.ZIP C:\OLD.ARC
-q\DOS|*|C:\DOS\SUB.DIR C:\DOS\README.TXT C:\DOS\FORMAT.EXE
-qDOS|*|C:\DOS\SUB.DIR C:\DOS\README.TXT C:\DOS\FORMAT.EXE C:\UTIL\DOS\X.TXT
-q\DOS\|*|C:\DOS\SUB.DIR C:\DOS\README.TXT C:\DOS\FORMAT.EXE C:\DOS\SUB.DIR\Y.TXT
-q\|*|C:\UTIL C:\DOS C:\TRASHCAN C:\COMMAND.COM C:\AUTOEXEC.BAT C:\NOEXT C:\GAME.ZIP C:\OLD.ARC C:\DBLSPACE.000
|*.|C:\UTIL C:\DOS C:\TRASHCAN C:\NOEXT C:\UTIL\DOS
|DOS|C:\DOS C:\UTIL\DOS
|*.DIR|C:\DOS\SUB.DIR
TABLE

# The summary counts: the compressed-volume file is listed but not
# counted as scanned, the hidden TRASHCAN in the root is not walked.
run_capture "$ZORP" "c:*"
expect_contains "summary" $'Scanned 10 files (38,092 bytes) in 5 directories.\r\n   16 filenames matched. (38,102 bytes).  5 were directories.\r\n' "$out"
# The find-first walk fills the whole name field, so the trash and
# compressed-volume rules hold there too: the same counts with -32.
run_capture "$ZORP" -32 "c:*"
expect_contains "-32: the same summary" $'Scanned 10 files (38,092 bytes) in 5 directories.\r\n   16 filenames matched. (38,102 bytes).  5 were directories.\r\n' "$out"
run_capture "$ZORP" -q'\DOS' "c:*"
expect_contains "-q\\DOS walks the root, \\DOS and below" "in 3 directories." "$out"
run_capture "$ZORP" -d1-1-95:12-31-95 "c:*"
expect_contains "-d still counts every file" "Scanned 10 files" "$out"
expect_contains "-d still walks directories dated outside" "in 5 directories." "$out"

# The listing lines byte for byte.
run_capture "$ZORP" "c:README.TXT"
expect_contains "file line" $'\r\nREADME.TXT  \x11   1234  1-05-95 13:07 C:\\DOS\\\r\n' "$out"
run_capture "$ZORP" "c:UTIL"
expect_contains "directory line" $'\r\nUTIL         <DIR>    5-31-93  6:00 C:\\\r\n' "$out"
run_capture "$ZORP" -e "c:README.TXT"
expect_contains "-e: seconds" $'\r\nREADME.TXT  \x11   1234  1-05-95 13:07:10 C:\\DOS\\\r\n' "$out"
run_capture "$ZORP" "c:COMMAND.COM"
expect_contains "a five-digit size" $'\r\nCOMMAND.COM    30000  5-31-94  6:22 C:\\\r\n' "$out"
run_capture "$ZORP" "c:DBLSPACE.000"
expect_contains "system file: the mark" $'\r\nDBLSPACE.000\x11     10  1-01-93 12:00 C:\\\r\n' "$out"
run_capture "$ZORP" -p "c:README.*"
expect_eq "-p: path lines, banner and summary" 4 "$(printf '%s' "$out" | grep -c .)"
expect_contains "-p: the path" $'\r\nC:\\DOS\\README.TXT\r\nScanned ' "$out"
run_capture "$ZORP" -pp "c:*.EXE"
expect_eq "-pp: paths only" $'C:\\UTIL\\TOOL.EXE\r\nC:\\DOS\\FORMAT.EXE\r\n' "$out"
run_capture "$ZORP" -p "c:*"
expect_eq "-p: no directories" 0 "$(printf '%s' "$out" | grep -c 'C:\\UTIL'$'\r')"
finish
