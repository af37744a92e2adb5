#!/bin/bash
# A ZIP member over 4 GB (a sparse file, deflated by zip into a Zip64
# archive of about 20 MB): listed with nothing on standard error, its whole
# size (4718592000) and exact byte totals, the member after it listed
# with its own. Skipped where the scratch disk lacks the room.
source "$ZQ_TESTS/lib.sh"
export TZ=UTC
cd "$SCRATCH" || exit 1
free_kb=$(df -Pk . | awk 'NR == 2 { print $4 }')
if (( free_kb < 200000 )); then
  printf 'skipped: %s KB free in the scratch folder\n' "$free_kb"
  finish
  exit
fi
mkdir -p drive
truncate -s 4500M big.bin
printf 'after\n' > after.txt
touch -d '2021-03-04 05:06:08' big.bin after.txt
zip -q -1 -X drive/BIG.ZIP big.bin after.txt
rm -f big.bin
unzip -Z drive/BIG.ZIP | grep -q ' 4718592000 ' || fail "zip should hold a member of 4718592000 bytes"
DOSDRIVES="C=$SCRATCH/drive" run_capture "$ZORP" -l c:
expect_eq "exit code" 0 "$rc"
expect_eq "nothing on standard error" "" "$err"
expect_contains "the large member, its whole size" \
  "big.bin   4718592000  3-04-21  5:06 C:\\BIG.ZIP "$'\r' "$out"
expect_contains "the byte totals past 4 GiB" "Scanned 2 files (4,718,592,006 bytes)" "$out"
expect_contains "the member after it" "after.txt          6  3-04-21  5:06 C:\\BIG.ZIP "$'\r' "$out"
finish
