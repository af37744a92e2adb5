#!/usr/bin/env bash
# A FAT-16 partition of exactly 65536 sectors whose clusters all lie below
# sector 65536: the short absolute read is refused on such a partition, and
# the walk still lists every file that mdir lists.
source "$ZQ_TESTS/lib.sh"
cd "$SCRATCH"
export MTOOLS_SKIP_CHECK=1 TZ=UTC
mkfs.fat -C -F 16 -i 12345678 img 32768 >/dev/null
mkdir -p src/SUB && echo one > src/ONE.TXT && echo two > src/SUB/TWO.TXT
touch -d '1999-12-31 23:58' src/ONE.TXT src/SUB/TWO.TXT src/SUB
mcopy -s -m -i img src/* ::/
DOSDRIVES="C=img" run_capture "$ZORP" -pp 'C:*'
expect_eq "every file is found" "$(crlf 'C:\ONE.TXT
C:\SUB\TWO.TXT')" "$(printf '%s' "$out")"
DOSDRIVES="C=img" run_capture "$ZORP" -pp -32 'C:*'
expect_eq "the find-first walk agrees" "$(crlf 'C:\ONE.TXT
C:\SUB\TWO.TXT')" "$(printf '%s' "$out")"
finish
