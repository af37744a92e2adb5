# SMARTDRV (the stand-in cache of ZQ_TEST_SMARTDRV): each drive's caching
# is off during its walk and on again after it and after every way out
# through scan_exit; SIGINT during a long walk ends it with exit code 3.
source "$ZQ_TESTS/lib.sh"
source "$ZQ_TESTS/finder/finder_lib.sh"

img=$SCRATCH/c.img
mkfs.fat -C -F 12 "$img" 1440 >/dev/null
printf 'x' >"$SCRATCH/X.TXT"
mcopy -i "$img" "$SCRATCH/X.TXT" ::/
mkdir -p "$SCRATCH/host"
printf 'y' >"$SCRATCH/host/Y.TXT"
export DOSDRIVES="C=$img;D=$SCRATCH/host"

got=$(ZQ_TEST_SMARTDRV=rw "$ZORP" -pp "cd:*.TXT" 2>&1 </dev/null | tr -d '\r')
expect_eq "caching off around each walk" "SMARTDRV: commit
SMARTDRV: reset
SMARTDRV: read off C:
SMARTDRV: write off C:
C:\\X.TXT
SMARTDRV: read on C:
SMARTDRV: write on C:
SMARTDRV: read off D:
SMARTDRV: write off D:
D:\\Y.TXT
SMARTDRV: read on D:
SMARTDRV: write on D:" "$got"
got=$(ZQ_TEST_SMARTDRV=w "$ZORP" -pp "c:*.TXT" 2>&1 </dev/null | tr -d '\r')
expect_eq "only what was on is switched" "SMARTDRV: commit
SMARTDRV: reset
SMARTDRV: write off C:
C:\\X.TXT
SMARTDRV: write on C:" "$got"
got=$(ZQ_TEST_SMARTDRV=rw "$ZORP" -pp "q:*" 2>&1 </dev/null | tr -d '\r')
expect_eq "a drive that does not exist: no per-drive calls" "SMARTDRV: commit
SMARTDRV: reset" "$got"
got=$("$ZORP" -pp "c:*.TXT" 2>&1 </dev/null | tr -d '\r')
expect_eq "no cache resident: nothing" 'C:\X.TXT' "$got"

# Going to a match's directory ends the run through scan_exit too.
run_capture env ZQ_TEST_SMARTDRV=rw "$ZORP" -pp -g1 "cd:*.TXT"
expect_eq "go-here: exit code" 1 "$rc"
expect_eq "go-here: caching given back on the way out" "SMARTDRV: commit
SMARTDRV: reset
SMARTDRV: read off C:
SMARTDRV: write off C:
SMARTDRV: read on C:
SMARTDRV: write on C:" "$(printf '%s' "$err" | tr -d '\r')"

# SIGINT while the walk is held up by a full pipe: the break flag ends the
# walk at the next directory, through scan_exit, with caching given back.
big=$SCRATCH/big
for i in $(seq 1 150); do
  mkdir -p "$big/dir$i"
  for j in 1 2 3 4 5 6; do : >"$big/dir$i/file$j.txt"; done
done
mkfifo "$SCRATCH/pipe"
for drive in "C=$big" "C=$(realpath "$img")"; do
  [[ $drive == *img ]] && {
    for i in $(seq 1 60); do mmd -i "$img" "::/D$i"; for j in 1 2 3 4 5; do
      mcopy -i "$img" "$SCRATCH/X.TXT" "::/D$i/F$j.TXT"; done; done
  }
  # Several searches of the drive: far more listing than the pipe holds.
  DOSDRIVES=$drive ZQ_TEST_SMARTDRV=rw "$ZORP" -e "c:*" "c:*" "c:*" "c:*" "c:*" "c:*" "c:*" "c:*" "c:*" "c:*" \
    >"$SCRATCH/pipe" 2>"$SCRATCH/err" &
  pid=$!
  exec 3<"$SCRATCH/pipe"
  sleep 0.5
  kill -INT "$pid"
  cat <&3 >"$SCRATCH/out"
  exec 3<&-
  wait "$pid"
  rc=$?
  expect_eq "$drive: SIGINT: exit code 3" 3 "$rc"
  expect_eq "$drive: SIGINT: not every search ended" 1 "$(($(grep -c Scanned "$SCRATCH/out") < 10))"
  expect_eq "$drive: SIGINT: caching given back" "SMARTDRV: read off C:
SMARTDRV: write off C:
SMARTDRV: read on C:
SMARTDRV: write on C:" "$(tr -d '\r' <"$SCRATCH/err" | tail -4)"
done
finish
