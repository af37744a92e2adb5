#!/bin/bash
# quorl with the real zorp on a host tree past the old limits of the index:
# 65,600 directories of two empty files each (131,200 files), the report
# under -i against what tree.py works out from the files it made, and every
# file and directory counted under -v.
source "$ZQ_TESTS/quorl/quorl_lib.sh"

# The tree lives in memory where the host has a tmpfs: a disk takes far
# longer to make and to remove 65,600 directories than the test itself.
base=$(mktemp -d /dev/shm/zq-wide.XXXXXX 2>/dev/null || mktemp -d "$SCRATCH/wide.XXXXXX")
trap 'rm -rf "$SCRATCH" "$base"' EXIT
python3 "$TREE_PY" wide "$base/tree" 65600
DOSDRIVES="C=$base/tree" "$QUORL" -iv C: >"$SCRATCH/out" 2>"$SCRATCH/err"
expect_eq "wide tree: exit code" 0 "$?"
python3 "$TREE_PY" expect "$base/tree.manifest" -i >"$SCRATCH/expected"
grep -v -e '^spawning' -e '^Examined' -e '^# of page swaps' -e '^High pfloc' "$SCRATCH/out" >"$SCRATCH/report"
if cmp -s "$SCRATCH/expected" "$SCRATCH/report"; then
  pass
else
  fail "wide tree: report differs"
  diff "$SCRATCH/expected" "$SCRATCH/report" | head -5 >&2
fi
expect_eq "wide tree: every file and directory" \
  "Examined 131200 files in 65600 directories. (0 files ignored)" "$(grep '^Examined' "$SCRATCH/out")"
no_temp_files "wide tree"

finish
