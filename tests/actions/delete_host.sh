#!/usr/bin/env bash
# The delete action on a host drive: Y unlinks the file, N keeps it; a
# read-only file and a directory give " -Error!" and stay.
source "$ZQ_TESTS/lib.sh"
tree=$SCRATCH/tree
mkdir -p "$tree/DIR.DEL" "$tree/SUB"
printf 'a' >"$tree/SUB/GO.DEL"
printf 'b' >"$tree/SUB/KEEP.DEL"
printf 'c' >"$tree/RO.DEL"
chmod 444 "$tree/RO.DEL"
chmod 666 "$tree/SUB/GO.DEL" "$tree/SUB/KEEP.DEL"  # writable for the user below
# as_other CMD...: as a user whom permissions bind (as root: nobody).
as_other() {
  if [[ $(id -u) -ne 0 ]]; then "$@"; return; fi
  chmod 755 "$SCRATCH"; chmod 777 "$tree" "$tree/SUB"
  setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"
}
# Matches in walk order: DIR.DEL and RO.DEL in the root, then \SUB.
printf 'yyyn' | DOSDRIVES="C=$tree" as_other "$ZORP" -c 'DEL *' 'C:*.DEL' >"$SCRATCH/out" 2>"$SCRATCH/err"
expect_eq "exit code" 0 "$?"
expect_eq "prompts and results" \
  $'\tDelete it? Y -Error!\r\n\tDelete it? Y -Error!\r\n\tDelete it? Y -Ok\r\n\tDelete it? N\r' "$(cat "$SCRATCH/err")"
expect_eq "listed" 4 "$(grep -c 'DEL' "$SCRATCH/out")"
[[ ! -e $tree/SUB/GO.DEL ]] && pass || fail "GO.DEL still there"
[[ -e $tree/SUB/KEEP.DEL && -e $tree/RO.DEL && -d $tree/DIR.DEL ]] && pass || fail "a kept entry is gone"
finish
