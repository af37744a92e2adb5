#!/usr/bin/env bash
# Damaged and odd images: the dosfstools test images (bad names, chains that
# loop, run too long or into free clusters, shared clusters, bad dot
# entries, labels), truncated images and images with garbage in their FAT
# or root directory. Listing every directory and reading every file must
# end without a crash or a hang, list what mdir lists where mdir can, and
# leave every image exactly as it was.
source "$ZQ_TESTS/lib.sh"
source "$ZQ_TESTS/platform/fat_lib.sh"
export TZ=UTC

# fingerprint IMAGE: the modification time catches any write to a large
# sparse image; small images are hashed as well.
fingerprint() {
  local size; size=$(stat -c %s "$1")
  stat -c '%s %y' "$1"
  if (( size <= 50000000 )); then sha256sum <"$1"; fi
}

# survive NAME DOSDRIVES: the whole tree and every file read, in bounded time.
survive() {
  local name=$1 table=$2 img=${2#A=}
  img=${img%%#*}; img=${img%%@@*}
  local before; before=$(fingerprint "$img")
  DOSDRIVES=$table timeout 60 "$PROBE" tree A >"$SCRATCH/tree" 2>"$SCRATCH/tree.err"
  local rc=$?
  if (( rc == 0 )); then pass; else fail "$name: tree ended with $rc"; fi
  local path bad=0
  while read -r path _; do
    DOSDRIVES=$table timeout 60 "$PROBE" cat "$path" >/dev/null 2>"$SCRATCH/cat.err"
    rc=$?
    (( rc >= 124 )) && bad=$rc
    grep -q 'Sanitizer\|runtime error' "$SCRATCH/cat.err" && bad=1
  done < <(awk '$5 !~ /1.$/' "$SCRATCH/tree")
  if (( bad == 0 )); then pass; else fail "$name: a file read ended with $bad"; fi
  expect_eq "$name: image unchanged" "$before" "$(fingerprint "$img")"
}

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

# Truncated images: everything past the cut is unreadable.
full=$SCRATCH/full.img
mkfs.fat -C "$full" 1440 >/dev/null
mmd -i "$full" ::A ::A/B
head -c 300000 /dev/zero | tr '\0' 'z' >"$SCRATCH/z"
mcopy -i "$full" "$SCRATCH/z" ::A/B/Z.BIN
mcopy -i "$full" "$SCRATCH/z" ::TOP.BIN
for size in 0 100 512 1024 5000 10000 16896 20000 100000 400000; do
  head -c "$size" "$full" >"$SCRATCH/cut.img"
  survive "cut at $size" "A=$SCRATCH/cut.img"
done
# Cut in the middle of TOP.BIN: the read fails instead of returning short.
head -c 200000 "$full" >"$SCRATCH/cut.img"
DOSDRIVES=A=$SCRATCH/cut.img "$PROBE" cat 'A:\TOP.BIN' >/dev/null 2>"$SCRATCH/cut.err"
expect_contains "cut file: read fault" "read 30" "$(cat "$SCRATCH/cut.err")"

# Garbage (bytes of an archive) over the FATs, then over the root.
garbage=$(ls "$ZQ_CORPORA"/zip/*/*.zip | head -1)
cp "$full" "$SCRATCH/g1.img"
dd if="$garbage" of="$SCRATCH/g1.img" bs=512 seek=1 count=18 conv=notrunc 2>/dev/null
survive "garbage FAT" "A=$SCRATCH/g1.img"
cp "$full" "$SCRATCH/g2.img"
dd if="$garbage" of="$SCRATCH/g2.img" bs=512 seek=19 count=14 conv=notrunc 2>/dev/null
survive "garbage root" "A=$SCRATCH/g2.img"
cp "$full" "$SCRATCH/g3.img"
dd if=/dev/zero bs=1 count=1 2>/dev/null | tr '\0' '\377' |
  dd of="$SCRATCH/g3.img" bs=1 seek=13 conv=notrunc 2>/dev/null   # 255 sectors per cluster
expect_eq "odd cluster size: not ready" "err 21 dx 0000" "$(DOSDRIVES=A=$SCRATCH/g3.img "$PROBE" remote A)"

finish
