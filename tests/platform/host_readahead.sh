#!/usr/bin/env bash
# Host drives read ahead: a tree of many directories walked breadth first
# with no helper thread (one core), with one helper and the walk reading
# queued directories itself (two cores) and with every core. Each walk
# presents every entry, "." and ".." included, with the sizes and dates that
# find reports for them, in the same order.
source "$ZQ_TESTS/lib.sh"
export TZ=UTC
PROBE="$ZQ_BIN/test-tools/zq_probe"

root=$SCRATCH/tree
mkdir -p "$root"
n=0
for a in A B C D E F; do
  for b in G H I J K; do
    for c in L M N; do
      d="$root/$a/$b/$c"
      mkdir -p "$d"
      for f in ONE.TXT TWO.DAT; do
        n=$((n + 1))
        head -c $((n * 7)) /dev/zero >"$d/$f"
        touch -d "@$((600000000 + n * 86462))" "$d/$f"
      done
    done
    printf 'x\n' >"$root/$a/$b/MID.BAT"
  done
done
# Directory dates last, deepest first, each its own.
find "$root" -depth -type d | while read -r d; do
  touch -d "@$((700000000 + ${#d} * 3600 + RANDOM * 2))" "$d"
done

# What find says: DOS path, size (0 for directories), date and time to the
# even second below, attributes (10h directory, 20h file); "." is the
# directory itself and ".." the one above, below the root only.
expected=$(cd "$root" && find . -mindepth 1 -printf '%y %h %f %s %TY-%Tm-%Td %TH:%TM:%TS\n' |
  awk '{ path = $2; sub(/^\./, "", path); gsub(/\//, "\\", path)
         split($6, t, ":"); sec = int(t[3]); sec -= sec % 2
         stamp = sprintf("%s %s:%s:%02d", $5, t[1], t[2], sec)
         if ($1 == "d") print "C:" path "\\" $3 " 0 " stamp " 10"
         else print "C:" path "\\" $3 " " $4 " " stamp " 20" }')
dirdate() { date -u -d "@$(stat -c %Y "$1")" '+%Y-%m-%d %H:%M:%S' | awk '{ split($2, t, ":"); s = t[3] - t[3] % 2; printf "%s %s:%s:%02d", $1, t[1], t[2], s }'; }
dots=$(cd "$root" && find . -mindepth 1 -type d | while read -r d; do
  p=${d#./}
  dos="C:\\${p//\//\\}"
  printf '%s\\. 0 %s 10\n' "$dos" "$(dirdate "$d")"
  printf '%s\\.. 0 %s 10\n' "$dos" "$(dirdate "$(dirname "$d")")"
done)

export DOSDRIVES="C=$root"
cores=$(nproc)
walks=("taskset -c 0" "taskset -c 0,1" "")
[ "$cores" -ge 2 ] || walks=("taskset -c 0" "")
first=
for pin in "${walks[@]}"; do
  run_capture $pin "$PROBE" dottree C:
  expect_eq "walk ${pin:-on every core} ends" 0 "$rc"
  got=$out
  expect_eq "walk ${pin:-on every core}: entries as find reports them" \
    "$(LC_ALL=C sort <<<"$expected")" "$(grep -v -e '\\\.\.\? ' -e '^$' <<<"$got" | LC_ALL=C sort)"
  expect_eq "walk ${pin:-on every core}: . and .. as stat reports them" \
    "$(LC_ALL=C sort <<<"$dots")" "$(grep '\\\.\.\? ' <<<"$got" | LC_ALL=C sort)"
  if [ -z "$first" ]; then first=$got; else expect_eq "walk ${pin:-on every core}: same order" "$first" "$got"; fi
done
finish
