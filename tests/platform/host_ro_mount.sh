#!/usr/bin/env bash
# Host drives across mounts: a directory of the tree bind-mounted read-only
# from the same file system (same device, another mount) presents its files
# read-only, whether the walk reads it itself (one core) or a helper reads
# it ahead with the stat its parent's listing took; the rest of the tree
# stays writable. Needs a mount namespace of its own (root): skipped else.
source "$ZQ_TESTS/lib.sh"
export TZ=UTC
PROBE="$ZQ_BIN/test-tools/zq_probe"

root=$SCRATCH/tree
mkdir -p "$root/RW" "$root/SRC" "$root/RW/RO"
for i in $(seq 1 12); do
  mkdir -p "$root/SRC/D$i/E"
  printf 'f\n' >"$root/SRC/D$i/F$i.TXT"
  printf 'w\n' >"$root/SRC/D$i/E/W.TXT"
done
printf 'top\n' >"$root/SRC/TOP.TXT"
unshare --mount --propagation private true 2>/dev/null || exit 77

export DOSDRIVES="C=$root"
cores=$(nproc)
walks=("taskset -c 0" "taskset -c 0,1" "")
[ "$cores" -ge 2 ] || walks=("taskset -c 0" "")
for pin in "${walks[@]}"; do
  run_capture unshare --mount --propagation private bash -c \
    'mount --bind "$1/SRC" "$1/RW/RO" && mount -o remount,bind,ro "$1/RW/RO" && shift && exec "$@"' \
    mount "$root" $pin "$PROBE" tree C:
  expect_eq "walk ${pin:-on every core} ends" 0 "$rc"
  walk=${pin:-on every core}
  # 21h: archive and read-only; 20h: archive only.
  expect_eq "$walk: files below the read-only mount read-only" 25 "$(grep -c '^C:\\RW\\RO\\.* 21$' <<<"$out")"
  expect_eq "$walk: none of them writable" 0 "$(grep -c '^C:\\RW\\RO\\.* 20$' <<<"$out")"
  expect_eq "$walk: the same files at their source writable" 25 "$(grep -c '^C:\\SRC\\.* 20$' <<<"$out")"
done
finish
