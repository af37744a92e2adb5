#!/usr/bin/env bash
# The counts of a search are 16-bit and wrap; byte sums are 32-bit: 65,540
# files in one directory are summed up as 4.
source "$ZQ_TESTS/lib.sh"
cd "$SCRATCH"
mkdir many
(cd many && seq -f 'F%05g.TXT' 1 65540 | xargs touch)
printf 'x' > many/F00001.TXT
DOSDRIVES="C=many" run_capture "$ZORP" 'C:*'
expect_eq "summary wraps the file counts" $'Scanned 4 files (1 bytes) in 1 directories.\r\n   4 filenames matched. (1 bytes).  0 were directories.\r' "$(printf '%s' "$out" | tail -2)"
finish
