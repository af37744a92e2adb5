# quorl on more than 65,536 files (a prepared duplicate-info file through a
# stand-in zorp), so that the second range mark is crossed: the report and
# counts worked out by tree.py, and the same report when 16 KB of
# conventional memory (four frames) makes the pager swap, over XMS, with
# -d, and with no XMS driver; no temporary file is left behind. Then 200,000
# files, past 999 pages, with too little XMS for their slots.
source "$ZQ_TESTS/quorl/quorl_lib.sh"

list="$SCRATCH/many.list"
python3 "$TREE_PY" many "$list" 66000
expected=$(python3 "$TREE_PY" expect-list "$list" -i)$'\n'

export ZQ_LIST="$list"
run_capture "$SQUORL" -i
expect_eq "plenty of memory: exit code" 0 "$rc"
expect_eq "plenty of memory: report" "$expected" "$out"
run_capture "$SQUORL" -qv
expect_contains "all files read" "Examined 66000 files in 132 directories. (0 files ignored)" "$out"

# The swapping runs side by side, each in a directory of its own.
variants=("DOSMEM=16" "DOSMEM=16 -d" "DOSMEM=16 XMSMEM=0")
for k in "${!variants[@]}"; do
  mkdir -p "$SCRATCH/v$k"
  set -- ${variants[$k]}
  envs=() opts=()
  for w in "$@"; do [[ $w == *=* ]] && envs+=("$w") || opts+=("$w"); done
  (cd "$SCRATCH/v$k" && env "${envs[@]}" "$SQUORL" -iv "${opts[@]}" >out 2>err; echo $? >rc) &
done
wait
for k in "${!variants[@]}"; do
  name=${variants[$k]}
  expect_eq "$name: exit code" 0 "$(cat "$SCRATCH/v$k/rc")"
  expect_eq "$name: report" "$expected" "$(grep -v -e '^Examined' -e '^# of page swaps' -e '^High pfloc' -e '^spawning' "$SCRATCH/v$k/out")"$'\n'
  swaps=$(sed -n 's/^# of page swaps: \([0-9]*\) .*/\1/p' "$SCRATCH/v$k/out")
  [[ ${swaps:-0} -gt 0 ]] && pass || fail "$name: the pager did not swap"
  left=$(ls "$SCRATCH/v$k" | grep -c '\.tmp$')
  expect_eq "$name: no temporary file left" 0 "$left"
done

# Without -v the index is built in one piece where the swap store can hold
# every page that build could take. 3 MB of XMS holds the pages of the index
# built as the records are read, not those of the one-piece build: the run
# takes the former and ends as the same run with -v does.
for v in "" v; do
  DOSMEM=16 XMSMEM=3072 run_capture "$SQUORL" -i$v
  expect_eq "3 MB of XMS, -i$v: exit code" 0 "$rc"
  expect_eq "3 MB of XMS, -i$v: report" "$expected" "$(grep -v -e '^Examined' -e '^# of page swaps' -e '^High pfloc' -e '^spawning' <<<"$out")"$'\n'
done
no_temp_files "3 MB of XMS"

# Past 999 pages with an XMS block too small for them all (4 MB): the slots
# beyond the block go to the swap file, the report is the same, and the
# swap file is gone at the end.
more="$SCRATCH/more.list"
python3 "$TREE_PY" many "$more" 200000
expected=$(python3 "$TREE_PY" expect-list "$more" -i)$'\n'
ZQ_LIST="$more" XMSMEM=4096 run_capture "$SQUORL" -iv
expect_eq "XMS used up: exit code" 0 "$rc"
expect_eq "XMS used up: report" "$expected" "$(grep -v -e '^Examined' -e '^# of page swaps' -e '^High pfloc' -e '^spawning' <<<"$out")"$'\n'
pfloc=$(sed -n 's/^High pfloc: \([0-9]*\) .*/\1/p' <<<"$out")
[[ ${pfloc:-0} -gt 1024 ]] && pass || fail "XMS used up: only $pfloc slots"
no_temp_files "XMS used up"

# The same without -v: past the files quorl keeps in its own memory while
# zorp writes, the index is built from the file once zorp has ended.
ZQ_LIST="$more" run_capture "$SQUORL" -i
expect_eq "200,000 files, taken after the scan: exit code" 0 "$rc"
expect_eq "200,000 files, taken after the scan: report" "$expected" "$out"

finish
