#!/bin/bash
# LZH forms beyond lha's own: level-3 headers (4-byte sizes, from the OS/2
# archiver's test files), LArc's .LZS files opened like .LZH, and a level-0
# name holding a 0 byte (Amiga archivers keep a comment behind it), whose
# part before the 0 byte is the name, listed and copied out.
source "$ZQ_TESTS/lib.sh"
need_corpora lzh
export TZ=UTC
cd "$SCRATCH" || exit 1
mkdir drive
for f in lfn lh0 lh5 subdir; do cp "$ZQ_CORPORA/lzh/lha_os2_208/h3_$f.lzh" "drive/H3${f^^}.LZH"; done
for f in lz4 lz5 subdir; do cp "$ZQ_CORPORA/lzh/larc333/$f.lzs" "drive/L${f^^}.LZS"; done

printf 'hello\n' >README
touch -d '2021-03-04 05:06:08' README
lha a0q plain.lzh README >/dev/null 2>&1
# The name README becomes README, a 0 byte and a comment; the header's
# length and checksum follow.
python3 - plain.lzh drive/AMIGA.LZH <<'PY'
import sys
a = bytearray(open(sys.argv[1], 'rb').read())
n = a[21]
name = bytes(a[22:22 + n]) + b'\0a comment'
head = a[2:21] + bytes([len(name)]) + name + a[22 + n:2 + a[0]]
out = bytes([len(head), sum(head) & 0xFF]) + head + a[2 + a[0]:]
open(sys.argv[2], 'wb').write(out)
PY

run_capture env DOSDRIVES="C=drive" "$ZORP" -pp -l -o out 'C:*'
expect_eq "exit code and messages" "0|" "$rc|$err"
for a in H3LFN H3LH0 H3LH5 H3SUBDIR LLZ4 LLZ5 LSUBDIR; do
  ext=LZH; [[ $a == L* && $a != H3* ]] && ext=LZS
  # lhasa shows names of DOS archivers in lower case, with '/' for '\'.
  expect_eq "$a.$ext: the files lhasa lists" \
    "$(lhasa l "drive/$a.$ext" | awk '/^-----/ { n++; next } n == 1' | sed -E 's/.* [A-Z][a-z]{2} [ 0-9]{2} [ 0-9:]{5} //' | grep -v '/$' | tr A-Z a-z | sort)" \
    "$(printf '%s' "$out" | tr -d '\r' | grep "^C:\\\\$a.$ext " | sed 's/^[^ ]* //' | tr 'A-Z\\' 'a-z/' | sort)"
  mkdir -p "ref/$a"
  (cd "ref/$a" && lhasa xq "../../drive/$a.$ext")
  expect_eq "$a.$ext: the copies are what lhasa extracts" \
    "$(cd "ref/$a" && find . -type f -exec md5sum {} + | tr A-Z a-z | sort)" \
    "$(cd "out/C/$a.$ext@" 2>/dev/null && find . -type f -exec md5sum {} + | tr A-Z a-z | sort)"
done
expect_contains "a level-0 name cut at its 0 byte" "C:\\AMIGA.LZH README" "$out"
cmp -s out/C/AMIGA.LZH@/README README && pass || fail "the Amiga member copied out as README"
run_capture env DOSDRIVES="C=drive" "$ZORP" -l 'C:*'
expect_contains "level 3: a directory listed as one" "subdir2      <DIR>" "$out"
finish
