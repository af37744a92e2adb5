#!/usr/bin/env bash
# Actions on archive members (-l): the delete action asks nothing and
# deletes nothing; a command gets the archive's path and the member's name
# as two quoted words (an archive inside an archive keeps its inner part
# behind the outer archive's host path); go-here on a member changes no
# directory but still ends with exit code 1.
source "$ZQ_TESTS/lib.sh"
export TZ=UTC
tree=$SCRATCH/tree
mkdir -p "$tree/DATA" "$SCRATCH/work"
(cd "$SCRATCH/work" && printf 'abc' >IN.TXT && printf 'def' >DEEP.TXT &&
  zip -q "$tree/DATA/ARC.ZIP" IN.TXT && zip -q -0 INNER.ZIP DEEP.TXT && zip -q -0 "$tree/DATA/OUTER.ZIP" INNER.ZIP)
real=$(cd "$tree" && pwd -P)
cp "$tree/DATA/ARC.ZIP" "$SCRATCH/arc.before"

run_capture env DOSDRIVES="C=$tree" "$ZORP" -l -c 'DEL *' 'C:IN.TXT'
expect_contains "member listed" 'IN.TXT             3 ' "$out"
expect_eq "delete on a member: no prompt" "" "$err"
cmp -s "$tree/DATA/ARC.ZIP" "$SCRATCH/arc.before" && pass || fail "archive changed"

log=$SCRATCH/log
DOSDRIVES="C=$tree" "$ZORP" -pp -l -c "printf '[%s]' * >>'$log'; echo >>'$log'" 'C:IN.TXT' >/dev/null
expect_eq "command on a member: two words" "[$real/DATA/ARC.ZIP][IN.TXT]" "$(cat "$log")"
rm -f "$log"
DOSDRIVES="C=$tree" "$ZORP" -pp -ll -c "printf '[%s]' * >>'$log'; echo >>'$log'" 'C:DEEP.TXT' >/dev/null
expect_eq "command on a nested member" "[$real/DATA/OUTER.ZIP@INNER.ZIP][DEEP.TXT]" "$(cat "$log")"

printf 'stale' >"$SCRATCH/gh"
DOSDRIVES="C=$tree" ZORP_GOHERE_FILE=$SCRATCH/gh "$ZORP" -pp -l -g1 'C:IN.TXT' >/dev/null 2>&1
expect_eq "go-here on a member: exit" 1 "$?"
expect_eq "go-here on a member: no directory" "" "$(cat "$SCRATCH/gh")"

finish
