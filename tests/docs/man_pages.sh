#!/usr/bin/env bash
# The man pages render without warnings, and an install puts the programs
# and the pages where users look for them.
source "$ZQ_TESTS/lib.sh"
top=$(cd "$ZQ_TESTS/.." && pwd)
for page in zorp.1 quorl.1; do
  warnings=$(groff -ww -man -Tutf8 "$top/man/$page" 2>&1 >/dev/null)
  expect_eq "$page renders without warnings" "" "$warnings"
done
prefix="$SCRATCH/prefix"
if cmake --install "$ZQ_BIN" --prefix "$prefix" >/dev/null 2>&1; then
  for f in bin/zorp bin/quorl share/man/man1/zorp.1.gz share/man/man1/quorl.1.gz \
           share/bash-completion/completions/zorp share/doc/zorp-quorl/copyright; do
    [[ -f "$prefix/$f" ]] && pass || fail "install puts $f"
  done
  # The installed quorl runs the zorp installed beside it, with no PATH.
  mkdir -p "$SCRATCH/c/a" "$SCRATCH/c/b"
  touch "$SCRATCH/c/a/SAME.TXT" "$SCRATCH/c/b/SAME.TXT"
  got=$(cd "$SCRATCH/c" && PATH=/nonexistent "$prefix/bin/quorl" C: 2>/dev/null | tr -d '\r')
  expect_contains "installed quorl finds its zorp" "# of duplicated filenames: 1." "$got"
else
  fail "cmake --install"
fi
finish
