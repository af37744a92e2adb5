#!/usr/bin/env bash
# The dosfstools test images (bad names, chains that loop, run too long or
# into free clusters, shared clusters, bad dot entries, labels): listing
# every directory and reading every file ends without a crash or a hang,
# lists what mdir lists where mdir can, and leaves every image as it was.
source "$ZQ_TESTS/lib.sh"
need_corpora fat/dosfstools
source "$ZQ_TESTS/platform/fat_lib.sh"
source "$ZQ_TESTS/platform/damaged_lib.sh"
export TZ=UTC

for x in "$ZQ_CORPORA"/fat/dosfstools/*.xxd; do
  b=$(basename "$x" .xxd)
  img=$SCRATCH/$b.img
  xxd -r "$x" "$img"
  survive "$b" "A=$img"
  expect_eq "$b: remote test" "err 0 dx 0000" "$(DOSDRIVES=A=$img "$PROBE" remote A)"
  case $b in
    check-encryption_*) ;;  # long-named directories: mdir shows other paths
    *) expect_eq "$b: tree as mdir lists it" "$(mdir_tree "$img")" "$(DOSDRIVES=A=$img probe_tree A)" ;;
  esac
  rm -f "$img"
done

# The circular chain: a 4-cluster file whose chain loops still reads as
# its size says, no more.
img=$SCRATCH/circular.img
xxd -r "$ZQ_CORPORA/fat/dosfstools/check-circular_chain.xxd" "$img"
got=$(DOSDRIVES=A=$img "$PROBE" cat 'A:\TEST4CLS.TXT' 2>/dev/null | wc -c)
expect_eq "circular chain: bytes read" 12288 "$got"
rm -f "$img"

finish
