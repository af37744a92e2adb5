#!/usr/bin/env bash
# Key reads from a real terminal (a tmux pseudo-terminal): raw mode without
# echo, an arrow key at "-- More --", Ctrl-C arriving as a key and ending
# the run with 255, and the terminal's settings the same afterwards as
# before, whether the run ended normally, by Ctrl-C or by a signal.
source "$ZQ_TESTS/lib.sh"
PROBE="$ZQ_BIN/tests/key_probe"
# Every run gets a tmux server of its own, all ended at the end.
SOCK="zq-actions-$$"
sockets=()
tmux_() { tmux -L "$SOCK" -f /dev/null "$@"; }
trap 'for s in "${sockets[@]}"; do tmux -L "$s" kill-server 2>/dev/null; done; rm -rf "$SCRATCH"' EXIT

# wait_pane TEXT: up to 10 s for TEXT to show in the pane; wait_file FILE:
# up to 10 s for FILE to be written.
wait_pane() {
  for _ in $(seq 100); do
    [[ $(tmux_ capture-pane -p -t zq) == *"$1"* ]] && return 0
    sleep 0.1
  done
  fail "pane never showed [$1]"; tmux_ capture-pane -p -t zq >&2; return 1
}
wait_file() {
  for _ in $(seq 100); do [[ -s $1 ]] && return 0; sleep 0.1; done
  fail "no $1"; return 1
}

# start NAME ARGS...: runs the probe in a fresh pane, noting the terminal's
# settings before and after and the exit code. start_line NAME READY LINE
# runs a command line (standard output to NAME.out) and waits for READY.
start() {
  local name=$1; shift
  start_line "$name" "[ready]" "\"$PROBE\" $*"
}
start_line() {
  local name=$1 ready=$2 line=$3
  rm -f "$SCRATCH/$name".*
  cat >"$SCRATCH/$name.sh" <<SCRIPT
stty -g >"$SCRATCH/$name.before"
( echo \$BASHPID >"$SCRATCH/$name.pid"; exec $line >"$SCRATCH/$name.out" )
echo \$? >"$SCRATCH/$name.rc.tmp"
stty -g >"$SCRATCH/$name.after"
mv "$SCRATCH/$name.rc.tmp" "$SCRATCH/$name.rc"
exec sleep 60
SCRIPT
  SOCK="zq-actions-$$-$name"
  sockets+=("$SOCK")
  tmux_ new-session -d -s zq -x 80 -y 24 "bash --norc --noprofile $SCRATCH/$name.sh"
  wait_pane "$ready"
}
# finish_run NAME RC: the run ended with RC and the terminal came back as it was.
finish_run() {
  wait_file "$SCRATCH/$1.rc" || return
  expect_eq "$1: exit code" "$2" "$(cat "$SCRATCH/$1.rc")"
  expect_eq "$1: terminal settings restored" "$(cat "$SCRATCH/$1.before")" "$(cat "$SCRATCH/$1.after")"
}

# Raw codes: no echo, no line editing (each key arrives at once), arrow keys
# as 0 and a scan code, Ctrl-C as 3.
start codes codes 6
tmux_ send-keys -t zq x
tmux_ send-keys -t zq Up
tmux_ send-keys -t zq Right
tmux_ send-keys -t zq C-c
finish_run codes 0
expect_eq "codes: keys read" "$(printf '78\n00\n48\n00\n4D\n03')" "$(cat "$SCRATCH/codes.out")"
pane=$(tmux_ capture-pane -p -t zq)
expect_eq "codes: nothing echoed" "[ready]" "$(printf '%s' "$pane" | sed '/^$/d')"

# "-- More --" (pages of 3: pauses before lines 3 and 6): an arrow key goes
# on, then Ctrl-C at the second pause ends the run with 255.
start more page 9 3
wait_pane "-- More --"
tmux_ send-keys -t zq Down
for _ in $(seq 50); do [[ $(grep -c line "$SCRATCH/more.out" 2>/dev/null) == 5 ]] && break; sleep 0.1; done
tmux_ send-keys -t zq C-c
finish_run more 255
expect_eq "more: lines before the break" $'line 1\r\nline 2\r\nline 3\r\nline 4\r\nline 5\r\nx' \
  "$(cat "$SCRATCH/more.out"; printf x)"

# The Y/N prompt on a terminal: other keys ignored, y echoed as Y; an arrow
# key answers N.
start ask ask "'Go here? '"
tmux_ send-keys -t zq q 1 y
finish_run ask 0
expect_eq "ask: answer" "Y" "$(cat "$SCRATCH/ask.out")"
wait_pane "Go here? Y"
start ask_arrow ask "'Go here? '"
tmux_ send-keys -t zq Left
finish_run ask_arrow 0
expect_eq "ask: arrow answers N" "N" "$(cat "$SCRATCH/ask_arrow.out")"
# Ctrl-Z is a key here, not the shell's suspend: it answers N.
start ask_ctrl_z ask "'Delete it? '"
tmux_ send-keys -t zq C-z
finish_run ask_ctrl_z 0
expect_eq "ask: ctrl-z answers N" "N" "$(cat "$SCRATCH/ask_ctrl_z.out")"

# Ended by a signal while waiting for a key: the terminal is still restored.
start term codes 1
kill -TERM "$(cat "$SCRATCH/term.pid")"
finish_run term 143

# Stopped by a signal while waiting for a key (under a shell with job
# control): the shell gets its terminal back as it was; brought back with
# fg, the read goes on in raw mode.
name=stop
cat >"$SCRATCH/stop.sh" <<SCRIPT
set -m
stty -g >"$SCRATCH/stop.before"
( echo \$BASHPID >"$SCRATCH/stop.pid"; exec "$PROBE" codes 1 >"$SCRATCH/stop.out" )
echo \$? >"$SCRATCH/stop.stopped"
stty -g >"$SCRATCH/stop.during"
fg %1 >/dev/null
echo \$? >"$SCRATCH/stop.rc.tmp"
stty -g >"$SCRATCH/stop.after"
mv "$SCRATCH/stop.rc.tmp" "$SCRATCH/stop.rc"
exec sleep 60
SCRIPT
SOCK="zq-actions-$$-stop"
sockets+=("$SOCK")
tmux_ new-session -d -s zq -x 80 -y 24 "bash --norc --noprofile $SCRATCH/stop.sh"
wait_pane "[ready]"
kill -TSTP "$(cat "$SCRATCH/stop.pid")"
if wait_file "$SCRATCH/stop.stopped"; then
  expect_eq "stopped: the job stopped" 148 "$(cat "$SCRATCH/stop.stopped")"
  for _ in $(seq 20); do [[ -s $SCRATCH/stop.during ]] && break; sleep 0.1; done
  expect_eq "stopped: terminal as before" "$(cat "$SCRATCH/stop.before")" "$(cat "$SCRATCH/stop.during")"
  sleep 0.3
  tmux_ send-keys -t zq q
  finish_run stop 0
  expect_eq "continued: key read in raw mode" "71" "$(cat "$SCRATCH/stop.out")"
fi

# The real zorp on a terminal: paging with an arrow key, the delete prompt
# answered X then y, go-here answered Y; the terminal as before each time.
export MTOOLS_SKIP_CHECK=1
tree=$SCRATCH/tree
mkdir -p "$tree/SUB"
for i in 1 2 3 4 5; do printf 'x' >"$tree/SUB/F$i.TXT"; done
start_line zmore "-- More --" "env DOSDRIVES=C=$tree \"$ZORP\" -pp -m3 C:*.TXT"
tmux_ send-keys -t zq Up
finish_run zmore 0
expect_eq "zorp -m3: every line" 5 "$(grep -c 'TXT' "$SCRATCH/zmore.out")"
pane=$(tmux_ capture-pane -p -t zq)
expect_eq "zorp -m3: one pause, key not echoed" "-- More --" "$(printf '%s' "$pane" | sed '/^$/d')"

img=$SCRATCH/f.img
mkfs.fat -C -F 12 "$img" 1440 >/dev/null
printf 'x' | mcopy -i "$img" - ::/GO.DEL
printf 'y' | mcopy -i "$img" - ::/STAY.TXT
start_line zdel "Delete it?" "env DOSDRIVES=A=$img \"$ZORP\" -pp -c DEL* A:*.DEL"
tmux_ send-keys -t zq X y
finish_run zdel 0
wait_pane "Delete it? Y -Ok"
fsck.fat -n "$img" >/dev/null 2>&1 && pass || fail "zorp delete on a terminal: image not clean"
expect_eq "zorp delete on a terminal: listing" "STAY.TXT" "$(mdir -b -i "$img" :: | sed 's|.*/||')"

start_line zgo "Go here?" "env DOSDRIVES=C=$tree ZORP_GOHERE_FILE=$SCRATCH/gh \"$ZORP\" -pp -g0 C:F2.TXT"
tmux_ send-keys -t zq y
finish_run zgo 1
expect_eq "zorp go-here on a terminal" "$(cd "$tree/SUB" && pwd -P)" "$(cat "$SCRATCH/gh")"

finish
