#!/usr/bin/env bash
# Every archive kind reached nested and entered: one text in a .TGZ, a .GZ,
# an SZDD file, a PAK (its path record), a ZOO, an ARC, a CAB, a 7z and a
# RAR 4 (written by rar_volumes.py), each stored in a ZIP, deflated in a
# ZIP and in a tar, found with -ll under the at-sign path; and a floppy
# image inside a .TGZ, a tar, an SZDD file and a RAR entered with -i.
source "$ZQ_TESTS/lib.sh"
export TZ=UTC MTOOLS_SKIP_CHECK=1
OLD="python3 $ZQ_TESTS/archive/old_archives.py"
RARW="python3 $ZQ_TESTS/archive/rar_volumes.py"
cd "$SCRATCH" || exit 1
mkdir -p w k drive imgs
printf 'the same text in every archive\n' >w/COMMON.TXT
touch -d '1994-07-08 09:10:00' w/COMMON.TXT
(cd w && tar czf ../k/A.TGZ COMMON.TXT && gzip -c COMMON.TXT >../k/COMMON.GZ && cp COMMON.TXT S.TXT &&
  mscompress S.TXT >/dev/null && mv S.TXT_ ../k/COMMON.TX_ && $OLD pak ../k/A.PAK stored:COMMON.TXT=DOCS &&
  $OLD zoo ../k/A.ZOO stored:COMMON.TXT && arc a ../k/A.ARC COMMON.TXT >/dev/null && gcab -cz ../k/A.CAB COMMON.TXT &&
  7zz a -bd ../k/A.7Z COMMON.TXT >/dev/null && $RARW ../k/A.RAR 1000000 COMMON.TXT)
# COMPRESS -r keeps the last character of the name in the header.
printf 't' | dd of=k/COMMON.TX_ bs=1 seek=9 conv=notrunc status=none
kinds="A.TGZ COMMON.GZ COMMON.TX_ A.PAK A.ZOO A.ARC A.CAB A.7Z A.RAR"
(cd k && zip -q -0 ../drive/STORED.ZIP $kinds && zip -q -9 ../drive/DEFL.ZIP $kinds && tar cf ../drive/OUT.TAR $kinds)

run_capture env DOSDRIVES="C=drive" "$ZORP" -pp -ll 'C:COMMON.TXT'
expect_eq "-ll: exit code and messages" "0|" "$rc|$err"
for outer in STORED.ZIP DEFL.ZIP OUT.TAR; do
  for k in $kinds; do
    shown="C:\\$outer@$k COMMON.TXT"
    [[ $k == A.PAK ]] && shown="C:\\$outer@$k DOCS\\COMMON.TXT"
    expect_contains "-ll: $k inside $outer" "$shown" "$out"
  done
done
run_capture env DOSDRIVES="C=drive" "$ZORP" -ll -o out 'C:COMMON.TXT'
expect_eq "-ll -o: exit code" 0 "$rc"
expect_eq "-ll -o: every copy out is the text" "27" \
  "$(find out -type f -name COMMON.TXT -exec cmp -s w/COMMON.TXT {} \; -print | wc -l)"

# Floppy images inside the kinds that had none entered elsewhere.
mkfs.fat -C w/D1.IMG 360 >/dev/null && printf 'on the floppy\n' >w/ONDISK.TXT && mcopy -i w/D1.IMG w/ONDISK.TXT ::/
(cd w && tar czf ../imgs/DISK.TGZ D1.IMG && tar cf ../imgs/DISK.TAR D1.IMG && $RARW ../imgs/DISK.RAR 10000000 D1.IMG &&
  cp D1.IMG D1.IMG.SAVE && mscompress D1.IMG >/dev/null && mv D1.IMG_ ../imgs/D1.IM_ && mv D1.IMG.SAVE D1.IMG)
printf 'g' | dd of=imgs/D1.IM_ bs=1 seek=9 conv=notrunc status=none
run_capture env DOSDRIVES="C=imgs" "$ZORP" -pp -ilb 'C:ONDISK.TXT'
expect_eq "-i: images inside a .TGZ, a tar, an SZDD file and a RAR" \
  "C:\\D1.IM_@D1.IMG@\\ONDISK.TXT|C:\\DISK.RAR@D1.IMG@\\ONDISK.TXT|C:\\DISK.TAR@D1.IMG@\\ONDISK.TXT|C:\\DISK.TGZ@D1.IMG@\\ONDISK.TXT|0|" \
  "$(printf '%s' "$out" | tr -d '\r' | sort | tr '\n' '|')$rc|$err"
finish
