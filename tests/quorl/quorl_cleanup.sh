# quorl's clean-up on every way out: neither zorplist.tmp nor pagefile.tmp
# is left after a normal end, after error exits (also those before zorp
# runs, which remove files left by an earlier run), after Ctrl-C (SIGINT),
# SIGTERM or a closed terminal (SIGHUP) during the scan, which also ends
# zorp, and during the report. A break ends quorl with exit code 0; the
# other two end it by their signal (status 128 + its number).
source "$ZQ_TESTS/quorl/quorl_lib.sh"

list="$SCRATCH/many.list"
python3 "$TREE_PY" many "$list" 20000
export ZQ_LIST="$list"

# Files of an earlier run go at exits before the scanner runs.
for args in "/?" "-x" "c: d:" "foo"; do
  : >"$WORK/zorplist.tmp"
  : >"$WORK/pagefile.tmp"
  run_capture "$SQUORL" $args
  no_temp_files "leftovers, quorl $args (exit $rc)"
done

# A normal end and an error exit (a CRC whose file is missing) after the
# pager has swapped to the swap file.
DOSMEM=16 run_capture "$SQUORL" -d -v -q
expect_eq "normal end with -d: exit code" 0 "$rc"
expect_contains "normal end with -d: swap file used" "High pfloc: " "$out"
no_temp_files "normal end with -d"
DOSMEM=16 run_capture "$SQUORL" -d -ii
expect_eq "CRC failure: exit code" 255 "$rc"
expect_contains "CRC failure: message" "Can't open input file:C:\\DIR" "$err"
no_temp_files "CRC failure with -d"
ZQ_RC=1 run_capture "$SQUORL" c:
no_temp_files "zorp failed"

# signal NAME: the status that quorl ends with after it.
status_after() { case $1 in INT) echo 0 ;; TERM) echo 143 ;; HUP) echo 129 ;; esac; }

for sig in INT TERM HUP; do
  want=$(status_after $sig)
  # During the scan: zorp has written its file and is still running.
  rm -f "$SCRATCH/zorp.pid"
  ZQ_PID="$SCRATCH/zorp.pid" ZQ_SLEEP=60 "$SQUORL" c: >"$SCRATCH/int.out" 2>&1 &
  quorl_pid=$!
  for _ in $(seq 100); do [[ -e "$WORK/zorplist.tmp" && -s "$SCRATCH/zorp.pid" ]] && break; sleep 0.1; done
  [[ -e "$WORK/zorplist.tmp" ]] && pass || fail "scan: zorp did not start"
  kill -$sig "$quorl_pid"
  wait "$quorl_pid"
  expect_eq "SIG$sig during the scan: exit status" "$want" "$?"
  no_temp_files "SIG$sig during the scan"
  zorp_pid=$(cat "$SCRATCH/zorp.pid")
  if kill -0 "$zorp_pid" 2>/dev/null; then fail "SIG$sig during the scan: zorp still runs"; kill "$zorp_pid"; else pass; fi

  # During the report: standard output is a pipe nobody reads, so quorl
  # stops in the report with the swap file open.
  rm -f "$SCRATCH/pipe"
  mkfifo "$SCRATCH/pipe"
  exec 3<>"$SCRATCH/pipe"
  DOSMEM=16 "$SQUORL" -d >"$SCRATCH/pipe" 2>"$SCRATCH/report.err" &
  quorl_pid=$!
  blocked=$(blocked_on_output "$quorl_pid" "$WORK/pagefile.tmp")
  expect_eq "SIG$sig, report: blocked on its output with the swap file" yes "$blocked"
  kill -$sig "$quorl_pid"
  wait "$quorl_pid"
  expect_eq "SIG$sig during the report: exit status" "$want" "$?"
  exec 3<&-
  no_temp_files "SIG$sig during the report"
done

finish
