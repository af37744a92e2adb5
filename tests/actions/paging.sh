#!/usr/bin/env bash
# "-- More --" in a real listing: -m5 pauses before lines 5 and 10, the key
# is not echoed, output and prompts interleave in the order written;
# without -m nothing pauses; Ctrl-C at the pause ends with 255.
source "$ZQ_TESTS/lib.sh"
tree=$SCRATCH/tree
mkdir -p "$tree"
for i in $(seq -w 1 12); do printf 'x' >"$tree/F$i.TXT"; done

printf 'x\033[B' | DOSDRIVES="C=$tree" "$ZORP" -pp -m5 'C:*.TXT' >"$SCRATCH/all" 2>&1
expect_eq "-m5: exit" 0 "$?"
expected=""
for i in $(seq -w 1 12); do
  [[ $i == 05 || $i == 10 ]] && expected+=$'-- More --\r\n'
  expected+="C:\\F$i.TXT"$'\r\n'
done
expect_eq "-m5: pauses before lines 5 and 10" "${expected}x" "$(cat "$SCRATCH/all"; printf x)"

printf '' | DOSDRIVES="C=$tree" "$ZORP" -pp 'C:*.TXT' >"$SCRATCH/all" 2>&1
expect_eq "no -m: no pause" 0 "$(grep -c 'More' "$SCRATCH/all")"

printf '\003' | DOSDRIVES="C=$tree" "$ZORP" -pp -m3 'C:*.TXT' >"$SCRATCH/all" 2>&1
expect_eq "ctrl-c at the pause: exit" 255 "$?"
expect_eq "ctrl-c at the pause: output" $'C:\\F01.TXT\r\nC:\\F02.TXT\r\n-- More --x' "$(cat "$SCRATCH/all"; printf x)"

finish
