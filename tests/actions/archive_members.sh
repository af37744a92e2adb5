#!/usr/bin/env bash
# Actions on archive members (-l): the delete action asks nothing and
# deletes nothing; a command gets the host path of a temporary copy of the
# member, decompressed (also of a member of an archive inside an archive),
# removed once the command has returned; go-here on a member changes no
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
DOSDRIVES="C=$tree" "$ZORP" -pp -l -c "printf '[%s]' \"\$(cat *)\" >>'$log'; printf '%s\n' * >'$log.path'" 'C:IN.TXT' >/dev/null
expect_eq "command on a member: its bytes" "[abc]" "$(cat "$log")"
copy=$(cat "$log.path")
expect_contains "command on a member: a copy named as the member" "/IN.TXT" "$copy"
[[ ! -e "$copy" ]] && pass || fail "command on a member: the copy is left behind"
rm -f "$log"
DOSDRIVES="C=$tree" "$ZORP" -pp -ll -c "printf '[%s]' \"\$(cat *)\" >>'$log'" 'C:DEEP.TXT' >/dev/null
expect_eq "command on a nested member" "[def]" "$(cat "$log")"

printf 'stale' >"$SCRATCH/gh"
DOSDRIVES="C=$tree" ZORP_GOHERE_FILE=$SCRATCH/gh "$ZORP" -pp -l -g1 'C:IN.TXT' >/dev/null 2>&1
expect_eq "go-here on a member: exit" 1 "$?"
expect_eq "go-here on a member: no directory" "" "$(cat "$SCRATCH/gh")"

finish
