#!/usr/bin/env bash
# Copy-out from image drives: FAT-12, FAT-16 and FAT-32 images made by
# mkfs.fat and filled by mtools (files of 0, 1, 511 to 513 bytes, several
# clusters, a fragmented chain, hidden and system files, subdirectories),
# walked by cluster and by find-first; every file copied out must equal what
# mtype gives, carry its DOS time, and the tree must hold nothing else. A
# host drive's files come out equal to themselves.
source "$(dirname "$0")/../lib.sh"
export TZ=UTC MTOOLS_SKIP_CHECK=1
cd "$SCRATCH"

mkdir -p src/SUB/DEEP
: >src/EMPTY.DAT
printf 'x' >src/ONE.TXT
for n in 511 512 513; do head -c $n /dev/urandom >src/B$n.BIN; done
head -c 300000 /dev/urandom >src/SUB/BIG.BIN
seq 1 20000 >src/SUB/DEEP/SEQ.TXT
printf 'hidden\r\n' >src/HIDDEN.TXT
find src -exec touch -d '1994-07-15 13:37:42' {} +

# make_image FILE BLOCKS MKFS-ARGS...: an image with the tree, a fragmented file
# (written after a gap was freed) and a hidden and a system file.
make_image() {
  local img=$1 blocks=$2; shift 2
  mkfs.fat -C "$@" "$img" "$blocks" >/dev/null
  mcopy -s -m -i "$img" src/* ::/
  head -c 7000 /dev/urandom >gap.bin && mcopy -i "$img" gap.bin ::/GAP.BIN
  printf 'after the gap\n' >tail.txt && mcopy -i "$img" tail.txt ::/TAIL.TXT
  mdel -i "$img" ::/GAP.BIN
  head -c 20000 /dev/urandom >frag.bin && mcopy -i "$img" frag.bin ::/SUB/FRAG.BIN
  mattrib -i "$img" +h ::/HIDDEN.TXT
  printf 'sys' >sys.bin && mcopy -i "$img" sys.bin ::/SYS.BIN && mattrib -i "$img" +s ::/SYS.BIN
}
make_image f12.img 1440 -F 12
make_image f16.img 20000 -F 16 -s 1
make_image f32.img 70000 -F 32 -s 1

# check IMAGE MODE: copies out with zorp (MODE: -31 the FAT walk, -32
# find-first) and compares every file mtools lists.
check() {
  local img=$1 mode=$2 dir="out-$1$2"
  run_capture env DOSDRIVES="A=$img" "$ZORP" -pp "$mode" -o "$dir" 'A:*.*'
  expect_eq "$img $mode: exit code" 0 "$rc"
  expect_eq "$img $mode: no messages" "" "$err"
  local files; files=$(mdir -/ -b -a -i "$img" :: | grep -v '/$' | sed 's|^::/||' | sort)
  expect_eq "$img $mode: the files copied are those on the image" "$files" \
    "$(cd "$dir/A" && find . -type f | sed 's|^\./||' | sort)"
  while read -r f; do
    cmp -s "$dir/A/$f" <(mtype -i "$img" "::/$f") && pass || fail "$img $mode: $f differs from mtype"
  done <<<"$files"
  expect_eq "$img $mode: the DOS time" "1994-07-15 13:37:42" \
    "$(date -u -d @"$(stat -c %Y "$dir/A/SUB/DEEP/SEQ.TXT")" '+%F %T')"
}
for img in f12.img f16.img f32.img; do
  check "$img" -31
  check "$img" -32
done

# A host drive: every file out equal to itself.
run_capture env DOSDRIVES="C=src" "$ZORP" -pp -o host 'C:*.*'
expect_eq "host drive: exit code" 0 "$rc"
diff -r src host/C >/dev/null && pass || fail "host drive: the copies differ from the files"

# A CD image: its files out as the tree they were made from.
genisoimage -quiet -o cd.iso src
run_capture env DOSDRIVES="E=cd.iso" "$ZORP" -pp -o cdout 'E:*.*'
expect_eq "CD image: exit code" 0 "$rc"
diff -r src cdout/E >/dev/null && pass || fail "CD image: the copies differ from the files"

# Images inside a drive (-i), plain and zipped (-ilb): below the image's
# at-sign directory, as zorp shows them.
mkdir -p imgs && cp f12.img imgs/DISK.IMG && zip -q -9 imgs/ZIPPED.ZIP f12.img
run_capture env DOSDRIVES="C=imgs" "$ZORP" -pp -ilb -o iout 'C:SEQ.TXT'
expect_eq "images inside: exit code" 0 "$rc"
expect_eq "images inside: where the copies land" "iout/C/DISK.IMG@/SUB/DEEP/SEQ.TXT
iout/C/ZIPPED.ZIP@f12.img@/SUB/DEEP/SEQ.TXT" "$(find iout -type f | sort)"
for f in iout/C/DISK.IMG@/SUB/DEEP/SEQ.TXT iout/C/ZIPPED.ZIP@f12.img@/SUB/DEEP/SEQ.TXT; do
  cmp -s "$f" src/SUB/DEEP/SEQ.TXT && pass || fail "images inside: $f differs"
done

# A name's code page bytes reach the host as the locale spells them: in
# UTF-8 under a UTF-8 locale, as the bytes themselves under C. The copy
# takes the host's long name (Müller.txt), not the DOS name MÜLLER.TXT.
mkdir -p cp/src && printf 'x' >"cp/src/Müller.txt"
(cd cp && LC_ALL=C.UTF-8 DOSDRIVES=C=src "$ZORP" -pp -o utf8 'C:*' >/dev/null && DOSDRIVES=C=src "$ZORP" -pp -o bytes 'C:*' >/dev/null)
[[ -f cp/utf8/C/Müller.txt ]] && pass || fail "a code page name in UTF-8: $(ls cp/utf8/C)"
[[ -f $'cp/bytes/C/M\x81ller.txt' ]] && pass || fail "a code page name as its bytes"
finish
