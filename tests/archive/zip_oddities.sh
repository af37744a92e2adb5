#!/bin/bash
# ZIPs that unzip reads although their headers are not where a walk from
# the first byte expects them: bytes in front of the archive (a self-
# extractor's stub, padding), junk between members, zeros before the first
# header; and directories marked only by the MS-DOS directory attribute.
# zorp -l lists what unzip lists and -o copies out what unzip extracts.
source "$ZQ_TESTS/lib.sh"
need_corpora zip
export TZ=UTC
cd "$SCRATCH" || exit 1
mkdir drive
cp "$ZQ_CORPORA/zip/commons-compress/COMPRESS-621.zip" drive/C621.ZIP
cp "$ZQ_CORPORA/zip/libarchive/test_compat_zip_2.zip" drive/COMPAT2.ZIP
cp "$ZQ_CORPORA/zip/libarchive/test_compat_zip_4.zip" drive/COMPAT4.ZIP
cp "$ZQ_CORPORA/zip/libarchive/test_read_format_zip_padded1.zip" drive/PADDED1.ZIP
cp "$ZQ_CORPORA/zip/libarchive/test_read_format_zip_padded3.zip" drive/PADDED3.ZIP
cp "$ZQ_CORPORA/zip/libarchive/test_read_format_zip_msdos.zip" drive/MSDOS.ZIP

run_capture env DOSDRIVES="C=drive" "$ZORP" -pp -l -o out 'C:*'
expect_eq "exit code" 0 "$rc"
expect_eq "no internal-error line, no failed copy" "" "$err"
for a in C621 COMPAT2 COMPAT4 PADDED1 PADDED3; do
  expect_eq "$a.ZIP: the members unzip lists" "$(unzip -Z1 "drive/$a.ZIP" 2>/dev/null | sort)" \
    "$(printf '%s' "$out" | tr -d '\r' | grep "^C:\\\\$a.ZIP " | sed 's/^[^ ]* //' | sort)"
  mkdir -p "ref/$a"
  unzip -q -o -d "ref/$a" "drive/$a.ZIP" 2>/dev/null
  diff -r <(cd "ref/$a" && find . -type f | sort | xargs -r md5sum) \
    <(cd "out/C/$a.ZIP@" 2>/dev/null && find . -type f | sort | xargs -r md5sum) >/dev/null &&
    pass || fail "$a.ZIP: the copies differ from what unzip extracts"
done
# unzip itself stops at def/foo (def is a directory only by its attribute).
expect_eq "MSDOS.ZIP: the files out, below the directory def" "abc def/foo " \
  "$(cd out/C/MSDOS.ZIP@ && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')"
run_capture env DOSDRIVES="C=drive" "$ZORP" -l 'C:*'
expect_eq "MSDOS.ZIP: the entries with the directory attribute are directories" "def ghi jkl mno " \
  "$(printf '%s' "$out" | tr -d '\r' | awk '$2 == "<DIR>" && $NF ~ /MSDOS/ { printf "%s ", $1 }')"
finish
