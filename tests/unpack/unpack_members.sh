#!/usr/bin/env bash
# The decompressors on real members: archives made here by zip, 7-Zip
# (Deflate64), arj (-m0 to -m4) and lha (-lh0-, -lh5-, -lh6-, -lh7-), and the shrunk, reduced,
# imploded and old LZH members of other projects' archives (read from the
# corpora beside the clone; their origins in its INDEX.tsv), each decoded by
# unpack_tool and compared byte for byte with the
# original or with what unzip, arj and lhasa give. Then the bad streams: cut
# short, declared shorter than they expand, a wrong CRC, damaged bytes; each
# must end with its message, in time, and never write past the declared size.
source "$(dirname "$0")/../lib.sh"
TOOL="$ZQ_BIN/unpack_tool"
MEMBERS="$ZQ_TESTS/unpack/members.py"
# Other projects' archives are read beside the clone, under the names the
# cases give them.
need_corpora zip/sharpcompress zip/commons-compress lzh/lha_amiga_122 lzh/larc333 lzh/generated/lzs lzh/regression
DATA="$SCRATCH/data"
mkdir -p "$DATA"
while read -r from to; do cp "$ZQ_CORPORA/$from" "$DATA/$to"; done <<'LIST'
zip/sharpcompress/Zip.implode.zip Zip.implode.zip
zip/sharpcompress/Zip.reduce1.zip Zip.reduce1.zip
zip/sharpcompress/Zip.shrink.zip Zip.shrink.zip
zip/commons-compress/SHRUNK.ZIP SHRUNK.ZIP
lzh/lha_amiga_122/lh1.lzh amiga_lh1.lzh
lzh/lha_amiga_122/lh4.lzh amiga_lh4.lzh
lzh/larc333/initial.lzs larc_initial.lzs
lzh/larc333/lz4.lzs larc_lz4.lzs
lzh/larc333/lz5.lzs larc_lz5.lzs
lzh/generated/lzs/lzs.lzs lzs.lzs
lzh/regression/truncated.lzh truncated.lzh
LIST
cd "$SCRATCH"

mkdir src
seq 1 40000 >src/seq.txt
head -c 90000 /dev/urandom >src/random.bin
head -c 200000 /dev/zero >src/zeros.bin
: >src/empty.txt
printf 'x' >src/one.txt
for i in $(seq 1 3000); do printf 'line %d of a text that repeats itself with small changes %d\n' "$i" $((i % 7)); done >src/text.txt
head -c 40000 /dev/urandom >rep.part && cat rep.part rep.part rep.part >src/repeat.bin && rm rep.part
(cd src && zip -q -0 ../stored.zip ./* && zip -q -9 ../deflated.zip ./*)
# Deflate64: 7-Zip writes it (distances beyond 32 KB in repeat.bin, the
# 16-bit lengths of its long runs in zeros.bin).
(cd src && 7z a -tzip -mm=Deflate64 -mx=9 ../deflate64.zip ./* >/dev/null)
for m in 0 1 2 3 4; do (cd src && arj a -m$m -y ../m$m.arj ./* >/dev/null); done
(cd src && lha azq ../lh0.lzh ./* && lha ao5q ../lh5.lzh ./* && lha ao6q ../lh6.lzh ./* && lha ao7q ../lh7.lzh ./*) >/dev/null 2>&1

# decode_all ARCHIVE KIND: every member decoded into out/NAME; prints
# NAME|METHOD|STATUS lines.
decode_all() {
  rm -rf out && mkdir out
  python3 "$MEMBERS" "$1" "$2" | while IFS='|' read -r method size crc offset length name; do
    status=$(timeout 20 "$TOOL" "$method" "$size" "$crc" "$1" "$offset" "$length" "out/${name##*/}")
    printf '%s|%s|%s\n' "${name##*/}" "$method" "$status"
  done
}

# Archives made here: every member done and equal to its source file.
methods_seen=""
for a in stored.zip:zip deflated.zip:zip deflate64.zip:zip m0.arj:arj m1.arj:arj m2.arj:arj m3.arj:arj m4.arj:arj \
         lh0.lzh:lzh lh5.lzh:lzh lh6.lzh:lzh lh7.lzh:lzh; do
  file=${a%:*} kind=${a#*:}
  lines=$(decode_all "$file" "$kind")
  expect_eq "$file: seven members" 7 "$(printf '%s\n' "$lines" | grep -c .)"
  while IFS='|' read -r name method status; do
    expect_eq "$file $name ($method)" "done" "$status"
    cmp -s "out/$name" "src/$name" && pass || fail "$file $name: bytes differ"
    methods_seen+=" $method"
  done <<<"$lines"
done
for m in zip:0:0 zip:8:2 zip:9:0 arj:0 arj:1 arj:2 arj:3 arj:4 lzh:-lh0- lzh:-lh5- lzh:-lh6- lzh:-lh7-; do
  expect_contains "a member packed with $m" " $m" "$methods_seen"
done

# Other projects' members: done, and equal to what unzip or lhasa give.
# unzip does not reduce, and names the imploded text file in its own way:
# the reduced and imploded members are compared with the same files from
# the shrunk archive (each of the three has its own size).
for a in SHRUNK.ZIP Zip.shrink.zip; do
  while IFS='|' read -r name method status; do
    expect_eq "$a $name ($method)" "done" "$status"
    full=$(unzip -Z1 "$DATA/$a" | grep -F "$name" | head -1)
    cmp -s "out/$name" <(unzip -p "$DATA/$a" "$full") && pass || fail "$a $name: differs from unzip -p"
  done < <(decode_all "$DATA/$a" zip)
done
mkdir ref && unzip -q -d ref "$DATA/Zip.shrink.zip"
for a in Zip.reduce1.zip Zip.implode.zip; do
  while IFS='|' read -r name method status; do
    expect_eq "$a $name ($method)" "done" "$status"
    size=$(stat -c %s "out/$name")
    same=$(find ref -type f -size "${size}c" | head -1)
    [[ -n "$same" ]] && cmp -s "out/$name" "$same" && pass || fail "$a $name: differs from the shrunk copy"
  done < <(decode_all "$DATA/$a" zip)
done
expect_contains "the implode archive has both window sizes" "zip:6:0" "$(python3 "$MEMBERS" "$DATA/Zip.implode.zip" zip)"
expect_contains "the implode archive has three trees" "zip:6:6" "$(python3 "$MEMBERS" "$DATA/Zip.implode.zip" zip)"
for a in amiga_lh1.lzh:-lh1- amiga_lh4.lzh:-lh4- lzs.lzs:-lzs- larc_lz5.lzs:-lz5- larc_initial.lzs:-lz5- larc_lz4.lzs:-lz4-; do
  file=${a%%:*}
  lines=$(decode_all "$DATA/$file" lzh)
  expect_contains "$file holds ${a#*:}" "lzh:${a#*:}" "$lines"
  expect_eq "$file: one member" 1 "$(printf '%s\n' "$lines" | grep -c .)"
  while IFS='|' read -r name method status; do
    expect_eq "$file $name ($method)" "done" "$status"
    cmp -s "out/$name" <(lhasa pq "$DATA/$file") && pass || fail "$file $name: differs from lhasa pq"
  done <<<"$lines"
done
expect_eq "an -lh5- archive cut short" "truncated.lzh|lzh:-lh5-|compressed data cut short" \
  "$(decode_all "$DATA/truncated.lzh" lzh | sed 's/^[^|]*|/truncated.lzh|/')"

# Bad streams made from good members: one line of the member list each.
# bad STATUS-PATTERN DESCRIPTION METHOD SIZE CRC FILE OFFSET LENGTH
bad() {
  local want=$1 what=$2; shift 2
  rm -f bad.out
  status=$(timeout 20 "$TOOL" "$@" bad.out)
  local code=$?
  [[ $code -ne 124 ]] && pass || fail "$what: no end within 20 s"
  if [[ "$status" =~ ^($want)$ ]]; then pass; else fail "$what: [$status] is not [$want]"; fi
  local written; written=$(stat -c %s bad.out 2>/dev/null || echo 0)
  [[ $written -le $2 ]] && pass || fail "$what: $written bytes written past the declared $2"
}
member() { python3 "$MEMBERS" "$1" "$2" | grep -E "${3:+[|/]$3\$}" | head -1; }
damage() { python3 -c 'import sys
a = bytearray(open(sys.argv[1], "rb").read()); at = int(sys.argv[2]); n = int(sys.argv[3])
for k in range(at, min(at + n, len(a))): a[k] ^= (k * 37 + 11) & 0xFF
open(sys.argv[4], "wb").write(a)' "$@"; }
for c in deflated.zip:zip:text.txt deflate64.zip:zip:repeat.bin m1.arj:arj:text.txt m4.arj:arj:text.txt lh5.lzh:lzh:text.txt \
         lh7.lzh:lzh:seq.txt "$DATA/SHRUNK.ZIP:zip:TEST1.XML" "$DATA/Zip.implode.zip:zip:TEST.EXE" \
         "$DATA/Zip.reduce1.zip:zip:TEST.EXE" "$DATA/amiga_lh1.lzh:lzh:" "$DATA/larc_lz5.lzs:lzh:" \
         "$DATA/lzs.lzs:lzh:" stored.zip:zip:text.txt; do
  IFS=: read -r file kind name <<<"$c"
  IFS='|' read -r method size crc offset length _ < <(member "$file" "$kind" "$name")
  label="$(basename "$file") $method"
  bad "compressed data cut short|bad compressed data|CRC mismatch" "$label cut to half" \
    "$method" "$size" "$crc" "$file" "$offset" $((length / 2))
  bad "compressed data cut short|bad compressed data|CRC mismatch" "$label cut to one byte" \
    "$method" "$size" "$crc" "$file" "$offset" 1
  # Without an end marker a stream stops at the declared size: a byte
  # short leaves too little behind to tell, half leaves plenty.
  bad "expands beyond its size|CRC mismatch" "$label declared a byte short" \
    "$method" $((size - 1)) "$crc" "$file" "$offset" "$length"
  bad "expands beyond its size" "$label declared half its size" \
    "$method" $((size / 2)) "$crc" "$file" "$offset" "$length"
  bad "CRC mismatch" "$label with a wrong CRC" \
    "$method" "$size" "$(printf '%x' $((0x$crc ^ 1)))" "$file" "$offset" "$length"
  damage "$file" $((offset + length / 3)) 16 damaged.bin
  bad "compressed data cut short|bad compressed data|CRC mismatch|expands beyond its size" "$label damaged" \
    "$method" "$size" "$crc" damaged.bin "$offset" "$length"
done
# A member that claims far more than its data give, and one that claims
# nothing while it holds data: neither fills the disk.
IFS='|' read -r method size crc offset length _ < <(member lh5.lzh lzh zeros.bin)
bad "compressed data cut short|bad compressed data" "zeros -lh5- declared 4 GB" \
  "$method" 4000000000 "$crc" lh5.lzh "$offset" "$length"
IFS='|' read -r method size crc offset length _ < <(member lh5.lzh lzh text.txt)
bad "expands beyond its size" "text -lh5- declared empty" "$method" 0 "$crc" lh5.lzh "$offset" "$length"
IFS='|' read -r method size crc offset length _ < <(member deflated.zip zip zeros.bin)
bad "expands beyond its size" "zeros deflated declared 1 KB" "$method" 1024 "$crc" deflated.zip "$offset" "$length"
finish
