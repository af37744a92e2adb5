#!/usr/bin/env bash
# Sizes past 4 GiB: a sparse 5 GiB host file lists its true size, with and
# without -w, passes a size filter by it, and the summary's byte totals are
# exact (they once wrapped at 32 bits).
source "$ZQ_TESTS/lib.sh"

C=$SCRATCH/C
mkdir -p "$C"
truncate -s 5G "$C/HUGE.BIN" || { echo "no sparse files here" >&2; exit 77; }
printf 'hi\n' >"$C/SMALL.TXT"
touch -d '1994-07-08 09:10:00' "$C/HUGE.BIN" "$C/SMALL.TXT"

for w in "" -w; do
  run_capture env DOSDRIVES="C=$C" "$ZORP" $w 'C:*'
  text=$(printf '%s' "$out" | tr -d '\r')
  expect_contains "list $w: the true size" "HUGE.BIN  5368709120  7-08-94  9:10 C:\\" "$text"
  expect_contains "list $w: the scanned total" "Scanned 2 files (5,368,709,123 bytes)" "$text"
  expect_contains "list $w: the matched total" "2 filenames matched. (5,368,709,123 bytes)." "$text"
done
run_capture env DOSDRIVES="C=$C" "$ZORP" -s5000000000 -pp 'C:*'
expect_eq "-s by the whole size" "C:\\HUGE.BIN" "$(printf '%s' "$out" | tr -d '\r')"
run_capture env DOSDRIVES="C=$C" "$ZORP" -s0:4294967295 -pp 'C:*'
expect_eq "-s up to 4 GiB leaves it out" "C:\\SMALL.TXT" "$(printf '%s' "$out" | tr -d '\r')"
finish
