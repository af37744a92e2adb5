#!/bin/bash
# Loops and false loops through images, chains and CD records: an ISO whose
# file records all point back at the image itself, entered with -i; the
# same small image twice on two paths (no false loop); a FAT-32 directory
# whose chain runs into its subdirectory's cluster; a file whose chain
# loops; CD records pointing back at the root or at another directory's
# extent, and extents past the image's end. Every walk ends, every damage
# is said, nothing is copied out from repeated clusters, and no image
# changes.
source "$ZQ_TESTS/lib.sh"
source "$ZQ_TESTS/corrupt/corrupt_lib.sh"
cd "$SCRATCH" || exit 1
cdtool() { python3 "$ZQ_TESTS/platform/cd_tools.py" "$@"; }

# ---- An ISO whose 16 file records are the image itself ----------------------
mkdir -p "$SCRATCH/host" "$SCRATCH/iso"
for i in $(seq -w 1 16); do echo "$i" >"$SCRATCH/iso/F$i.ISO"; done
genisoimage -quiet -o "$SCRATCH/host/SELF.ISO" "$SCRATCH/iso"
for i in $(seq -w 1 16); do cdtool setextent "$SCRATCH/host/SELF.ISO" "F$i.ISO;1" 0 end; done
before=$(sha256sum <"$SCRATCH/host/SELF.ISO")
zorp_on "C=$SCRATCH/host" -i 'c:*.iso'
expect_eq "self-holding ISO: exit code" 0 "$rc"
expect_eq "self-holding ISO: the image and its 16 records listed once" 17 "$(listed | wc -l)"
expect_eq "self-holding ISO: each record named, not entered" 16 \
  "$(printf '%s' "$err" | grep -c 'Can.t look inside "C:\\SELF.ISO@\\F[0-9]*.ISO": it holds the bytes of an image it lies in')"
expect_eq "self-holding ISO: unchanged" "$before" "$(sha256sum <"$SCRATCH/host/SELF.ISO")"
# On an image drive of its own: one level more, still bounded.
zorp_on "D=$SCRATCH/host/SELF.ISO" -i 'd:*'
expect_eq "self-holding ISO as a drive: 16 records and 16 x 16 inside" 272 "$(listed | wc -l)"

# ---- The same small image on two paths: no false loop -----------------------
small=$SCRATCH/small.img
mkfs.fat -C -i 12345678 "$small" 160 >/dev/null
mmd -i "$small" ::SUB
echo inside >"$SCRATCH/F.TXT"
mcopy -i "$small" "$SCRATCH/F.TXT" ::SUB/
mkfs.fat -C -i 12345678 "$SCRATCH/b.img" 360 >/dev/null
mcopy -i "$SCRATCH/b.img" "$small" ::INNER2.IMG
mkfs.fat -C -i 12345678 "$SCRATCH/outer.img" 1440 >/dev/null
mcopy -i "$SCRATCH/outer.img" "$small" ::A.IMG
mcopy -i "$SCRATCH/outer.img" "$SCRATCH/b.img" ::B.IMG
zorp_on "C=$SCRATCH/outer.img" -i 'c:f.txt'
expect_eq "same image twice: no loop said" "" "$err"
expect_eq "same image twice: SUB's file found on both paths" \
  "$(printf '%s\n' 'F.TXT C:\A.IMG@\SUB\' 'F.TXT C:\B.IMG@\INNER2.IMG@\SUB\')" "$(listed)"
zorp_on "C=$SCRATCH/outer.img" -i -o "$SCRATCH/out1" 'c:f.txt'
expect_eq "same image twice: both copied out" 2 "$(find "$SCRATCH/out1" -name F.TXT | wc -l)"

# ---- FAT-32: a directory's chain runs into its subdirectory's cluster -------
f32=$SCRATCH/f32.img
mkfs.fat -F 32 -s 1 -C -i 12345678 "$f32" 66000 >/dev/null
mmd -i "$f32" ::P ::P/Q
# ".", "..", Q and 13 files fill P's one cluster: its chain is followed on.
for i in $(seq -w 1 13); do echo "p$i" >"$SCRATCH/P$i.TXT"; mcopy -i "$f32" "$SCRATCH/P$i.TXT" ::P/; done
for i in 1 2 3; do echo "q$i" >"$SCRATCH/Q$i.TXT"; mcopy -i "$f32" "$SCRATCH/Q$i.TXT" ::P/Q/; done
$EDIT "$f32" fat "$($EDIT "$f32" cluster P)" "$($EDIT "$f32" cluster P/Q)"
zorp_on "C=$f32" 'c:*.txt'
expect_eq "FAT-32 cross-linked chain: exit code" 0 "$rc"
expect_eq "FAT-32 cross-linked chain: every file once" \
  "$( (for i in $(seq -w 1 13); do echo "P$i.TXT C:\\P\\"; done; for i in 1 2 3; do echo "Q$i.TXT C:\\P\\Q\\"; done) | sort)" \
  "$(listed | sort)"
expect_contains "FAT-32 cross-linked chain: said" 'Bad cluster chain, directory cut short: "C:\P"' "$err"

# ---- A file whose chain loops -----------------------------------------------
base=$SCRATCH/base.img
make_base_image "$base"
cp "$base" "$SCRATCH/loop.img"
$EDIT "$SCRATCH/loop.img" fat 5 4   # BIG.TXT: 4 -> 5 -> 4 -> ...
before=$(sha256sum <"$SCRATCH/loop.img")
zorp_on "C=$SCRATCH/loop.img" -o "$SCRATCH/out2" 'c:big.txt'
expect_eq "looping file chain: -o exit code" 4 "$rc"
expect_contains "looping file chain: -o refused" 'Can'"'"'t copy out C:\BIG.TXT: read error' "$err"
expect_eq "looping file chain: nothing left" "" "$(find "$SCRATCH/out2" -type f)"
zorp_on "C=$SCRATCH/loop.img" -c 'cat *' 'c:big.txt'
expect_eq "looping file chain: -c exit code" 4 "$rc"
expect_contains "looping file chain: -c refused" 'Can'"'"'t copy for the command C:\BIG.TXT: read error' "$err"
expect_eq "looping file chain: image unchanged" "$before" "$(sha256sum <"$SCRATCH/loop.img")"

# ---- CD records pointing back, across, and past the end ---------------------
mkdir -p "$SCRATCH/cd/A/B" "$SCRATCH/cd/C" "$SCRATCH/cd/Z"
echo x >"$SCRATCH/cd/A/B/X.TXT"
echo y >"$SCRATCH/cd/C/Y.TXT"
echo hello >"$SCRATCH/H.TXT"
(cd "$SCRATCH" && zip -q -X cd/Z/A.ZIP H.TXT)
echo plain >"$SCRATCH/cd/Z/P.TXT"
genisoimage -quiet -o "$SCRATCH/cd.iso" "$SCRATCH/cd"
# extent NAME: the block of the root's record NAME in cd.iso ("." the root's own).
extent() {
  python3 - "$SCRATCH/cd.iso" "$1" <<'EOF'
import struct, sys
d = open(sys.argv[1], 'rb').read()
at = struct.unpack_from('<I', d, 16 * 2048 + 158)[0] * 2048
want = b'\0' if sys.argv[2] == '.' else sys.argv[2].encode()
while d[at]:
    n = d[at + 32]
    if d[at + 33:at + 33 + n] == want:
        print(struct.unpack_from('<I', d, at + 2)[0])
        break
    at += d[at]
EOF
}
root=$(extent .)
c_at=$(extent C)
for row in "back at the root|B|$root|Directory loops back, not walked: \"D:\\A\\B\"" \
           "into another directory|B|$c_at|Directory cross-linked, not walked: \"D:\\A\\B\""; do
  IFS='|' read -r name record lba message <<<"$row"
  cp "$SCRATCH/cd.iso" "$SCRATCH/bad.iso"
  cdtool setextent "$SCRATCH/bad.iso" "$record" "$lba"
  zorp_on "D=$SCRATCH/bad.iso" 'd:*'
  expect_eq "CD record $name: exit code" 0 "$rc"
  expect_eq "CD record $name: said" "$message"$'\r' "$(printf '%s' "$err" | tr -d '\n')"
  expect_contains "CD record $name: the rest listed" 'Y.TXT              2' "$out"
done
cp "$SCRATCH/cd.iso" "$SCRATCH/far.iso"
cdtool setextent "$SCRATCH/far.iso" 'A.ZIP;1' end
cdtool setextent "$SCRATCH/far.iso" 'P.TXT;1' end
zorp_on "D=$SCRATCH/far.iso" -l 'd:*'
expect_contains "CD archive past the end: said" 'Error reading archive: "D:\Z\A.ZIP"' "$err"
zorp_on "D=$SCRATCH/far.iso" -o "$SCRATCH/out3" 'd:p.txt'
expect_eq "CD file past the end: -o exit code" 4 "$rc"
expect_contains "CD file past the end: -o refused" 'Can'"'"'t copy out D:\Z\P.TXT: read error' "$err"
expect_eq "CD file past the end: nothing left" "" "$(find "$SCRATCH/out3" -type f)"

finish
