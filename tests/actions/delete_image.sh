#!/usr/bin/env bash
# The delete action on image drives made by mkfs.fat and mtools (FAT-12,
# FAT-16, FAT-32): matches answered Y are gone from mdir, fsck.fat -n finds
# the image clean, every other file reads back byte for byte; a read-only
# file and a directory are refused and stay. Damaged chains (a loop, a cross
# link, a cluster out of range) and images that cannot be written are
# refused with the image byte for byte as before.
source "$ZQ_TESTS/lib.sh"
source "$ZQ_TESTS/finder/finder_lib.sh"  # set_fat12, first_cluster
export TZ=UTC

src=$SCRATCH/src
mkdir -p "$src"
head -c 5000 /dev/urandom >"$src/big"
head -c 70000 /dev/urandom >"$src/huge"
printf 'small\n' >"$src/small"

# fill IMAGE: files to delete (*.DEL, one with a long name, one spread over
# clusters between others) beside files to keep, a read-only file and a
# directory that match too.
fill() {
  local img=$1
  mcopy -i "$img" "$src/big" ::/X1.DEL
  mcopy -i "$img" "$src/small" ::/KEEP1.TXT
  mcopy -i "$img" "$src/huge" "::/A long name to go.del"
  mcopy -i "$img" "$src/big" ::/KEEP2.TXT
  mcopy -i "$img" "$src/small" ::/RO.DEL
  mattrib -i "$img" +r ::/RO.DEL
  mmd -i "$img" ::/DIR.DEL ::/SUB
  mcopy -i "$img" "$src/huge" "::/SUB/Keep this long one.bin"
  mcopy -i "$img" "$src/big" ::/SUB/X2.DEL
  mcopy -i "$img" "$src/small" ::/SUB/KEEP3.TXT
  # Fragment X3.DEL: fill a gap left by a deleted file, then grow past it.
  mcopy -i "$img" "$src/small" ::/SUB/GAP.TMP
  mcopy -i "$img" "$src/small" ::/SUB/KEEP4.TXT
  mdel -i "$img" ::/SUB/GAP.TMP
  mcopy -i "$img" "$src/huge" ::/SUB/X3.DEL
}

# keeps_intact IMAGE: every kept file reads back as it was written.
keeps_intact() {
  local img=$1 f want
  for f in KEEP1.TXT:small KEEP2.TXT:big SUB/KEEP3.TXT:small SUB/KEEP4.TXT:small \
           "SUB/Keep this long one.bin:huge" RO.DEL:small; do
    mcopy -n -i "$img" "::/${f%%:*}" "$SCRATCH/back" 2>/dev/null
    if cmp -s "$SCRATCH/back" "$src/${f##*:}"; then pass; else fail "$img: ${f%%:*} changed"; fi
    rm -f "$SCRATCH/back"
  done
}

for kind in 12:1440 16:16384 32:66000; do
  bits=${kind%%:*}
  img=$SCRATCH/fat$bits.img
  mkfs.fat -C -F "$bits" "$img" "${kind##*:}" >/dev/null
  fill "$img"
  # Y to every prompt: X1, the long name, RO (refused), DIR.DEL (refused),
  # then X2 and X3 in \SUB.
  run_capture_keys() { printf "$1" | DOSDRIVES="A=$img" "$ZORP" "${@:2}" >"$SCRATCH/.out" 2>"$SCRATCH/.err"; rc=$?; }
  run_capture_keys 'yyyyyyyy' -c 'DEL *' 'A:*.DEL'
  err=$(cat "$SCRATCH/.err")
  expect_eq "fat$bits: exit code" 0 "$rc"
  expected=$'\tDelete it? Y -Ok\r\n\tDelete it? Y -Ok\r\n\tDelete it? Y -Error!\r\n\tDelete it? Y -Error!\r\n\tDelete it? Y -Ok\r\n\tDelete it? Y -Ok\r'
  expect_eq "fat$bits: prompts and results" "$expected" "$err"
  fsck.fat -n "$img" >"$SCRATCH/fsck" 2>&1
  expect_eq "fat$bits: fsck.fat -n finds it clean" 0 "$?"
  [[ $(grep -c . "$SCRATCH/fsck") -le 2 ]] && pass || { fail "fat$bits: fsck says more"; cat "$SCRATCH/fsck" >&2; }
  listing=$(mdir -/ -a -i "$img" ::)
  for gone in 'X1       DEL' 'LONGNA~1 DEL' 'A long name to go.del' 'X2       DEL' 'X3       DEL'; do
    [[ $listing != *"$gone"* ]] && pass || fail "fat$bits: $gone still listed"
  done
  for kept in 'RO       DEL' 'DIR      DEL' 'KEEP4    TXT' 'Keep this long one.bin'; do
    expect_contains "fat$bits: kept" "$kept" "$listing"
  done
  keeps_intact "$img"
done

# Byte for byte what mtools' own delete (mdel) makes of the same image:
# entry and long-name entries marked, chains freed in every copy, the
# FAT-32 free count kept, nothing else touched.
for kind in 12:1440 16:16384 32:66000; do
  bits=${kind%%:*}
  img=$SCRATCH/same$bits.img
  mkfs.fat -C -F "$bits" "$img" "${kind##*:}" >/dev/null
  fill "$img"
  cp "$img" "$SCRATCH/mdel$bits.img"
  mdel -i "$SCRATCH/mdel$bits.img" ::/X1.DEL "::/A long name to go.del" ::/SUB/X2.DEL ::/SUB/X3.DEL
  printf 'yynnyy' | DOSDRIVES="A=$img" "$ZORP" -c 'DEL *' 'A:*.DEL' >/dev/null 2>&1
  cmp -s "$img" "$SCRATCH/mdel$bits.img" && pass ||
    { fail "fat$bits: not what mdel makes"; cmp -l "$img" "$SCRATCH/mdel$bits.img" | head -5 >&2; }
done

# A file system 1 MiB into a larger image (mtools' @@offset): only bytes of
# that file system change, exactly as mdel changes them.
img=$SCRATCH/offset.img
mkfs.fat -C -F 16 "$SCRATCH/part.img" 16384 >/dev/null
fill "$SCRATCH/part.img"
head -c 1048576 /dev/urandom >"$img"
cat "$SCRATCH/part.img" >>"$img"
head -c 65536 /dev/urandom >>"$img"
cp "$img" "$SCRATCH/offset.mdel"
mdel -i "$SCRATCH/offset.mdel@@1048576" ::/X1.DEL ::/SUB/X2.DEL
printf 'ynnnyn' | DOSDRIVES="A=$img@@1048576" "$ZORP" -c 'DEL *' 'A:*.DEL' >/dev/null 2>&1
cmp -s "$img" "$SCRATCH/offset.mdel" && pass || fail "offset image: not what mdel makes"

# X, then y: only Y is echoed; an N answer keeps the file and ends the line.
img=$SCRATCH/answers.img
mkfs.fat -C -F 12 "$img" 1440 >/dev/null
fill "$img"
cp "$img" "$SCRATCH/answers.before"
printf 'nnnnnn' | DOSDRIVES="A=$img" "$ZORP" -cdel* 'A:*.DEL' >/dev/null 2>"$SCRATCH/.err"
expect_eq "all declined: prompts" "$(printf '\tDelete it? N\r\n%.0s' 1 2 3 4 5 6)" "$(cat "$SCRATCH/.err")"
cmp -s "$img" "$SCRATCH/answers.before" && pass || fail "declined deletes changed the image"
printf 'Xqy' | DOSDRIVES="A=$img" "$ZORP" -c 'DEL *' 'A:X1.DEL' >/dev/null 2>"$SCRATCH/.err"
expect_eq "X then y" $'\tDelete it? Y -Ok\r' "$(cat "$SCRATCH/.err")"
# Ctrl-Z and an arrow key answer N; the end of the keys too.
printf '\032\033[A' | DOSDRIVES="A=$img" "$ZORP" -c 'DEL *' 'A:*.DEL' >/dev/null 2>"$SCRATCH/.err"
expect_eq "ctrl-z, arrow, end of keys" "$(printf '\tDelete it? N\r\n%.0s' 1 2 3 4 5)" "$(cat "$SCRATCH/.err")"
# Ctrl-C at the prompt ends the run with 255, nothing deleted.
cp "$img" "$SCRATCH/answers.before"
printf '\003y' | DOSDRIVES="A=$img" "$ZORP" -c 'DEL *' 'A:*.DEL' >/dev/null 2>"$SCRATCH/.err"
expect_eq "ctrl-c at the prompt" 255 "$?"
expect_eq "ctrl-c at the prompt: output" $'\tDelete it? x' "$(cat "$SCRATCH/.err"; printf x)"
cmp -s "$img" "$SCRATCH/answers.before" && pass || fail "ctrl-c changed the image"

# Damaged chains: refused, the image unchanged, the next file still deleted.
damaged() {
  local name=$1 patch=$2
  img=$SCRATCH/$name.img
  mkfs.fat -C -F 12 "$img" 1440 >/dev/null
  mcopy -i "$img" "$src/big" ::/VICTIM.DEL   # 10 clusters
  mcopy -i "$img" "$src/big" ::/OTHER.TXT
  mcopy -i "$img" "$src/small" ::/SOUND.ZZZ
  local v o
  v=$(first_cluster "$img" /VICTIM.DEL); o=$(first_cluster "$img" /OTHER.TXT)
  eval "$patch"
  fsck.fat -n "$img" >/dev/null 2>&1 && fail "$name: the damage is not there"
  cp "$img" "$SCRATCH/$name.before"
  printf 'yy' | DOSDRIVES="A=$img" "$ZORP" -c 'DEL *' 'A:VICTIM.DEL' >/dev/null 2>"$SCRATCH/.err"
  expect_eq "$name: refused" $'\tDelete it? Y -Error!\r' "$(cat "$SCRATCH/.err")"
  cmp -s "$img" "$SCRATCH/$name.before" && pass || fail "$name: image changed"
}
damaged loop 'set_fat12 "$img" $((v + 4)) $((v + 1))'
damaged cross_link 'set_fat12 "$img" $((o + 2)) $((v + 5))'
damaged shared_start 'set_fat12 "$img" $((o + 9)) $v'
damaged out_of_range 'set_fat12 "$img" $((v + 3)) 4000'
damaged bad_cluster 'set_fat12 "$img" $((v + 3)) 4087'
damaged free_link 'set_fat12 "$img" $((v + 3)) 0'
damaged fat_copies_differ 'set_fat12 "$img" $((v + 9)) $((v + 30)) 512 4608 1; set_fat12 "$img" $((v + 30)) 4095 512 4608 1'
# The sound file of the last image still goes: refusals leave no state behind.
printf 'y' | DOSDRIVES="A=$img" "$ZORP" -c 'DEL *' 'A:SOUND.ZZZ' >/dev/null 2>"$SCRATCH/.err"
expect_eq "sound file after refusals" $'\tDelete it? Y -Ok\r' "$(cat "$SCRATCH/.err")"

# An image that cannot be written refuses the delete.
img=$SCRATCH/locked.img
mkfs.fat -C -F 12 "$img" 1440 >/dev/null
mcopy -i "$img" "$src/small" ::/X1.DEL
chmod 444 "$img"
cp "$img" "$SCRATCH/locked.before"
as_other() {
  if [[ $(id -u) -ne 0 ]]; then "$@"; return; fi
  chmod 755 "$SCRATCH"
  setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"
}
printf 'y' | DOSDRIVES="A=$img" as_other "$ZORP" -c 'DEL *' 'A:X1.DEL' >/dev/null 2>"$SCRATCH/.err"
expect_eq "read-only image: refused" $'\tDelete it? Y -Error!\r' "$(cat "$SCRATCH/.err")"
cmp -s "$img" "$SCRATCH/locked.before" && pass || fail "read-only image changed"

finish
