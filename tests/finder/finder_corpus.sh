# The dosfstools test images: every repaired image is listed by zorp as
# mdir lists it; every damaged one is walked to its end without a crash or
# a hang and is left as it was; bad "." entries make an invalid directory.
source "$ZQ_TESTS/lib.sh"
need_corpora fat/dosfstools
source "$ZQ_TESTS/finder/finder_lib.sh"

dir=$ZQ_CORPORA/fat/dosfstools
for dump in "$dir"/check-*.xxd; do
  name=$(basename "$dump" .xxd)
  img=$SCRATCH/$name.img
  xxd -r "$dump" "$img"
  if want=$(mdir_listing "$img" C 2>/dev/null) && [[ -n $want ]]; then :; else want=""; fi
  DOSDRIVES="C=$img" run_capture timeout 30 "$ZORP" "c:*"
  expect_eq "$name (repaired): exit code" 0 "$rc"
  expect_eq "$name (repaired): as mdir lists it" "$want" "$(printf '%s' "$out" | zorp_norm)"
  rm -f "$img"
done

for dump in "$dir"/check-*.fsck; do
  name=$(basename "$dump" .fsck)
  img=$SCRATCH/$name.img
  xxd -r "$dump" "$img"
  # Some images are large and sparse: a write would show in the time stamp
  # set here; the small ones are compared byte for byte as well.
  touch -d '2001-02-03 04:05:06' "$img"
  sum=$(stat -c '%s %Y' "$img")
  small=$(($(stat -c %s "$img") < 20000000))
  ((small)) && sum="$sum $(md5sum <"$img")"
  DOSDRIVES="C=$img" run_capture timeout 30 "$ZORP" -l "c:*" "c:*"
  expect_eq "$name (damaged): exit code" 0 "$rc"
  expect_eq "$name (damaged): both searches ended" 2 "$(printf '%s' "$out" | grep -c '^Scanned ')"
  now=$(stat -c '%s %Y' "$img")
  ((small)) && now="$now $(md5sum <"$img")"
  expect_eq "$name (damaged): image unchanged" "$sum" "$now"
  if [[ $name == check-dot_entries ]]; then
    expect_contains "$name: invalid directory" 'INVALID directory: "C:\DIR"' "$err"
  fi
  rm -f "$img"
done
finish
