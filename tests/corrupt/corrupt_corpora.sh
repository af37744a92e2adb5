#!/bin/bash
# The damaged archives and images of other projects' test suites: every
# walk of them ends, in bounded time, and no image changes.
source "$ZQ_TESTS/lib.sh"
need_corpora zip arj lzh fat/dosfstools
source "$ZQ_TESTS/corrupt/corrupt_lib.sh"
cd "$SCRATCH" || exit 1
mkdir -p drive
img=$SCRATCH/c.img

# The damaged archives of the corpora, at -ll: every walk ends.
while read -r f; do
  rm -f drive/A.*
  case $f in *.zip|*.ZIP) e=ZIP ;; *.arj|*.ARJ) e=ARJ ;; *) e=LZH ;; esac
  cp "$f" "drive/A.$e"
  zorp_on "C=$SCRATCH/drive" -ll c:
  (( rc == 0 )) || fail "$(basename "$f"): exit code $rc"
done < <(find "$ZQ_CORPORA/zip" "$ZQ_CORPORA/arj" "$ZQ_CORPORA/lzh" -type f \
           \( -iname '*.zip' -o -iname '*.arj' -o -iname '*.lzh' \) | sort)
pass

# The dosfstools images with damaged chains, listed at -l and -4 and
# through find-first: every walk ends and nothing is written.
for x in "$ZQ_CORPORA"/fat/dosfstools/check-*.xxd; do
  b=$(basename "$x" .xxd)
  xxd -r "$x" "$img"
  before=$(stat -c '%s %Y' "$img")
  for mode in -31 -32 "-l -31" "-4 -31"; do
    # shellcheck disable=SC2086
    zorp_on "C=$img" $mode c:
    (( rc == 0 )) || fail "$b $mode: exit code $rc"
  done
  expect_eq "$b: image unchanged" "$before" "$(stat -c '%s %Y' "$img")"
  rm -f "$img"
done
finish
