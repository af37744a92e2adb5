#!/usr/bin/env bash
# Copy-out of archive members (-l -o): archives made here by zip (stored,
# deflated), arj (-m0 to -m4) and lha (-lh0-, -lh5-, -lh6-, -lh7-), with
# directories inside, on a host drive and on a FAT image; each archive's
# tree must equal what unzip, arj and lhasa extract. The decoder tests'
# shrunk, reduced, imploded and old LZH members come out as unzip and
# lhasa give them; a stored archive inside an archive (-ll) goes below its
# own at-sign directory.
source "$(dirname "$0")/../lib.sh"
export TZ=UTC MTOOLS_SKIP_CHECK=1
C=$ZQ_CORPORA
cd "$SCRATCH"

mkdir -p src/docs/deep src/bin host
seq 1 30000 >src/docs/seq.txt
for i in $(seq 1 2000); do printf 'line %d of a text that repeats itself %d\n' "$i" $((i % 9)); done >src/docs/deep/text.txt
head -c 100000 /dev/urandom >src/bin/random.bin
head -c 150000 /dev/zero >src/bin/zeros.bin
printf 'x' >src/one.txt
: >src/empty.txt
find src -exec touch -d '2001-02-03 04:05:06' {} +
(cd src && zip -q -r -0 ../host/STORED.ZIP . && zip -q -r -9 ../host/DEFLATE.ZIP .)
for m in 0 1 2 3 4; do (cd src && arj a -r -m$m -y ../host/M$m.ARJ '*' >/dev/null); done
(cd src && lha azq ../host/LH0.LZH ./* && lha ao5q ../host/LH5.LZH ./* && lha ao6q ../host/LH6.LZH ./* &&
  lha ao7q ../host/LH7.LZH ./*) >/dev/null 2>&1

# extract ARCHIVE DIR: what the archiver itself extracts.
extract() {
  mkdir -p "$2"
  case $1 in
    *.ZIP) unzip -q -o -d "$2" "$1" ;;
    *.ARJ) arj x -y "$1" "$2/" >/dev/null ;;
    *.LZH) (cd "$2" && lhasa xq "$OLDPWD/$1") ;;
  esac
  find "$2" -type d -empty -delete
}
archives="STORED.ZIP DEFLATE.ZIP M0.ARJ M1.ARJ M2.ARJ M3.ARJ M4.ARJ LH0.LZH LH5.LZH LH6.LZH LH7.LZH"

run_capture env DOSDRIVES="C=host" "$ZORP" -pp -l -o out 'C:*.*'
expect_eq "host drive: exit code" 0 "$rc"
expect_eq "host drive: no messages" "" "$err"
for a in $archives; do
  extract "host/$a" "ref/$a"
  diff -r "ref/$a" "out/C/$a@" >/dev/null && pass || fail "host drive: $a differs from its archiver's extraction"
done
expect_eq "a member's DOS time" "2001-02-03 04:05:06" \
  "$(date -u -d @"$(stat -c %Y out/C/M1.ARJ@/docs/seq.txt)" '+%F %T')"

# The same archives on a FAT-16 image, read through the image's files.
mkfs.fat -C -F 16 -s 4 img.img 40000 >/dev/null
mmd -i img.img ::/ARC
for a in $archives; do mcopy -i img.img "host/$a" "::/ARC/$a"; done
run_capture env DOSDRIVES="A=img.img" "$ZORP" -pp -l -o iout 'A:*.*'
expect_eq "image drive: exit code" 0 "$rc"
for a in $archives; do
  diff -r "ref/$a" "iout/A/ARC/$a@" >/dev/null && pass || fail "image drive: $a differs"
done

# The older methods, from other projects' archives (8.3 names on the
# drive), where their corpora lie beside the clone.
if [[ -d "$C/zip/sharpcompress" && -d "$C/zip/commons-compress" && -d "$C/lzh/larc333" ]]; then
mkdir old
cp "$C/zip/commons-compress/SHRUNK.ZIP" old/SHRUNK.ZIP; cp "$C/zip/sharpcompress/Zip.shrink.zip" old/SHRINK.ZIP
cp "$C/zip/sharpcompress/Zip.reduce1.zip" old/REDUCE1.ZIP; cp "$C/zip/sharpcompress/Zip.implode.zip" old/IMPLODE.ZIP
cp "$C/lzh/lha_amiga_122/lh1.lzh" old/LH1.LZH; cp "$C/lzh/lha_amiga_122/lh4.lzh" old/LH4.LZH; cp "$C/lzh/generated/lzs/lzs.lzs" old/LZS.LZH
cp "$C/lzh/larc333/lz5.lzs" old/LZ5.LZH; cp "$C/lzh/larc333/initial.lzs" old/INITIAL.LZH; cp "$C/lzh/larc333/lz4.lzs" old/LZ4.LZH
run_capture env DOSDRIVES="C=old" "$ZORP" -pp -l -o oout 'C:*.*'
expect_eq "older methods: exit code" 0 "$rc"
expect_eq "older methods: no messages" "" "$err"
for a in SHRUNK.ZIP SHRINK.ZIP; do
  extract "old/$a" "oref/$a"
  diff -r "oref/$a" "oout/C/$a@" >/dev/null && pass || fail "$a differs from unzip"
done
# unzip does not reduce: the reduced and imploded members are the shrunk
# archive's files (each of its three has a size of its own).
for a in REDUCE1.ZIP IMPLODE.ZIP; do
  n=0
  while read -r f; do
    same=$(find oref/SHRINK.ZIP -type f -size "$(stat -c %s "$f")c" | head -1)
    [[ -n "$same" ]] && cmp -s "$f" "$same" && pass || fail "$a: $f differs from the shrunk copy"
    n=$((n + 1))
  done < <(find "oout/C/$a@" -type f)
  expect_eq "$a: three members out" 3 "$n"
done
for a in LH1.LZH LH4.LZH LZS.LZH LZ5.LZH INITIAL.LZH LZ4.LZH; do
  f=$(find "oout/C/$a@" -type f)
  [[ -n "$f" ]] && cmp -s "$f" <(lhasa pq "old/$a") && pass || fail "$a differs from lhasa pq"
done
else
  echo "older methods: skipped, no corpora at $C"
fi

# -ll: a stored archive inside an archive, and the inner archive itself.
mkdir -p nest/work nest/drive
(cd nest/work && printf 'deep one\n' >DEEP.TXT && zip -q -0 INNER.ZIP DEEP.TXT && printf 'top\n' >TOP.TXT &&
  zip -q -0 ../drive/OUTER.ZIP INNER.ZIP TOP.TXT)
run_capture env DOSDRIVES="C=nest/drive" "$ZORP" -pp -ll -o nout 'C:*.*'
expect_eq "nested: the files out" "nout/C/OUTER.ZIP@/INNER.ZIP
nout/C/OUTER.ZIP@/INNER.ZIP@/DEEP.TXT
nout/C/OUTER.ZIP@/TOP.TXT" "$(find nout -type f | sort)"
cmp -s nout/C/OUTER.ZIP@/INNER.ZIP@/DEEP.TXT nest/work/DEEP.TXT && pass || fail "nested: DEEP.TXT differs"
cmp -s nout/C/OUTER.ZIP@/INNER.ZIP nest/work/INNER.ZIP && pass || fail "nested: INNER.ZIP differs"
# -lb copies the archive itself beside its members' directory.
run_capture env DOSDRIVES="C=nest/drive" "$ZORP" -pp -lb -o bout 'C:*.*'
cmp -s bout/C/OUTER.ZIP nest/drive/OUTER.ZIP && [[ -f bout/C/OUTER.ZIP@/TOP.TXT ]] && pass ||
  fail "-lb: the archive and its members both come out"
finish
