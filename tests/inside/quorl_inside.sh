#!/usr/bin/env bash
# quorl -ii through images and archives: a folder of floppy images with
# copies repeated across them (and a name whose copies differ in content),
# the images loose, stored and deflated in ZIPs, on an ISO, with a ZIP and
# an LZH inside an image; quorl -ii's report against one worked out here
# from the bytes the real tools (mtype, unzip, isoinfo, lhasa) give for each
# copy; a damaged member is named and is a copy of nothing; quorl run
# inside the folder it scans leaves its own zorplist.tmp out; and the
# report without -ii is what it was (no contents records are written).
source "$ZQ_TESTS/lib.sh"
source "$ZQ_TESTS/inside/inside_lib.sh"

C=$SCRATCH/C
w=$SCRATCH/w
mkdir -p "$C/FLOPPY" "$C/ZIPS" "$w/iso" "$w/lzh"
common="the same text on every disk"
inside_floppy "$w/F1.IMG" 360 COMMON.TXT="$common" DIFF.TXT=version-1 GAMES/GAME.EXE=game
inside_floppy "$w/F2.IMG" 360 COMMON.TXT="$common" DIFF.TXT=version-2 GAMES/GAME.EXE=game
inside_floppy "$w/F3.IMG" 720 DOCS/COMMON.TXT="$common" ONLY.TXT=only
cp "$w/F1.IMG" "$C/FLOPPY/F1.IMG"
cp "$w/F2.IMG" "$C/FLOPPY/F2.IMG"
(cd "$w" && zip -q -0 "$C/ZIPS/STORED.ZIP" F2.IMG && zip -q -9 "$C/ZIPS/DEFL.ZIP" F3.IMG F1.IMG)
# An image holding a deflated ZIP and an LZH, each with a copy.
printf '%s\n' "$common" >"$w/COMMON.TXT"
printf 'game\n' >"$w/GAME.EXE"
touch -d '1994-07-08 09:10:00' "$w/COMMON.TXT" "$w/GAME.EXE"
(cd "$w" && zip -q -9 "$w/ARCH.ZIP" COMMON.TXT && cp COMMON.TXT GAME.EXE lzh/ && cd lzh && lha aq "$w/ARCH.LZH" COMMON.TXT GAME.EXE)
inside_floppy "$C/HOLDER.IMG" 1440 README.TXT=holder
mcopy -i "$C/HOLDER.IMG" "$w/ARCH.ZIP" ::/ARCH.ZIP
mcopy -i "$C/HOLDER.IMG" "$w/ARCH.LZH" ::/ARCH.LZH
# An ISO with a copy and an image.
cp "$w/COMMON.TXT" "$w/iso/COMMON.TXT"
cp "$w/F2.IMG" "$w/iso/F2.IMG"
genisoimage -quiet -o "$C/DISC.ISO" "$w/iso"
# A loose copy on the host, and a ZIP whose member fails its CRC.
cp "$w/COMMON.TXT" "$C/COMMON.TXT"
(cd "$w" && zip -q -0 "$C/ZIPS/BAD.ZIP" COMMON.TXT)
python3 - "$C/ZIPS/BAD.ZIP" "$common" <<'PY'
import sys
p, text = sys.argv[1], sys.argv[2].encode()
d = bytearray(open(p, 'rb').read())
at = d.find(text)
d[at] ^= 0x20  # the stored bytes changed, the CRC left as it was
open(p, 'wb').write(bytes(d))
PY
before=$(cd "$C" && find . -type f -exec sha256sum {} + | sort)

# Every copy, as "shown directory|name|file holding its bytes", the bytes
# taken out by the field's own tools.
copies=$SCRATCH/copies
bytes=$SCRATCH/bytes
mkdir -p "$bytes"
n=0
add() {  # add SHOWN_DIR NAME: the bytes on standard input
  n=$((n + 1))
  cat >"$bytes/$n"
  printf '%s|%s|%s\n' "$1" "$2" "$bytes/$n" >>"$copies"
}
# from CMD...: standard input for add, without a subshell around add.
from() { "$@" >"$SCRATCH/.from"; }
floppy_copies() {  # floppy_copies IMAGE SHOWN_ROOT
  local f
  for f in COMMON.TXT DIFF.TXT GAMES/GAME.EXE DOCS/COMMON.TXT ONLY.TXT README.TXT; do
    mtype -i "$1" "::/$f" >/dev/null 2>&1 || continue
    local dir=$2
    [[ $f == */* ]] && dir="$2\\${f%/*}"
    from mtype -i "$1" "::/$f"
    add "$dir" "${f##*/}" <"$SCRATCH/.from"
  done
}
add 'C:' COMMON.TXT <"$C/COMMON.TXT"
add 'C:' HOLDER.IMG <"$C/HOLDER.IMG"
add 'C:' DISC.ISO <"$C/DISC.ISO"
add 'C:\ZIPS' STORED.ZIP <"$C/ZIPS/STORED.ZIP"
add 'C:\ZIPS' DEFL.ZIP <"$C/ZIPS/DEFL.ZIP"
add 'C:\ZIPS' BAD.ZIP <"$C/ZIPS/BAD.ZIP"
floppy_copies "$C/FLOPPY/F1.IMG" 'C:\FLOPPY\F1.IMG@'
floppy_copies "$C/FLOPPY/F2.IMG" 'C:\FLOPPY\F2.IMG@'
unzip -p "$C/ZIPS/STORED.ZIP" F2.IMG >"$w/x.img" && floppy_copies "$w/x.img" 'C:\ZIPS\STORED.ZIP@F2.IMG@'
unzip -p "$C/ZIPS/DEFL.ZIP" F3.IMG >"$w/x.img" && floppy_copies "$w/x.img" 'C:\ZIPS\DEFL.ZIP@F3.IMG@'
unzip -p "$C/ZIPS/DEFL.ZIP" F1.IMG >"$w/x.img" && floppy_copies "$w/x.img" 'C:\ZIPS\DEFL.ZIP@F1.IMG@'
floppy_copies "$C/HOLDER.IMG" 'C:\HOLDER.IMG@'
mtype -i "$C/HOLDER.IMG" ::/ARCH.ZIP >"$w/x.zip"
from unzip -p "$w/x.zip" COMMON.TXT
add 'C:\HOLDER.IMG@\ARCH.ZIP ' COMMON.TXT <"$SCRATCH/.from"
add 'C:\HOLDER.IMG@' ARCH.ZIP <"$w/x.zip"
mtype -i "$C/HOLDER.IMG" ::/ARCH.LZH >"$w/x.lzh"
add 'C:\HOLDER.IMG@' ARCH.LZH <"$w/x.lzh"
for f in COMMON.TXT GAME.EXE; do
  from lhasa pq2 "$w/x.lzh" "${f,,}"  # lhasa names a DOS archive's members in lower case
  add 'C:\HOLDER.IMG@\ARCH.LZH ' "$f" <"$SCRATCH/.from"
done
from isoinfo -i "$C/DISC.ISO" -x '/COMMON.TXT;1'
add 'C:\DISC.ISO@' COMMON.TXT <"$SCRATCH/.from"
isoinfo -i "$C/DISC.ISO" -x '/F2.IMG;1' >"$w/x.img" && floppy_copies "$w/x.img" 'C:\DISC.ISO@\F2.IMG@'
add 'C:\DISC.ISO@' F2.IMG <"$w/x.img"
# The images and archives themselves are files too (-b).
add 'C:\FLOPPY' F1.IMG <"$C/FLOPPY/F1.IMG"
add 'C:\FLOPPY' F2.IMG <"$C/FLOPPY/F2.IMG"
from unzip -p "$C/ZIPS/STORED.ZIP" F2.IMG
add 'C:\ZIPS\STORED.ZIP ' F2.IMG <"$SCRATCH/.from"
from unzip -p "$C/ZIPS/DEFL.ZIP" F1.IMG
add 'C:\ZIPS\DEFL.ZIP ' F1.IMG <"$SCRATCH/.from"
from unzip -p "$C/ZIPS/DEFL.ZIP" F3.IMG
add 'C:\ZIPS\DEFL.ZIP ' F3.IMG <"$SCRATCH/.from"

# The report as quorl -ii makes it: runs of one name and size in order of
# name, size and directory text; in each, the copies of one CRC as a group,
# the groups in the order of their first copies.
expected=$(python3 - "$copies" <<'PY'
import sys, zlib
rows = []
for line in open(sys.argv[1]):
    d, name, f = line.rstrip('\n').split('|')
    data = open(f, 'rb').read()
    rows.append((name.encode(), len(data), d.encode(), zlib.crc32(data)))
rows.sort(key=lambda r: (r[0], r[1], r[2]))
out = []
i = 0
while i < len(rows):
    j = i
    while j < len(rows) and rows[j][:2] == rows[i][:2]:
        j += 1
    groups = {}
    for r in rows[i:j]:
        groups.setdefault(r[3], []).append(r)
    for g in groups.values():
        if len(g) > 1:
            out += ['%s %d %s' % (r[0].decode(), r[1], r[2].decode()) for r in g]
    i = j
print('\n'.join(out))
PY
)
report() {
  awk '/^# of/ { next } { n = $1; s = $2; sub(/^[^ ]+ +[0-9]+ +[0-9]+-[0-9]+-[0-9]+ +[0-9]+:[0-9]+  /, ""); print n " " s " " $0 }'
}
run_capture env DOSDRIVES="C=$C" "$QUORL" -ii C: '* -ilb'
expect_eq "quorl -ii: exit 0" 0 "$rc"
expect_eq "quorl -ii: every identical copy under its directory" "$expected" "$(printf '%s' "$out" | report)"
expect_contains "quorl -ii: the damaged member is named" \
  "Can't read C:\\ZIPS\\BAD.ZIP COMMON.TXT for its CRC: CRC mismatch" "$err"
# DIFF.TXT has two groups of one name and size.
groups=$(printf '%s\n' "$expected" | awk '{ k = $1 " " $2 } k != last { g++ } { last = k } END { print g }')
expect_contains "quorl -ii: the counts" "# of duplicated filenames: $((groups + 1)).   " "$out"

# -ilb and -l as the filename parameter's options reach the same copies.
run_capture env DOSDRIVES="C=$C" "$QUORL" -ii C: '* -il'
expect_eq "quorl -ii, -il: exit 0" 0 "$rc"
expect_contains "quorl -ii, -il: a copy in an archive inside an image" "C:\\HOLDER.IMG@\\ARCH.LZH " "$out"

# Without -ii zorp is run as before and writes no contents record.
run_capture env DOSDRIVES="C=$C" "$QUORL" -v -i C: '* -ilb'
expect_contains "quorl -i: zorp run as before" "spawning: ZORP -upp C: * -ilb" "$out"
(cd "$SCRATCH" && DOSDRIVES="C=$C" "$ZORP" -ilb -upp 'C:*')
first=$(od -An -tu1 -N1 "$SCRATCH/zorplist.tmp" | tr -d ' ')
zeros=$(python3 -c "
import sys
d = open(sys.argv[1], 'rb').read(); i = 0; z = 0
while i < len(d):
    b = d[i]
    if b == 0: z += 1; i += 6
    elif b < 0x80: i += 1 + b
    else: i += 9 + (b & 0x7f)
print(z)" "$SCRATCH/zorplist.tmp")
expect_eq "zorp -u without -k: no contents records" "0" "$zeros"
expect_eq "zorp -u: a directory record first" "2" "$first"

# quorl run inside the folder it scans leaves its own zorplist.tmp out, but
# not a file of that name elsewhere.
mkdir -p "$SCRATCH/H/SUB"
echo one >"$SCRATCH/H/A.TXT"
echo kept >"$SCRATCH/H/SUB/ZORPLIST.TMP"
(cd "$SCRATCH/H" && DOSDRIVES="C=$SCRATCH/H" "$QUORL" -v C:) >"$SCRATCH/.own" 2>/dev/null
expect_contains "quorl inside the scanned folder: its own file left out" "Examined 2 files in 2 directories." \
  "$(cat "$SCRATCH/.own")"

expect_eq "nothing written to the collection" "$before" "$(cd "$C" && find . -type f -exec sha256sum {} + | sort)"
finish
