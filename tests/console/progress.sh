#!/usr/bin/env bash
# The status line of a long run, on a real terminal (script's and tmux's
# pseudo-terminals): drawn on standard error when it is a terminal and the
# listing goes to a file, redrawn at most ten times a second, erased before
# an error message and at the end; never drawn when standard error is not a
# terminal or the listing goes to the terminal too; drawn during quorl's
# scan and gone before its report. faketime runs the clock a hundred times
# faster, so that a walk of a fraction of a second lasts long enough.
source "$ZQ_TESTS/lib.sh"
cd "$SCRATCH" || exit 1
mkdir -p big
for d in $(seq 1 40); do
  mkdir big/D$d
  (cd big/D$d && seq -f "D${d}F%g.TXT" 1 300 | xargs touch)
  : >big/D$d/SAME.TXT
done
# (ASan, when built in, must let libfaketime be loaded first.)
fast="env ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 faketime -f +0x100"

# on_terminal NAME LINE: runs LINE with a terminal on every stream (stdout
# and stderr redirected inside LINE as it says); the terminal's bytes go to
# NAME.tty, the time it took in nanoseconds to NAME.ns.
on_terminal() {
  local t0 t1
  t0=$(date +%s%N)
  script -qec "$2" /dev/null </dev/null >"$1.tty"
  t1=$(date +%s%N)
  echo $((t1 - t0)) >"$1.ns"
}
# The status lines drawn on a terminal, one a line; the rest of its bytes.
py_split='
import re, sys
data = open(sys.argv[1], "rb").read().decode("latin-1")
draws = re.findall(r"\r([^\r\x1b]+)\x1b\[K", data)
rest = re.sub(r"\r[^\r\x1b]*\x1b\[K", "", data)
open(sys.argv[1] + ".draws", "w").write("".join(d + "\n" for d in draws))
open(sys.argv[1] + ".rest", "w", newline="").write(rest)
'
split_terminal() { python3 -c "$py_split" "$1.tty"; }

export DOSDRIVES="C=$SCRATCH/big"
"$ZORP" -pp 'C:*' >plain.out 2>plain.err

# Standard error a terminal, the listing into a file.
on_terminal file "$fast env DOSDRIVES=$DOSDRIVES $ZORP -pp 'C:*' >file.out"
split_terminal file
draws=$(grep -c . file.tty.draws)
(( draws >= 2 )) && pass || fail "listing to a file: the status line drawn ($draws times)"
expect_eq "each drawing names the drive and counts" "" \
  "$(grep -v -E '^C: \(.*/big\)  [0-9,]+ directories, [0-9,]+ files$' file.tty.draws)"
expect_eq "the counts only grow" "" "$(tr -d , <file.tty.draws |
  awk '{ d = $(NF-3); f = $(NF-1); if (d < pd || f < pf) print; pd = d; pf = f }')"
# At most ten drawings a second of the (sped-up) clock.
most=$(( $(cat file.ns) * 100 / 100000000 + 1 ))
(( draws <= most )) && pass || fail "at most ten drawings a second: $draws in $(cat file.ns) ns x100"
expect_eq "the line is erased at the end" $'\r\e[K' "$(tail -c 4 file.tty)"
expect_eq "nothing else reaches the terminal" "" "$(cat file.tty.rest)"
cmp -s plain.out file.out && pass || fail "the listing is the same as without a terminal"

# An error message during the run comes after the line is erased, on a line
# of its own.
on_terminal error "$fast env DOSDRIVES=$DOSDRIVES $ZORP -pp 'C:*' '1:X' >error.out"
split_terminal error
(( $(grep -c . error.tty.draws) >= 1 )) && pass || fail "error run: the status line drawn"
expect_eq "error run: the message on a line of its own" $'Invalid drive\r\r\nx' "$(cat error.tty.rest; printf x)"
expect_eq "error run: the line erased just before the message" $'\r\e[KInvalid' \
  "$(grep -a -o $'.\e\\[KInvalid' error.tty | tail -1)"

# No status line without a terminal on standard error, or with the listing
# on the terminal.
on_terminal noterm "$fast env DOSDRIVES=$DOSDRIVES $ZORP -pp 'C:*' >noterm.out 2>noterm.err"
expect_eq "standard error a file: nothing on the terminal" "" "$(cat noterm.tty)"
cmp -s plain.err noterm.err && pass || fail "standard error a file: its bytes as without a terminal"
on_terminal listing "$fast env DOSDRIVES=$DOSDRIVES $ZORP -pp 'C:*'"
[[ $(grep -c $'\e' listing.tty) == 0 ]] && pass || fail "listing on the terminal: no status line"
expect_eq "listing on the terminal: the listing only" "$(tr -d '\r' <plain.out)" "$(tr -d '\r' <listing.tty)"

# quorl: the status line during its scan, with its report on the terminal
# too; the report comes on a clean screen.
SOCK="zq-progress-$$"
trap 'tmux -L "$SOCK" kill-server 2>/dev/null; rm -rf "$SCRATCH"' EXIT
on_terminal quorl "$fast env DOSDRIVES=$DOSDRIVES $QUORL C:"
split_terminal quorl
(( $(grep -c . quorl.tty.draws) >= 1 )) && pass || fail "quorl: the status line drawn during the scan"
report=$(tr -d '\r' <quorl.tty.rest)
expect_contains "quorl: the report" "# of duplicated filenames: 1.   39 \`extra' files." "$report"
printf 'cd %q && %s env DOSDRIVES=%q %q C: >quorl.screen.out; echo done >quorl.done; sleep 60\n' \
  "$SCRATCH" "$fast" "$DOSDRIVES" "$QUORL" >quorl.sh
tmux -L "$SOCK" -f /dev/null new-session -d -s zq -x 100 -y 30 "bash --norc --noprofile $SCRATCH/quorl.sh"
for _ in $(seq 100); do [[ -s quorl.done ]] && break; sleep 0.1; done
screen=$(tmux -L "$SOCK" capture-pane -p -t zq | sed '/^$/d')
expect_eq "quorl: the screen holds the banner only" "QUORL v1.5 - finds file names that occur in more than one place" "$screen"
finish
