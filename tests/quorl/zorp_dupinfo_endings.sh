# zorp's duplicate-info file when the run cannot finish it. A write that
# finds no room (the file size limit stands in for a full disk) ends zorp
# with a message and the disk-full code, and quorl then reports nothing
# instead of reporting on part of the drive. zorp told to end (SIGTERM) or
# losing its terminal (SIGHUP) takes the incomplete file away and ends by
# that signal.
source "$ZQ_TESTS/lib.sh"
work=$SCRATCH/work
mkdir -p "$work"
cd "$work" || exit 1
no_list() {  # NAME: no zorplist.tmp is left
  if [[ -e zorplist.tmp ]]; then fail "$1: zorplist.tmp left"; rm -f zorplist.tmp; else pass; fi
}

# 300 files: a duplicate-info file of about 6 KB, past a limit of 1 KB.
tree=$SCRATCH/tree
mkdir -p "$tree/A" "$tree/B"
for i in $(seq 1 150); do echo a >"$tree/A/FILE$i.TXT"; echo b >"$tree/B/FILE$i.TXT"; done
run_capture env DOSDRIVES="C=$tree" "$ZORP" -upp c:
expect_eq "room enough: exit code" 0 "$rc"
(( $(stat -c %s zorplist.tmp) > 1024 )) && pass || fail "the file is not past the limit"
rm -f zorplist.tmp

# case: program | exit code | text | where
cases=(
  "zorp -upp c:|39|Can't write temp file for duplicate info.|err"
  "quorl c:|2|ZORP aborted, no report.|out"
  "quorl -ii c:|2|ZORP aborted, no report.|out"
)
for row in "${cases[@]}"; do
  IFS='|' read -r words want text where <<<"$row"
  read -r program args <<<"$words"
  bin=$ZORP; [[ $program == quorl ]] && bin=$QUORL
  # shellcheck disable=SC2086
  run_capture bash -c 'ulimit -f 1; exec "$@"' limit env DOSDRIVES="C=$tree" "$bin" $args
  expect_eq "full disk, $words: exit code" "$want" "$rc"
  if [[ $where == err ]]; then expect_contains "full disk, $words: message" "$text" "$err"
  else expect_contains "full disk, $words: message" "$text" "$out"; fi
  [[ $program == quorl ]] && { no_list "full disk, $words"; [[ -e pagefile.tmp ]] && fail "$words: pagefile.tmp left" || pass; }
  [[ $out == *"# of unique filenames"* ]] && fail "full disk, $words: a report on part of the drive" || pass
  rm -f zorplist.tmp
done

# Many directories, so that the directories echoed under -uu fill a pipe
# that nobody reads: zorp then waits with zorplist.tmp open.
dirs=$SCRATCH/dirs
python3 - "$dirs" <<'PY'
import os, sys
for d in range(100):
    for s in range(120):
        path = os.path.join(sys.argv[1], 'D%07d' % d, 'S%07d' % s)
        os.makedirs(path)
        open(os.path.join(path, 'F.TXT'), 'w').close()
PY
for sig in TERM HUP; do
  rm -f "$SCRATCH/pipe"
  mkfifo "$SCRATCH/pipe"
  exec 3<>"$SCRATCH/pipe"
  DOSDRIVES="C=$dirs" "$ZORP" -uu c: >"$SCRATCH/pipe" 2>"$SCRATCH/zorp.err" &
  zorp_pid=$!
  blocked=$(blocked_on_output "$zorp_pid" zorplist.tmp)
  expect_eq "SIG$sig: zorp waits with its file open" yes "$blocked"
  kill -$sig "$zorp_pid"
  wait "$zorp_pid"
  status=$?
  expect_eq "SIG$sig: zorp ends by the signal" "$(( 128 + $(kill -l $sig) ))" "$status"
  exec 3<&-
  no_list "SIG$sig"
done
finish
