#!/usr/bin/env bash
# Host drives changed while a walk runs: a command run in the middle of a
# walk (as zorp's -c does on a match) creates, removes, grows and renames
# things in directories the walk has not reached yet, which may already
# have been read ahead. The rest of the walk must show the tree as it is
# after the command, exactly as a fresh walk does.
source "$ZQ_TESTS/lib.sh"
source "$ZQ_TESTS/platform/fat_lib.sh"
export TZ=UTC

root=$SCRATCH/tree
for d in $(seq -w 0 59); do
  for s in 0 1 2; do
    mkdir -p "$root/L1D$d/S$s"
    for f in 0 1 2; do printf '%s\n' "$d$s$f" >"$root/L1D$d/S$s/F$f.TXT"; done
  done
done
export DOSDRIVES="C=$root"

run_capture "$PROBE" tree C:
expect_eq "walk without changes" "$(( 60 + 60 * 3 + 60 * 9 ))" "$(grep -c . <<<"$out")"

change="printf 'new\\n' >'$root/L1D59/S1/NEW.TXT'; rm '$root/L1D58/S0/F1.TXT'"
change+="; printf 'longer contents\\n' >'$root/L1D57/S2/F0.TXT'; mv '$root/L1D56/S2' '$root/L1D56/T2'"
change+="; touch -d '1999-09-09 09:09:08' '$root/L1D55/S0/F2.TXT'"
run_capture "$PROBE" tree C: 2 "$change"
changed=$out
run_capture "$PROBE" tree C:
# The root was listed before the command ran, so its own lines (dates of the
# directories the command changed) may differ; every line below it must not.
below_root() { grep -E '^C:\\[^\\ ]+\\' <<<"$1"; }
expect_eq "walk after a command matches a fresh walk" "$(below_root "$out")" "$(below_root "$changed")"
expect_contains "new file seen" 'L1D59\S1\NEW.TXT 4 ' "$changed"
expect_contains "grown file seen" 'L1D57\S2\F0.TXT 16 ' "$changed"
expect_contains "renamed directory walked" 'L1D56\T2\F0.TXT' "$changed"
expect_contains "new date seen" 'L1D55\S0\F2.TXT 5 1999-09-09 09:09:08' "$changed"
if grep -qF 'L1D58\S0\F1.TXT' <<<"$changed"; then fail "removed file still listed"; else pass; fi

finish
