#!/usr/bin/env bash
# quorl over every archive kind zorp reads: one text in a 7z (7zz), a CAB
# (gcab), a .TGZ (tar), a .GZ (gzip), an SZDD file (mscompress), an ARC
# (arc), a PAK whose member has a path record and a ZOO (written by
# old_archives.py), and a RAR 4 from the corpora (twice) where they lie
# beside the clone: each copy is reported under its archive's path (the PAK's in its
# directory), and with -ii a copy of the same name and size whose bytes
# differ (in the ZOO) is left out of the group of identical ones.
source "$ZQ_TESTS/lib.sh"
export TZ=UTC
OLD="python3 $ZQ_TESTS/archive/old_archives.py"
cd "$SCRATCH" || exit 1
mkdir -p C w other
printf 'the same text in every archive\n' >w/COMMON.TXT
printf 'THE same text in every archive\n' >other/COMMON.TXT
touch -d '1994-07-08 09:10:00' w/COMMON.TXT other/COMMON.TXT
(cd w && 7zz a -bd ../C/A.7Z COMMON.TXT >/dev/null && gcab -cz ../C/A.CAB COMMON.TXT && tar czf ../C/A.TGZ COMMON.TXT &&
  gzip -c COMMON.TXT >../C/COMMON.GZ && arc a ../C/A.ARC COMMON.TXT >/dev/null &&
  $OLD pak ../C/A.PAK crushed:COMMON.TXT=DOCS && cp COMMON.TXT SZDD.TXT && mscompress SZDD.TXT)
(cd other && $OLD zoo ../C/A.ZOO stored:COMMON.TXT)
# mscompress keeps the whole name; COMPRESS -r puts the last character in
# the header, from which zorp names the member.
mv w/SZDD.TXT_ C/COMMON.TX_ && printf 't' | dd of=C/COMMON.TX_ bs=1 seek=9 conv=notrunc status=none
rar=
if [[ -f $ZQ_CORPORA/rar/sharpcompress-Rar4.rar ]]; then
  cp "$ZQ_CORPORA/rar/sharpcompress-Rar4.rar" C/A.RAR
  rar=1
fi

rows() { tr -d '\r' | awk '$1 == "COMMON.TXT" { d = $0; sub(/.*[0-9]:[0-9][0-9]  /, "", d); print d }' | tr '\n' '|'; }
want='C:\A.7Z |C:\A.ARC |C:\A.CAB |C:\A.PAK DOCS\|C:\A.TGZ |C:\A.ZOO |C:\COMMON.GZ |C:\COMMON.TX_ |'
run_capture env DOSDRIVES="C=C" "$QUORL" C: '* -lb'
expect_eq "quorl: exit code" 0 "$rc"
expect_eq "quorl: a copy in each kind, under its archive" "$want" "$(rows <<<"$out")"
run_capture env DOSDRIVES="C=C" "$QUORL" -ii C: '* -lb'
expect_eq "quorl -ii: exit code" 0 "$rc"
expect_eq "quorl -ii: the copy whose bytes differ is left out" "${want/C:\\A.ZOO |/}" "$(rows <<<"$out")"
if [[ -n $rar ]]; then
  # The RAR 4's members, in it and in a copy of it.
  cp C/A.RAR C/B.RAR
  run_capture env DOSDRIVES="C=C" "$QUORL" -ii C: '* -lb'
  expect_eq "quorl -ii: RAR members" 'C:\A.RAR exe\|C:\B.RAR exe\|' \
    "$(tr -d '\r' <<<"$out" | awk '$1 == "test.exe" { d = $0; sub(/.*[0-9]:[0-9][0-9]  /, "", d); print d }' | tr '\n' '|')"
fi
finish
