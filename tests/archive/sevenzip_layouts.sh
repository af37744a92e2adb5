#!/usr/bin/env bash
# 7z layouts beyond each method's default, as 7zz writes them: BCJ before
# LZMA (whose last bytes the filter holds until LZMA's end), delta before
# LZMA2, a header left unpacked, a solid archive of several
# folders, a filter before Copy (read through libarchive), folders whose
# files are taken out of order; each listed as lsar lists it and copied
# out byte for byte as 7zz extracts it, on one core and on two. A name
# longer than what is kept of it is still turned into the code page. A
# damaged file's bytes end with "CRC mismatch" and leave the files beside
# it whole.
source "$(dirname "$0")/../lib.sh"
source "$ZQ_TESTS/archive/tools.sh"
export TZ=UTC
PROBE="$ZQ_BIN/archive_probe"
cd "$SCRATCH" || exit 1

mkdir -p src/docs/deep src/bin src/none a
seq 1 30000 >src/docs/seq.txt
for i in $(seq 1 3000); do printf 'line %d of a text that repeats itself %d\n' "$i" $((i % 9)); done >src/docs/deep/text.txt
# Bytes an x86 filter changes: call and jump opcodes with their offsets.
python3 -c 'import random, sys
r = random.Random(5)
sys.stdout.buffer.write(bytes(r.choice((0xE8, 0xE9, 0x90, 0x00, r.randrange(256))) for _ in range(150000)))' >src/bin/code.bin
for i in $(seq 1 12); do printf 'file %d\n' "$i" >"src/docs/f$i.txt"; done
: >src/empty.txt
find src -exec touch -d '2001-02-03 04:05:06' {} +

# name|7zz switches, one archive each.
layouts=(
  "BCJLZMA.7Z|-m0=BCJ -m1=LZMA"
  "DELTA.7Z|-m0=Delta:4 -m1=LZMA2"
  "PLAINHDR.7Z|-mhc=off"
  "BLOCKS.7Z|-ms=4f"
  "BCJCOPY.7Z|-m0=BCJ -m1=Copy"
)
for row in "${layouts[@]}"; do
  IFS='|' read -r name switches <<<"$row"
  # shellcheck disable=SC2086
  (cd src && 7zz a -bd $switches "../a/$name" . >/dev/null) || fail "7zz could not make $name"
done

for row in "${layouts[@]}"; do
  name=${row%%|*}
  expect_eq "$name: members as lsar lists them" "$(expected_lsar "a/$name")" "$(probe_three "$name")"
  mkdir -p "ref/$name" && 7zz x -bd -y -o"ref/$name" "a/$name" >/dev/null
done
find ref -type d -empty -delete

# Copy-out on one core (decoded as the files are taken) and on two (decoded
# ahead on a thread of its own).
cores=$(nproc)
for pin in "taskset -c 0" ""; do
  [[ -z $pin && $cores -lt 2 ]] && continue
  rm -rf out
  run_capture env DOSDRIVES="C=a" $pin "$ZORP" -pp -l -o out 'C:*.*'
  expect_eq "copy-out ${pin:-all cores}: exit code" 0 "$rc"
  expect_eq "copy-out ${pin:-all cores}: no messages" "" "$err"
  for row in "${layouts[@]}"; do
    name=${row%%|*}
    diff -r "ref/$name" "out/C/$name@" >/dev/null && pass || fail "copy-out ${pin:-all cores}: $name differs from 7zz's extraction"
  done
done
expect_eq "copy-out: a member's DOS time" "2001-02-03 04:05:06" \
  "$(date -u -d @"$(stat -c %Y out/C/BCJLZMA.7Z@/docs/seq.txt)" '+%F %T')"

# Files taken out of order: the last of a solid folder, then its first.
rm -rf out
run_capture env DOSDRIVES="C=a" "$ZORP" -pp -l -o out 'C:F12.TXT' 'C:F1.TXT'
cmp -s src/docs/f12.txt out/C/BLOCKS.7Z@/docs/f12.txt && cmp -s src/docs/f1.txt out/C/BLOCKS.7Z@/docs/f1.txt &&
  pass || fail "out of order: a folder's last file, then its first"

# A name longer than the 1023 bytes kept of it (only its tail is): its
# last component in the code page as a short path's is.
deep=$(python3 -c "print('/'.join(['dé' + 'x' * 60 + str(i) for i in range(20)]))")
mkdir -p "long/$deep" long/short && printf 'hi\n' >"long/$deep/fïlé€.txt" && cp "long/$deep/fïlé€.txt" long/short/
mkdir names && (cd long && 7zz a -bd ../names/DEEP.7Z "${deep%%/*}" >/dev/null && 7zz a -bd ../names/SHORT.7Z short >/dev/null)
run_capture env DOSDRIVES="C=names" LC_ALL=C.UTF-8 "$ZORP" -l -w 'C:F*'
expect_eq "a long name: its last component as a short path's" \
  "$(awk '/SHORT.7Z/ { print $1 }' <<<"$out")" "$(awk '/DEEP.7Z/ { print $1 }' <<<"$out")"

# A damaged file in a stored (Copy) archive: its CRC-32 says so, the files
# after it come out whole.
mkdir bad && (cd src && 7zz a -bd -m0=Copy -mhc=off ../bad/HURT.7Z docs/f1.txt docs/f2.txt docs/f3.txt >/dev/null)
python3 - bad/HURT.7Z <<'PY'
import sys
p = sys.argv[1]
b = bytearray(open(p, 'rb').read())
at = b.find(b'file 2')
b[at] ^= 0x20
open(p, 'wb').write(b)
PY
run_capture env DOSDRIVES="C=bad" "$ZORP" -pp -l -o badout 'C:*.*'
expect_contains "damaged: the file's CRC" "Can't copy out C:\\HURT.7Z docs/f2.txt: CRC mismatch" "$err"
cmp -s src/docs/f3.txt badout/C/HURT.7Z@/docs/f3.txt && pass || fail "damaged: the file after it whole"
[[ ! -e badout/C/HURT.7Z@/docs/f2.txt ]] && pass || fail "damaged: no copy of the damaged file left"

finish
