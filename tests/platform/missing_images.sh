#!/usr/bin/env bash
# Well-formed DOSDRIVES entries whose image cannot be read (missing, empty,
# not a file, no file system, no such partition): each gives a drive that
# cannot be read, named once on standard error at start-up with the reason,
# and the other drives are searched as if it were not there -- in zorp and
# in quorl. Malformed entries still end the run.
source "$(dirname "$0")/../lib.sh"
export MTOOLS_SKIP_CHECK=1
cd "$SCRATCH"

mkfs.fat -C f1.img 1440 >/dev/null
printf 'hello\r\n' >hello.txt
mcopy -i f1.img hello.txt ::HELLO.TXT
: >empty.img
head -c 65536 /dev/zero >zero.img
mkfifo fifo.img
mkdir folder

run_capture env DOSDRIVES='A=f1.img' "$ZORP" 'A:*'
alone_out=$out

# entry | its line on standard error
cases=(
  "C=missing.img#1|C=missing.img#1: No such file or directory"
  "C=missing.img|C=missing.img: No such file or directory"
  "C=empty.img|C=empty.img: the file is empty"
  "C=zero.img|C=zero.img: no file system found"
  "C=zero.img@@512|C=zero.img@@512: no file system found"
  "C=f1.img#2|C=f1.img#2: no such partition"
  "C=zero.img#1|C=zero.img#1: no such partition"
  "C=fifo.img|C=fifo.img: not a disk image file or block device"
  "C=folder#1|C=folder#1: Is a directory"
)
for c in "${cases[@]}"; do
  entry=${c%%|*} line=${c#*|}
  run_capture timeout 10 env DOSDRIVES="A=f1.img;$entry" "$ZORP" 'A:*'
  expect_eq "$entry: exit code" 0 "$rc"
  expect_eq "$entry: the other drive as alone" "$alone_out" "$out"
  expect_eq "$entry: the start-up line" "$(crlf "$line")" "${err%$'\n'}"
  run_capture timeout 10 env DOSDRIVES="A=f1.img;$entry" "$ZORP" -pp 'C:*'
  expect_eq "$entry: its drive cannot be read" "$(crlf "$line"; crlf 'Error reading disk C!')" "${err%$'\n'}"
  expect_eq "$entry: its scan's exit code" 0 "$rc"
done

# One search over both drives lists the readable one.
run_capture env DOSDRIVES='A=f1.img;C=missing.img#1' "$ZORP" -pp 'AC:HELLO.TXT'
expect_eq "drive list: the readable drive listed" "$(crlf 'A:\HELLO.TXT')" "${out%$'\n'}"
expect_eq "drive list: exit code" 0 "$rc"

# quorl: the line once (from its scanner), the report on what could be read.
mkdir q && cp f1.img q/f2.img
run_capture env DOSDRIVES='A=f1.img;B=q/f2.img;C=missing.img#1' "$QUORL" ABC:
expect_eq "quorl: exit code" 0 "$rc"
expect_contains "quorl: the duplicate of the readable drives" "HELLO.TXT" "$out"
expect_eq "quorl: the line once" 1 "$(grep -c 'C=missing.img#1: No such file or directory' <<<"$err")"
expect_contains "quorl: the drive's scan" "Error reading disk C!" "$err"
[[ ! -e zorplist.tmp ]] && pass || fail "quorl left zorplist.tmp"

# Malformed entries end the run as before, with no start-up line of others.
for bad in 'C' 'CC=f1.img' '1=f1.img' 'C=f1.img#0' 'C=f1.img@@x'; do
  run_capture env DOSDRIVES="D=missing.img;$bad" "$ZORP" 'A:*'
  expect_eq "malformed $bad: exit code" 255 "$rc"
  expect_contains "malformed $bad: message" "Invalid DOSDRIVES entry \`$bad'" "$err"
  [[ "$err" != *"missing.img:"* ]] && pass || fail "malformed $bad: other entries named"
done
finish
