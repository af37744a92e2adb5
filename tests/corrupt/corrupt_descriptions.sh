#!/bin/bash
# Odd DESCRIPT.ION files searched by zorp -4: no line end at all, NUL bytes
# inside lines, lines of 4 KB, bare CR line ends, lines without a blank and
# an empty file. Each case gives what is found; every search ends.
source "$ZQ_TESTS/lib.sh"
source "$ZQ_TESTS/corrupt/corrupt_lib.sh"
mkdir -p "$SCRATCH/t"
echo x > "$SCRATCH/t/ONE.TXT"
echo y > "$SCRATCH/t/TWO.TXT"
found() { printf '%s' "$out" | tr -d '\r' | sed -n '2,$p' | grep -v -E '^(Scanned|   [0-9])' | tr '\n' '|'; }
a4k=$(head -c 4096 /dev/zero | tr '\0' a)
b4k=$(head -c 4096 /dev/zero | tr '\0' b)
longest=${a4k:0:191}  # what is shown of a 4 KB description
arrow=$'  \xc0\xc4\xc4\xc4>'  # the description mark, code page 437 bytes

# name | file contents (printf format) | pattern | found
cases=(
  "no line end|one.txt first|c:|C:\\ONE.TXT|${arrow}first|"
  "no line end, matched|one.txt first|c:first|C:\\ONE.TXT|${arrow}first|"
  "NUL inside descriptions|one.txt fi\\0rst\\r\\ntwo.txt se\\0cond\\r\\n|c:|C:\\ONE.TXT|${arrow}fi|C:\\TWO.TXT|${arrow}se|"
  "text behind a NUL is not searched|one.txt fi\\0rst\\r\\ntwo.txt se\\0cond\\r\\n|c:rst|"
  "a line of NULs ends the file|\\0\\0\\0\\r\\ntwo.txt second\\r\\n|c:|"
  "4 KB description|one.txt ${a4k}END\\r\\ntwo.txt second\\r\\n|c:|C:\\ONE.TXT|${arrow}$longest|C:\\TWO.TXT|${arrow}second|"
  "4 KB description: its end is not searched|one.txt ${a4k}END\\r\\ntwo.txt second\\r\\n|c:END|"
  "4 KB description: the next line is|one.txt ${a4k}END\\r\\ntwo.txt second\\r\\n|c:second|C:\\TWO.TXT|${arrow}second|"
  "4 KB line without a blank ends the file|${b4k}\\r\\ntwo.txt second\\r\\n|c:second|"
  "bare CR line ends|one.txt a\\rtwo.txt b\\r|c:|C:\\ONE.TXT|${arrow}a|C:\\TWO.TXT|${arrow}b|"
  "empty file||c:|"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name contents pattern want <<<"$row"
  # shellcheck disable=SC2059
  printf "$contents" > "$SCRATCH/t/DESCRIPT.ION"
  zorp_on "C=$SCRATCH/t" -4 "$pattern"
  expect_eq "$name: exit code" 0 "$rc"
  expect_eq "$name: found" "$want" "$(found)"
  expect_eq "$name: no message" "" "$err"
done

# A DESCRIPT.ION that is a directory, and one on an image whose chain loops.
rm -f "$SCRATCH/t/DESCRIPT.ION"; mkdir "$SCRATCH/t/DESCRIPT.ION"
zorp_on "C=$SCRATCH/t" -4 c:
expect_eq "DESCRIPT.ION directory: exit code" 0 "$rc"
make_base_image "$SCRATCH/d.img"
$EDIT "$SCRATCH/d.img" fat 7 7
$EDIT "$SCRATCH/d.img" entry DESCRIPT.ION size 100000
zorp_on "C=$SCRATCH/d.img" -4 c:
expect_eq "looping chain: exit code" 0 "$rc"
expect_contains "looping chain: first line found" "numbers" "$out"

# A chain that loops under a size of 4 GB, in a cluster full of lines: the
# file reads as cut short where the drive runs out of clusters, and the
# search ends (it used to read the same cluster for 4 GB).
make_base_image "$SCRATCH/d.img"
python3 - "$SCRATCH/d.img" <<'PY'
import sys
p = sys.argv[1]
a = bytearray(open(p, 'rb').read())
at = 7168 + (7 - 2) * 512  # cluster 7, DESCRIPT.ION's
a[at:at + 512] = (b'big.txt q\r\n' * 60)[:506] + b'zz x\r\n'
open(p, 'wb').write(a)
PY
$EDIT "$SCRATCH/d.img" fat 7 7
$EDIT "$SCRATCH/d.img" entry DESCRIPT.ION size 0xFFFFFFFF
before=$(sha256sum <"$SCRATCH/d.img")
DOSDRIVES=C=$SCRATCH/d.img run_capture timeout 20 "$ZORP" -4 c:x
expect_eq "4 GB looping chain: ends with exit code 0" 0 "$rc"
found=$(printf '%s' "$out" | grep -c '^C:\\ZZ')
if (( found > 0 && found <= 706 )); then pass; else fail "4 GB looping chain: $found lines found"; fi
expect_eq "4 GB looping chain: image unchanged" "$before" "$(sha256sum <"$SCRATCH/d.img")"
finish
