#!/usr/bin/env bash
# zorp -t on every kind of drive and archive, a table of cases: one seeded
# tree (the text in mixed case, straddling a 64 KB boundary, and only
# partly present) put on a floppy converted by dsktrans to ImageDisk,
# Teledisk and CopyQM, on a partitioned disk converted by qemu-img to VHD
# (fixed and dynamic), VMDK, qcow2 and VDI (by 8.3 names, as -i shows
# them), and on a CD as an ISO and a BIN/CUE; each used as a drive and
# entered with -i from one folder must give the set computed from the
# bytes. Archives of every kind in one folder (ARC, PAK, ZOO, CAB, 7z, tar,
# .TGZ, gzip, SZDD, KWAJ, ZIP, ARJ, LZH; the members after a match in a
# CAB folder decoded on from it) must give their members that hold the
# text, and ZIPs of 30 and 1,500 members the ones a tenth of them holds;
# every run on all cores lists line for line what one core lists, where
# the members of the archives further on are searched ahead of the walk.
# RAR archives of other projects, where the corpora are at hand: the
# members holding the text as unar extracts them, less those zorp names
# as unreadable.
source "$(dirname "$0")/../lib.sh"
export TZ=UTC MTOOLS_SKIP_CHECK=1
EXPECTED="$ZQ_TESTS/search/expected.py"
OLD="python3 $ZQ_TESTS/archive/old_archives.py"
cd "$SCRATCH" || exit 1

mkdir -p src/SUB
printf 'a first line\r\nthe WordStar line\r\n' >src/HAS.TXT
printf 'nothing here\r\n' >src/NOT.TXT
printf 'it ends with WORDSTA' >src/EDGE.TXT
yes 0123456789 | head -c 100000 >src/BIG.DAT
printf 'wordSTAR' | dd of=src/BIG.DAT bs=1 seek=65532 conv=notrunc status=none
printf 'down here, wordstar\n' >src/SUB/LOW.TXT
find src -exec touch -d '1994-06-07 08:09:10' {} +
want=$(python3 "$EXPECTED" src wordstar paths | tr '\n' ' ')
expect_eq "the seeded tree holds what it should" "BIG.DAT HAS.TXT SUB/LOW.TXT " "$want"

# search DRIVES [OPTION...]: zorp -pp -t wordstar on C:, into $out; the same
# run on one core must list the same lines.
search() {
  local drives=$1
  shift
  run_capture env DOSDRIVES="$drives" "$ZORP" -pp "$@" -t wordstar 'C:*'
  local many=$out
  run_capture env DOSDRIVES="$drives" taskset -c 0 "$ZORP" -pp "$@" -t wordstar 'C:*'
  expect_eq "$drives $*: one core lists what all cores list" "$out" "$many"
}
# below PREFIX: the paths of $out that start with PREFIX, the rest of each
# with "/" between parts, sorted, on one line.
below() { printf '%s' "$out" | tr -d '\r' | grep -F "$1" | sed "s|^.*$(sed 's/[\\.]/\\&/g' <<<"$1")||; s|\\\\|/|g" | sort | tr '\n' ' '; }

# ---- Drives: every image kind ------------------------------------------------
mkdir img
mkfs.fat -C img/F.IMG 1440 >/dev/null && mcopy -s -m -i img/F.IMG src/* ::/
for kind in imd tele copyqm; do
  dsktrans -itype raw -otype $kind img/F.IMG img/F.$kind >/dev/null 2>&1 </dev/null
done
mv img/F.imd img/F.IMD && mv img/F.tele img/F.TD0 && mv img/F.copyqm img/F.CQM
truncate -s 8M disk.raw
printf 'label: dos\n2048,,6\n' | sfdisk -q disk.raw
mkfs.fat -F 16 -s 1 --offset 2048 disk.raw 7168 >/dev/null && mcopy -s -m -i disk.raw@@1M src/* ::/
qemu-img convert -O vpc -o subformat=fixed disk.raw img/FIXED.VHD
qemu-img convert -O vpc disk.raw img/DYN.VHD
qemu-img convert -O vmdk disk.raw img/D.VMD
qemu-img convert -O qcow2 disk.raw img/D.QCO
qemu-img convert -O vdi disk.raw img/D.VDI
genisoimage -quiet -o img/CD.ISO src
cp img/CD.ISO img/CD.BIN
printf 'FILE "CD.BIN" BINARY\r\n  TRACK 01 MODE1/2048\r\n    INDEX 01 00:00:00\r\n' >img/CD.CUE
images="F.IMG F.IMD F.TD0 F.CQM FIXED.VHD DYN.VHD D.VMD D.QCO D.VDI CD.ISO CD.CUE"
for i in $images; do
  search "C=img/$i"
  expect_eq "$i as a drive" "$want" "$(below 'C:\')"
done
# Entered from a folder. The sheet's BIN beside it is an image of its own,
# which the sheet reads whole: the CD is entered once, as the BIN.
search "C=img" -i
for i in $images; do
  at="$i@"
  [[ $i == *.VHD || $i == *.VMD || $i == *.QCO || $i == *.VDI ]] && at="$i#1@"  # the first partition
  [[ $i == CD.CUE ]] && at="CD.BIN@"
  expect_eq "$i entered with -i" "$want" "$(below "C:\\$at\\")"
done
expect_eq "the sheet over CD.BIN not entered too" "" "$(below 'C:\CD.CUE@\')"

# ---- Archives: every kind, in one folder --------------------------------------
flat="HAS.TXT NOT.TXT EDGE.TXT BIG.DAT"
mkdir arcs many
(cd src && arc a ../arcs/A.ARC $flat >/dev/null &&
  $OLD pak ../arcs/P.PAK crushed:HAS.TXT stored:NOT.TXT distilled:BIG.DAT stored:EDGE.TXT &&
  $OLD zoo ../arcs/Z.ZOO lzw:HAS.TXT stored:NOT.TXT lzw:BIG.DAT stored:EDGE.TXT &&
  gcab -cz ../arcs/M.CAB $flat && 7zz a -bd ../arcs/X.7Z $flat >/dev/null &&
  tar cf ../arcs/T.TAR $flat && tar czf ../arcs/T.TGZ $flat &&
  zip -q -9 ../arcs/D.ZIP $flat && arj a -y ../arcs/J.ARJ $flat >/dev/null && lha aq ../arcs/L.LZH $flat)
gzip -c src/HAS.TXT >arcs/HAS.GZ && gzip -c src/NOT.TXT >arcs/NOT.GZ
for f in HAS NOT; do
  cp src/$f.TXT arcs/ && (cd arcs && mscompress $f.TXT) && rm arcs/$f.TXT && mv arcs/$f.TXT_ arcs/$f.TX_
done
python3 - src arcs <<'PY'
import struct, sys
src, out = sys.argv[1], sys.argv[2]
# KWAJ files, stored (method 0), keeping their length and name.
for name in ('HAS', 'NOT'):
    data = open(f'{src}/{name}.TXT', 'rb').read()
    opt = struct.pack('<I', len(data)) + name.encode() + b'\0TXT\0'
    head = b'KWAJ\x88\xf0\x27\xd1' + struct.pack('<HHH', 0, 14 + len(opt), 0x01 | 0x08 | 0x10)
    open(f'{out}/{name}KW.TX_', 'wb').write(head + opt + data)
PY
# A ZIP of more members than are searched ahead at one time, every tenth
# holding the text, between others in a folder of its own.
python3 - many <<'PY'
import sys, zipfile
for z in range(6):
    count = 1500 if z == 3 else 30
    with zipfile.ZipFile(f'{sys.argv[1]}/M{z}.ZIP', 'w', zipfile.ZIP_DEFLATED) as a:
        for k in range(count):
            a.writestr(f'F{k:04d}.TXT', f'member {k}\r\n' + ('and WORDSTAR\r\n' if k % 10 == 7 else 'no\r\n'))
PY

search "C=arcs" -l
# ARCHIVE MATCHES: its members holding the text (last components), or how
# many where the kind names its one member its own way.
while read -r archive matches; do
  got=$(printf '%s' "$out" | tr -d '\r' | grep -F "C:\\$archive " | sed 's|^[^ ]* ||; s|.*[/\\]||' | sort | tr '\n' ' ')
  if [[ $matches =~ ^[0-9]+$ ]]; then
    expect_eq "$archive: members holding the text" "$matches" "$(wc -w <<<"$got")"
  else
    expect_eq "$archive: members holding the text" "$matches " "$got"
  fi
done <<'EOF'
A.ARC BIG.DAT HAS.TXT
P.PAK BIG.DAT HAS.TXT
Z.ZOO BIG.DAT HAS.TXT
M.CAB BIG.DAT HAS.TXT
X.7Z BIG.DAT HAS.TXT
T.TAR BIG.DAT HAS.TXT
T.TGZ BIG.DAT HAS.TXT
D.ZIP BIG.DAT HAS.TXT
J.ARJ BIG.DAT HAS.TXT
L.LZH BIG.DAT HAS.TXT
HAS.GZ 1
NOT.GZ 0
HAS.TX_ 1
NOT.TX_ 0
HASKW.TX_ 1
NOTKW.TX_ 0
EOF
expect_eq "archives: no messages" "" "$err"
search "C=many" -l
expect_eq "many ZIPs: members holding the text" 165 "$(printf '%s' "$out" | grep -c 'WORDSTAR\|F[0-9]*7\.TXT')"
expect_eq "the ZIP of 1,500 members" 150 "$(printf '%s' "$out" | grep -c '^C:\\M3\.ZIP ')"
# With the line after the arrow, and on one core, the same lines.
run_capture env DOSDRIVES="C=many" "$ZORP" -l -t wordstar 'C:*'
lines=$out
run_capture env DOSDRIVES="C=many" taskset -c 0 "$ZORP" -l -t wordstar 'C:*'
expect_eq "many ZIPs with their lines: one core lists what all cores list" "$out" "$lines"

# ---- RAR: other projects' archives ---------------------------------------------
if [[ -d $ZQ_CORPORA/rar ]]; then
  mkdir rars ref
  k=0
  for f in "$ZQ_CORPORA"/rar/*.rar; do
    k=$((k + 1))
    cp "$f" "rars/R$k.RAR"
    unar -q -no-directory -o "ref/R$k.RAR" "$f" >/dev/null 2>&1
  done
  text='run in DOS mode'
  run_capture env DOSDRIVES="C=rars" "$ZORP" -l -pp -t "$text" 'C:*'
  got=$(printf '%s' "$out" | tr -d '\r' | sed 's|^C:\\||; s| .*[/\\]| |; s| | |' | tr 'A-Z' 'a-z' | sort)
  unread=$(printf '%s' "$err" | tr -d '\r' | sed -n 's|^Can.t search C:\\\([^ ]*\) \(.*\): .*|\1 \2|p' |
    sed 's| .*[/\\]| |' | tr 'A-Z' 'a-z' | sort)
  held=$(cd ref && grep -rliF "$text" . | sed 's|^\./||; s|/.*/| |; s|/| |' | tr 'A-Z' 'a-z' | sort)
  [[ -n $held ]] || fail "RAR: unar's members hold the text"
  expect_eq "RAR: the members holding the text, less those named unreadable" \
    "$(comm -23 <(printf '%s\n' "$held") <(printf '%s\n' "$unread"))" "$got"
fi

finish
