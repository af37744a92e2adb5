#!/usr/bin/env bash
# Commands on matches (-c): every "*" becomes the match's path as one quoted
# word (the host path on host drives, the DOS path on image drives), the
# listing line is out before the command runs, and no file name, whatever
# quotes, semicolons, expansions or blanks it holds, runs anything but the
# command given.
source "$ZQ_TESTS/lib.sh"
export TZ=UTC MTOOLS_SKIP_CHECK=1
tree=$SCRATCH/tree
mkdir -p "$tree/DOC"
printf 'a' >"$tree/DOC/A.TXT"
nasty="it's; \$(touch PWNED) \`touch PWNED2\` \"q\" & x | y > z.txt"
printf 'n' >"$tree/DOC/$nasty"
log=$SCRATCH/log
mkdir -p "$SCRATCH/cwd" && cd "$SCRATCH/cwd"  # where the planted commands would write

# The command gets each path twice, as single words.
DOSDRIVES="C=$tree" "$ZORP" -c "printf '[%s]\n' * * >>'$log'" 'C:*.TXT' >"$SCRATCH/out" 2>"$SCRATCH/err"
expect_eq "exit code" 0 "$?"
realtree=$(cd "$tree" && pwd -P)
expected=$(printf '[%s]\n' "$realtree/DOC/A.TXT" "$realtree/DOC/A.TXT" "$realtree/DOC/$nasty" "$realtree/DOC/$nasty" | LC_ALL=C sort)
expect_eq "paths given whole, twice each" "$expected" "$(LC_ALL=C sort "$log")"
[[ -z $(ls "$SCRATCH/cwd") && ! -e $tree/DOC/z.txt ]] && pass ||
  fail "a file name ran something"
expect_eq "no messages" "" "$(cat "$SCRATCH/err")"

# A "*" inside the command's own double quotes: the quote is closed around
# the name and opened again, so the name stays one word and inert.
rm -f "$log"
DOSDRIVES="C=$tree" "$ZORP" -pp -c "printf '<%s>\n' \"x*y\" >>'$log'" 'C:*.TXT' >/dev/null 2>"$SCRATCH/err"
expected=$(printf '<%s>\n' "x$realtree/DOC/A.TXTy" "x$realtree/DOC/${nasty}y" | LC_ALL=C sort)
expect_eq "inside double quotes" "$expected" "$(LC_ALL=C sort "$log")"
[[ -z $(ls "$SCRATCH/cwd") ]] && pass || fail "a file name ran something (double quotes)"

# Inside a part the interpreter parses once more ($( ) here), a name that
# holds $ ` " or \ is refused with a message; other names go in.
rm -f "$log"
run_capture env DOSDRIVES="C=$tree" "$ZORP" -pp -c "echo \"\$(printf %s *)\" >>'$log'" 'C:*.TXT'
expect_eq "nested: the plain name runs" "$realtree/DOC/A.TXT" "$(cat "$log")"
expect_eq "nested: the other is refused" $'Name not safe in this command!\r\n' "$err"
[[ -z $(ls "$SCRATCH/cwd") ]] && pass || fail "a file name ran something (nested)"

# Standard output is written out before each command runs: the listing line
# comes before what the command prints, in a pipe too.
out=$(DOSDRIVES="C=$tree" "$ZORP" -pp -c 'echo RAN' 'C:A.TXT' | tr -d '\r')
expect_eq "order of output" $'C:\\DOC\\A.TXT\nRAN' "$out"

# An image drive has no host paths: a temporary copy of the file, in a
# directory of mode 0700 of its own, gone once the command has returned.
img=$SCRATCH/f.img
mkfs.fat -C -F 12 "$img" 1440 >/dev/null
mmd -i "$img" ::/SUB
printf 'x' | mcopy -i "$img" - ::/SUB/X.TXT
rm -f "$log"
DOSDRIVES="A=$img" "$ZORP" -pp -c "printf '<%s>' \"\$(cat *)\" >>'$log'; printf '%s\n' * >'$log.path'; stat -c %a \"\$(dirname *)\" >>'$log.path'" 'A:X.TXT' >/dev/null
expect_eq "image drive: a copy of the file" '<x>' "$(cat "$log")"
copy=$(head -1 "$log.path")
expect_eq "image drive: the copy's directory is private" 700 "$(sed -n 2p "$log.path")"
expect_contains "image drive: the copy keeps the name" "/X.TXT" "$copy"
[[ ! -e "$copy" && ! -e "$(dirname "$copy")" ]] && pass || fail "image drive: the copy is left behind"
# A directory on an image has no copy: its DOS path, quoted.
rm -f "$log"
DOSDRIVES="A=$img" "$ZORP" -c "printf '<%s>' * >>'$log'" 'A:SUB' >/dev/null
expect_eq "image drive: a directory's DOS path" '<A:\SUB>' "$(cat "$log")"

# COMSPEC names the interpreter.
cat >"$SCRATCH/myshell" <<SH
#!/bin/sh
printf 'via myshell: %s\n' "\$2" >>'$log'
SH
chmod +x "$SCRATCH/myshell"
rm -f "$log"
COMSPEC=$SCRATCH/myshell DOSDRIVES="C=$tree" "$ZORP" -pp -c 'copy * a:' 'C:A.TXT' >/dev/null
expect_eq "COMSPEC" "via myshell: copy '$realtree/DOC/A.TXT' a:" "$(cat "$log")"

# A command that cannot be run: nothing said, the scan goes on.
run_capture env COMSPEC=/nonexistent DOSDRIVES="C=$tree" "$ZORP" -pp -c 'x *' 'C:*.TXT'
expect_eq "unrunnable command: exit" 0 "$rc"
expect_eq "unrunnable command: both listed" 2 "$(grep -c 'TXT' <<<"$out")"

# A composed command past the bound is refused, not cut.
long=$(head -c 131050 /dev/zero | tr '\0' 'e')  # fits one argument; with the path it does not
run_capture env DOSDRIVES="C=$tree" "$ZORP" -pp -c "echo $long *" 'C:A.TXT'
expect_eq "too long: message" $'Command too long!\r\n' "$err"
expect_eq "too long: exit" 0 "$rc"

finish
