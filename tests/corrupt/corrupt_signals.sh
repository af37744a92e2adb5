#!/bin/bash
# Signals and half-made copies: SIGTERM, SIGHUP and Ctrl-C (SIGINT) in the
# middle of an -o copy of a large member, Ctrl-C and SIGTERM while a -c
# command runs, Ctrl-C between an archive's members; a member 61 folders
# deep copied out and copied for a command at once; -o's folder inside the
# scanned folder. No unfinished copy and no temporary folder is ever left,
# a copy cut short never stands under its name, and a run after it copies
# the file whole. And the reasons given: a long name that UTF-8 makes too
# long for the host is cut to its limit (and said so), a copy past the
# file size limit is refused as "file too large".
source "$ZQ_TESTS/lib.sh"
cd "$SCRATCH" || exit 1
export TZ=UTC
mkdir -p host tmp
export TMPDIR=$SCRATCH/tmp  # where zorp makes its private folders

# A member of 200 MB of zeros: long enough to inflate that a signal lands
# while its copy is being written.
mkdir -p src
head -c 200M /dev/zero >src/BIG.DAT
(cd src && zip -q ../host/BIG.ZIP BIG.DAT)
# Three such members, for a break between members.
for n in 1 2 3; do cp src/BIG.DAT "src/M$n.DAT"; done
(cd src && zip -q ../host/THREE.ZIP M1.DAT M2.DAT M3.DAT)
rm -f src/*.DAT

# leftovers DIR: every file and folder a run may have left, one a line.
leftovers() { find "$1" "$SCRATCH/tmp" -mindepth 1 \( -name '.zorp-*' -o -name 'zorp.*' -o -type f \) | sort; }

# unfinished PID DIR: the run PID is writing a copy under DIR, an unnamed
# file (one its descriptors shows deleted) or one of a temporary name.
unfinished() {
  [[ -n $(find "$2" -name '.zorp-*' 2>/dev/null) ]] && return 0
  local fd
  for fd in /proc/"$1"/fd/*; do
    [[ $(readlink "$fd" 2>/dev/null) == "$2"/*" (deleted)" ]] && return 0
  done
  return 1
}

# signal_mid_copy SIGNAL PATTERN OUT: zorp -l -o OUT copying PATTERN, sent
# SIGNAL as soon as the unfinished copy is there; $rc its exit code, $seen
# whether the signal came while the copy was unfinished.
signal_mid_copy() {
  local sig=$1 pattern=$2 dest=$3 i
  DOSDRIVES="C=$SCRATCH/host" "$ZORP" -l -o "$dest" "$pattern" >/dev/null 2>"$SCRATCH/.err" </dev/null &
  local pid=$!
  seen=no
  for ((i = 0; i < 1000; i++)); do
    if unfinished "$pid" "$dest"; then seen=yes; break; fi
    sleep 0.01
  done
  kill "-$sig" "$pid"
  wait "$pid"
  rc=$?
}

for row in "TERM|143" "HUP|129" "INT|3"; do
  IFS='|' read -r sig code <<<"$row"
  signal_mid_copy "$sig" 'c:big.dat' "$SCRATCH/out.$sig"
  expect_eq "SIG$sig mid-copy: sent while the copy was unfinished" yes "$seen"
  expect_eq "SIG$sig mid-copy: exit code" "$code" "$rc"
  expect_eq "SIG$sig mid-copy: nothing left" "" "$(leftovers "$SCRATCH/out.$sig")"
done
# A run after it is not refused: the cut copy never stood under its name.
DOSDRIVES="C=$SCRATCH/host" run_capture "$ZORP" -l -o "$SCRATCH/out.INT" 'c:big.dat'
expect_eq "after the break: exit code" 0 "$rc"
expect_eq "after the break: the copy whole" 209715200 "$(stat -c %s "$SCRATCH/out.INT/C/BIG.ZIP@/BIG.DAT")"
expect_eq "after the break: no temporary name left" "" "$(find "$SCRATCH/out.INT" -name '.zorp-*')"

# Ctrl-C while the first of three members is copied: the others are not.
signal_mid_copy INT 'c:m?.dat' "$SCRATCH/out.three"
expect_eq "break between members: exit code" 3 "$rc"
expect_eq "break between members: nothing copied" "" "$(leftovers "$SCRATCH/out.three")"

# Ctrl-C and SIGTERM while a -c command runs on a member's temporary copy:
# the command ends, the next match gets none, nothing is left.
for row in "INT|3" "TERM|143"; do
  IFS='|' read -r sig code <<<"$row"
  rm -f "$SCRATCH/ran"
  DOSDRIVES="C=$SCRATCH/host" "$ZORP" -l -c "echo x >>'$SCRATCH/ran'; sleep 2; test -s *" 'c:m?.dat' \
    >/dev/null 2>&1 </dev/null &
  pid=$!
  for ((i = 0; i < 500; i++)); do [[ -s $SCRATCH/ran ]] && break; sleep 0.01; done
  kill "-$sig" "$pid"
  wait "$pid"
  rc=$?
  sleep 2.2  # the command (left to end by SIGTERM) is over
  expect_eq "SIG$sig during -c: exit code" "$code" "$rc"
  expect_eq "SIG$sig during -c: one command ran" 1 "$(wc -l <"$SCRATCH/ran")"
  expect_eq "SIG$sig during -c: no temporary copy or folder left" "" "$(leftovers "$SCRATCH/tmp")"
done

# A member 61 folders deep, copied out and copied for a command at once.
deep=$(printf 'd/%.0s' $(seq 1 61))
mkdir -p "src/$deep"
echo deep-bytes >"src/${deep}F.TXT"
(cd src && zip -qr ../host/DEEP.ZIP d)
DOSDRIVES="C=$SCRATCH/host" run_capture "$ZORP" -l -o "$SCRATCH/out.deep" -c 'cat *' 'c:f.txt'
expect_eq "deep member: exit code" 0 "$rc"
expect_contains "deep member: the command got the copy" "deep-bytes" "$out"
expect_eq "deep member: copied out" deep-bytes "$(cat "$SCRATCH/out.deep/C/DEEP.ZIP@/${deep}F.TXT")"
expect_eq "deep member: no temporary folder left" "" "$(ls "$SCRATCH/tmp")"

# -o's folder inside the folder scanned: its copies are not found again.
mkdir -p cwd
echo a >cwd/A.TXT
cd cwd
DOSDRIVES="C=." run_capture "$ZORP" -o out 'c:*.TXT'
DOSDRIVES="C=." run_capture "$ZORP" -o out 'c:*.TXT'
cd "$SCRATCH"
expect_eq "-o in the scanned folder: listed once" 1 "$(printf '%s' "$out" | grep -c 'A\.TXT')"
expect_eq "-o in the scanned folder: its own copies left alone" "./A.TXT ./out/C/A.TXT" \
  "$(cd cwd && find . -type f | sort | tr '\n' ' ' | sed 's/ $//')"

# A long name of 120 code-page bytes, each three bytes in UTF-8: cut to the
# host's 255 bytes, its extension kept, and said so.
mkfs.fat -C -i 12345678 "$SCRATCH/ln.img" 360 >/dev/null
echo long-bytes >"$SCRATCH/ln.src"
mcopy -i "$SCRATCH/ln.img" "$SCRATCH/ln.src" "::$(printf 'a%.0s' $(seq 1 116)).txt"
python3 "$ZQ_TESTS/corrupt/fat_edit.py" "$SCRATCH/ln.img" longname AAAAAA~1.TXT \
  "$(python3 -c "print('\u2500' * 116 + '.txt')")"
LC_ALL=C.UTF-8 DOSDRIVES="C=$SCRATCH/ln.img" run_capture "$ZORP" -w -o "$SCRATCH/out.ln" 'c:*.txt'
expect_eq "name too long for the host: exit code" 0 "$rc"
copied=$(find "$SCRATCH/out.ln" -type f)
expect_eq "name too long for the host: the copy's bytes" long-bytes "$(cat "$copied")"
expect_eq "name too long for the host: cut to 255 bytes or less, .txt kept" "yes .txt" \
  "$(n=$(basename "$copied"); (( ${#n} > 0 )) && [[ $(printf '%s' "$n" | wc -c) -le 255 ]] && echo -n yes; echo " ${n: -4}")"
expect_contains "name too long for the host: said" "its name cut to the host's limit" "$err"

# Past the file size limit (ulimit -f): the cut copy goes, the reason is the host's.
mkdir -p big
head -c 300000 /dev/zero >big/R.DAT
(ulimit -f 100; DOSDRIVES="C=$SCRATCH/big" "$ZORP" -o "$SCRATCH/out.big" 'c:r.dat' >/dev/null 2>"$SCRATCH/big.err")
expect_eq "file size limit: the reason" $'Can\'t copy out C:\\R.DAT: file too large\r' "$(cat "$SCRATCH/big.err")"
expect_eq "file size limit: nothing left" "" "$(leftovers "$SCRATCH/out.big")"

finish
