#!/bin/bash
# Directory chains that loop on drives walked entry by entry (FAT-32 always,
# FAT-12/16 under -32), and a FAT-32 boot sector that claims far more
# sectors than its FAT can map. Every listing, duplicate-info run, quorl run
# and delete ends; each directory is listed once, and what was cut short is
# named as the FAT walk names it; a run that does not delete writes nothing.
source "$ZQ_TESTS/lib.sh"
source "$ZQ_TESTS/corrupt/corrupt_lib.sh"
cd "$SCRATCH" || exit 1

# The FAT-32 image: the root holds SUB and R01-R20 (SUB and R01-R15 fill its
# first cluster), SUB holds S01-S60 (its ".", ".." and S01-S14 fill its
# first cluster of four).
base=$SCRATCH/f32.img
mkdir -p src/SUB
for i in $(seq -w 1 60); do echo "$i" > "src/SUB/S$i.TXT"; done
for i in $(seq -w 1 20); do echo "$i" > "src/R$i.TXT"; done
touch -d '2021-03-04 05:06:00' src/SUB/* src/R*
mkfs.fat -F 32 -s 1 -i 12345678 -C "$base" 34000 >/dev/null
mmd -i "$base" ::SUB
mcopy -m -i "$base" src/R*.TXT ::
mcopy -m -i "$base" src/SUB/* ::SUB/
sub=$($EDIT "$base" cluster SUB)
sub2=$($EDIT "$base" link "$sub")
sub3=$($EDIT "$base" link "$sub2")
img=$SCRATCH/c.img

zorp_on "C=$base" c:
full=$(listed)
expect_eq "FAT-32 image: everything listed" 81 "$(printf '%s\n' "$full" | grep -c .)"
expect_eq "FAT-32 image: no message" "" "$err"
without() { printf '%s\n' "$full" | grep -v -E "$1"; }

cut_root='Bad cluster chain, directory cut short: "C:"'
cut_sub='Bad cluster chain, directory cut short: "C:\SUB"'
# name # edits of the image, ';' between them # names left out (regex) # standard error
cases=(
  "root's first cluster linked to itself#fat 2 2#^R(1[6-9]|20)\.TXT #$cut_root"
  "full subdirectory cluster linked to itself#fat $sub $sub#^S(1[5-9]|[2-6][0-9])\.TXT #$cut_sub"
  "subdirectory chain back to its start#fat $sub3 $sub#^S(4[7-9]|5[0-9]|60)\.TXT #$cut_sub"
  "subdirectory chain leaves the data area#fat $sub 0x7FFFFF#^S(1[5-9]|[2-6][0-9])\.TXT #$cut_sub"
  "bad-cluster mark inside a directory chain#fat $sub2 0x0FFFFFF7#^S(3[1-9]|[4-6][0-9])\.TXT #$cut_sub"
  "subdirectory entry at cluster 1#entry SUB cluster 1#^S[0-9]+\.TXT #$cut_sub"
  "directory that contains itself#entry SUB/S01.TXT attr 0x10;entry SUB/S01.TXT cluster $sub#^\$#Directory loops back, not walked: \"C:\\SUB\\S01.TXT\""
  "directory that contains the root#entry SUB/S02.TXT attr 0x10;entry SUB/S02.TXT cluster 2#^\$#Directory loops back, not walked: \"C:\\SUB\\S02.TXT\""
)
for row in "${cases[@]}"; do
  IFS='#' read -r name edits gone message <<<"$row"
  cp "$base" "$img"
  IFS=';' read -ra list <<<"$edits"
  # shellcheck disable=SC2086
  for e in "${list[@]}"; do $EDIT "$img" $e; done
  before=$(sha256sum <"$img")
  zorp_on "C=$img" c:
  expect_eq "$name: exit code" 0 "$rc"
  expect_eq "$name: listed once" "$(without "$gone")" "$(listed)"
  expect_eq "$name: message" "$message" "$(printf '%s' "$err" | tr -d '\r')"
  zorp_on "C=$img" -upp c:
  expect_eq "$name: duplicate-info run ends" 0 "$rc"
  DOSDRIVES="C=$img" run_capture timeout 30 "$QUORL" c:
  expect_eq "$name: quorl exit code" 0 "$rc"
  expect_contains "$name: quorl finds no name twice" "# of duplicated filenames: 0." "$out"
  [[ ! -e zorplist.tmp && ! -e pagefile.tmp ]] && pass || fail "$name: quorl left a temporary file"
  expect_eq "$name: image unchanged" "$before" "$(sha256sum <"$img")"
done

# A directory entry whose name field starts with a blank: a path through
# it named its parent again, so the walk by paths went round for ever. It
# stands as "_" (here "_.TXT"), a name of its own.
cp "$base" "$img"
$EDIT "$img" entry SUB/S01.TXT attr 0x10
$EDIT "$img" entry SUB/S01.TXT cluster 0
$EDIT "$img" entry SUB/S01.TXT name 2020202020202020545854
for mode in "" -upp; do
  # shellcheck disable=SC2086
  zorp_on "C=$img" $mode c:
  expect_eq "blank directory name $mode: exit code" 0 "$rc"
done
zorp_on "C=$img" c:
expect_eq "blank directory name: listed once" "$(printf '%s\n' "$full" | sed 's/^S01\.TXT C:\\SUB\\$/_.TXT C:\\SUB\\/')" "$(listed)"

# Cross-linked directories: in each of twelve nested directories D a second
# entry, X, points at the next D as well, so that a walk that goes into both
# goes through 2^12 paths (at twenty levels, for ever in practice). Each
# directory is walked once, and the other entry is named; the FAT walk of a
# FAT-12 image and its find-first walk agree.
dag() {  # IMG KILOBYTES MKFS-OPTIONS...: the nested directories on a new image
  local out=$1 size=$2 p="" q c i; shift 2
  mkfs.fat "$@" -s 1 -i 12345678 -C "$out" "$size" >/dev/null
  for i in $(seq 1 12); do p="$p/D"; mmd -i "$out" "::$p"; mcopy -m -i "$out" src/R01.TXT "::$p/X"; done
  p=""
  for i in $(seq 1 11); do
    p="$p/D"; q=${p#/}
    c=$($EDIT "$out" cluster "$q/D")
    $EDIT "$out" entry "$q/X" attr 0x10
    $EDIT "$out" entry "$q/X" cluster "$c"
  done
}
for row in "FAT-32|34000 -F 32|-30" "FAT-12|360|-31"; do
  IFS='|' read -r kind mkfs walk <<<"$row"
  # shellcheck disable=SC2086
  dag "$img" $mkfs
  before=$(sha256sum <"$img")
  zorp_on "C=$img" $walk c:
  expect_eq "$kind cross-linked directories: exit code" 0 "$rc"
  expect_eq "$kind cross-linked directories: 11 named" 11 "$(printf '%s' "$err" | grep -c '^Directory cross-linked, not walked: "C:\\D.*\\D"')"
  expect_eq "$kind cross-linked directories: every path once" "" "$(listed | sort | uniq -d)"
  expect_eq "$kind cross-linked directories: the twelfth level reached once" 1 "$(listed | grep -c '^X C:\\D\(\\X\)\{11\}\\$')"
  if [[ $kind == FAT-12 ]]; then
    by_fat=$(listed | sort); fat_err=$err
    zorp_on "C=$img" -32 c:
    expect_eq "FAT-12 cross-linked directories, walked entry by entry: as the FAT walk lists" "$by_fat" "$(listed | sort)"
    expect_eq "FAT-12 cross-linked directories, walked entry by entry: as the FAT walk says" \
      "$(printf '%s' "$fat_err" | tr -d '\r' | sort)" "$(printf '%s' "$err" | tr -d '\r' | sort)"
  fi
  zorp_on "C=$img" -w -32 c:
  expect_eq "$kind cross-linked directories, long names: 11 named" 11 "$(printf '%s' "$err" | grep -c '^Directory cross-linked, not walked: ')"
  zorp_on "C=$img" -upp c:
  expect_eq "$kind cross-linked directories: duplicate-info run ends" 0 "$rc"
  expect_eq "$kind cross-linked directories: image unchanged" "$before" "$(sha256sum <"$img")"
done

# A delete on a looping image ends, and takes only the file answered Y.
delete_on() {  # IMG FILE: zorp deletes FILE, answered Y, bounded in time
  printf 'Y' | DOSDRIVES="C=$1" timeout 30 "$ZORP" -c 'DEL *' "C:$2" >"$SCRATCH/del.out" 2>"$SCRATCH/del.err"
  rc=$?
}
cp "$base" "$img"; $EDIT "$img" fat 2 2
delete_on "$img" R01.TXT
expect_eq "delete in a looping root: exit code" 0 "$rc"
expect_contains "delete in a looping root: done" "-Ok" "$(cat "$SCRATCH/del.err")"
zorp_on "C=$img" c:
expect_eq "delete in a looping root: the rest stays" "$(without '^R(01|1[6-9]|20)\.TXT ')" "$(listed)"
cp "$base" "$img"; $EDIT "$img" fat "$sub" "$sub"
delete_on "$img" 'S*.TXT'
expect_eq "delete in a looping subdirectory: exit code" 0 "$rc"

# The same loops on a FAT-12 image walked entry by entry (-32) are cut where
# the FAT walk cuts them, with the same messages.
f12=$SCRATCH/f12.img
make_base_image "$f12"
for edits in "fat 2 2" "fat 30 2" "fat 30 30" "fat 2 0x800" "fat 2 0xFF7" "fat 2 1" \
             "entry SUB cluster 1" "entry SUB cluster 0x7F0" "entry SUB/DEEP cluster 2"; do
  cp "$f12" "$img"
  # shellcheck disable=SC2086
  $EDIT "$img" $edits
  zorp_on "C=$img" -31 c:
  by_fat=$(listed | sort); fat_err=$err
  zorp_on "C=$img" -32 c:
  expect_eq "FAT-12 $edits, walked entry by entry: exit code" 0 "$rc"
  expect_eq "FAT-12 $edits, walked entry by entry: as the FAT walk lists" "$by_fat" "$(listed | sort)"
  expect_eq "FAT-12 $edits, walked entry by entry: as the FAT walk says" "$fat_err" "$err"
done

# A FAT-32 boot sector whose 32-bit sector count (0x80000000) is far past
# what its FAT maps: listed as it is, and a delete takes no longer than a
# listing and leaves a file system that a check finds clean once the count
# is put back.
cp "$base" "$img"
total=$(python3 -c "import struct,sys; print(struct.unpack_from('<I', open(sys.argv[1],'rb').read(), 32)[0])" "$img")
$EDIT "$img" bpb 32 4 0x80000000
zorp_on "C=$img" c:
expect_eq "absurd FAT-32 sector count: listed" "$full" "$(listed)"
delete_on "$img" R05.TXT
expect_eq "absurd FAT-32 sector count: delete exit code" 0 "$rc"
expect_contains "absurd FAT-32 sector count: deleted" "-Ok" "$(cat "$SCRATCH/del.err")"
$EDIT "$img" bpb 32 4 "$total"
fsck.fat -n "$img" >"$SCRATCH/fsck.out" 2>&1 && pass || { fail "absurd FAT-32 sector count: fsck after the delete"; cat "$SCRATCH/fsck.out" >&2; }
mdir -b -i "$img" ::/ >"$SCRATCH/mdir.out" 2>&1
grep -q R05 "$SCRATCH/mdir.out" && fail "absurd FAT-32 sector count: R05.TXT still there" || pass
expect_eq "absurd FAT-32 sector count: the others stay" 20 "$(grep -c . "$SCRATCH/mdir.out")"
finish
