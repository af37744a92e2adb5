#!/usr/bin/env bash
# Keys fed through standard input (no terminal): raw codes with extended
# keys decoded, the Y/N prompt, and the "-- More --" pause.
source "$ZQ_TESTS/lib.sh"
PROBE="$ZQ_BIN/tests/key_probe"

# probe KEYS ARGS...: runs the probe with KEYS (printf format) on standard input.
probe() {
  local keys=$1; shift
  printf "$keys" >"$SCRATCH/keys"
  "$PROBE" "$@" <"$SCRATCH/keys" >"$SCRATCH/.out" 2>"$SCRATCH/.err"
  rc=$?
  out=$(cat "$SCRATCH/.out"; printf x); out=${out%x}
  err=$(cat "$SCRATCH/.err"; printf x); err=${err%x}
}

# Raw codes: an arrow key is 0 then its scan code, F1 and Delete too; a lone
# Escape at the end is 1Bh; the end of input reads as Ctrl-Z.
probe 'a\033[A\033OP\033[3~\003\033' codes 10
expect_eq "raw codes" "$(printf '61\n00\n48\n00\n3B\n00\n53\n03\n1B\n1A')" "${out%$'\n'}"
expect_eq "raw codes exit" 0 "$rc"

# ask_yes_no: keys other than y/n are ignored without echo; y echoes Y.
cases=(
  # keys            answer  echo (after prompt)   rc
  'xy|Y|Y|0'
  'Xq1n|N|N|0'
  '\032|N|N|0'
  '\033[B|N|N|0'
  '\033[24~|N|N|0'
  '|N|N|0'
  'zz\003y||}|255'
)
for c in "${cases[@]}"; do
  IFS='|' read -r keys answer echo want_rc <<<"$c"
  probe "$keys" ask $'\tDelete it? '
  [[ $echo == "}" ]] && echo=""
  expect_eq "ask [$keys] rc" "$want_rc" "$rc"
  expect_eq "ask [$keys] answer" "${answer:+$answer$'\n'}" "$out"
  expect_eq "ask [$keys] echo" $'[ready]\tDelete it? '"$echo" "$err"
done

# Paging: -m5 pauses before lines 5 and 10, any key (an arrow too) goes on.
probe '\033[Ax' page 12 5
expected=""
for i in 1 2 3 4 5 6 7 8 9 10 11 12; do expected+="line $i"$'\r\n'; done
expect_eq "paged lines" "$expected" "$out"
expect_eq "two pauses" $'[ready]-- More --\r\n-- More --\r\n' "$err"
expect_eq "paging rc" 0 "$rc"

# Ctrl-C at the pause ends the run with 255; lines before it are out.
probe '\003' page 12 3
expect_eq "ctrl-c at more rc" 255 "$rc"
expect_eq "ctrl-c at more lines" $'line 1\r\nline 2\r\n' "$out"
expect_eq "ctrl-c at more err" "[ready]-- More --" "$err"

# No paging: no pause, however long.
probe '' page 300 0
expect_eq "no pause" "[ready]" "$err"
expect_eq "no pause lines" 300 "$(grep -c line <<<"$out")"

finish
