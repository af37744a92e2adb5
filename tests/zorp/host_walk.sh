#!/usr/bin/env bash
# A host directory tree is walked once, breadth first: "." and ".." are never
# entered again, and -pp lists exactly the DOS paths of the files there.
source "$ZQ_TESTS/lib.sh"
cd "$SCRATCH"
mkdir -p t/A/B t/C.D/E
touch t/A/f.txt t/A/B/g.txt t/C.D/h t/top.bat
export DOSDRIVES="C=t"
run_capture timeout 10 "$ZORP" -pp 'C:*'
expect_eq "walk ends" 0 "$rc"
expect_eq "every file once, breadth first" "$(crlf 'C:\TOP.BAT
C:\A\F.TXT
C:\C.D\H
C:\A\B\G.TXT')" "$(printf '%s' "$out")"
finish
