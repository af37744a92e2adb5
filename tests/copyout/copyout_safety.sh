#!/usr/bin/env bash
# Copy-out stays inside its directory and leaves nothing half done: member
# names with "..", leading slashes and backslashes, drive prefixes, device
# names and control bytes land inside DIR, made safe; a symbolic link inside
# DIR is not followed; a file already there is not replaced; a member that
# fails (damaged data, a CRC mismatch, expansion beyond its declared size,
# data cut short, encryption, an unknown method, a full disk) is reported
# with its path and reason and removed, the run goes on with the others,
# and the exit code says that something failed.
source "$(dirname "$0")/../lib.sh"
export TZ=UTC
cd "$SCRATCH"
mkdir -p drive elsewhere

# Names an archive may hold, and where each must land below DIR/C/EVIL.ZIP@.
python3 - <<'PY'
import zipfile
names = {
    '../../evil1.txt': '__/__/evil1.txt',
    '/abs/evil2.txt': 'abs/evil2.txt',
    '\\\\back\\\\evil3.txt': 'back/evil3.txt',
    'C:\\\\drive\\\\evil4.txt': 'C_/drive/evil4.txt',
    'dir/./x/../evil5.txt': 'dir/x/__/evil5.txt',
    'CON': '_CON',
    'sub/aux.txt': 'sub/_aux.txt',
    'ctl\x01na\x1bme.txt': 'ctl_na_me.txt',
    'com1.dat': '_com1.dat',
    'plain.txt': 'plain.txt',
}
with zipfile.ZipFile('drive/EVIL.ZIP', 'w') as z:
    for n in names:
        z.writestr(zipfile.ZipInfo(n, (1995, 5, 6, 7, 8, 10)), 'contents of %r\n' % n)
open('expected', 'w').write(''.join('%s\n' % v for v in sorted(names.values())))
PY
run_capture env DOSDRIVES="C=drive" "$ZORP" -pp -l -o out 'C:*.*'
expect_eq "evil names: exit code" 0 "$rc"
expect_eq "evil names: where each landed" "$(cat expected)" "$(cd out/C/EVIL.ZIP@ && find . -type f | sed 's|^\./||' | LC_ALL=C sort)"
expect_eq "evil names: nothing outside DIR" "" "$(find "$SCRATCH" -name 'evil*' -not -path "$SCRATCH/out/*")"
expect_eq "evil names: nothing but C in DIR" "C" "$(ls out)"

# A symbolic link inside DIR is never followed: not as a directory, not as
# the file's own name.
mkdir -p link/C
ln -s "$SCRATCH/elsewhere" link/C/EVIL.ZIP@
run_capture env DOSDRIVES="C=drive" "$ZORP" -pp -l -o link 'C:plain.txt'
expect_eq "link as a directory: exit code" 4 "$rc"
expect_contains "link as a directory: reported" "Can't copy out C:\\EVIL.ZIP plain.txt: access denied" "$err"
expect_eq "link as a directory: nothing written through it" "" "$(ls elsewhere)"
rm link/C/EVIL.ZIP@ && mkdir link/C/EVIL.ZIP@
printf 'keep\n' >elsewhere/target
ln -s "$SCRATCH/elsewhere/target" link/C/EVIL.ZIP@/plain.txt
run_capture env DOSDRIVES="C=drive" "$ZORP" -pp -l -o link 'C:plain.txt'
expect_eq "link as the name: exit code" 4 "$rc"
expect_contains "link as the name: reported" "already there, not replaced" "$err"
expect_eq "link as the name: its target unchanged" "keep" "$(cat elsewhere/target)"

# A file already there is not replaced; the others still come out.
mkdir -p again/C/EVIL.ZIP@
printf 'mine\n' >again/C/EVIL.ZIP@/plain.txt
run_capture env DOSDRIVES="C=drive" "$ZORP" -pp -l -o again 'C:*.*'
expect_eq "already there: exit code" 4 "$rc"
expect_eq "already there: one message" \
  $'Can\'t copy out C:\\EVIL.ZIP plain.txt: already there, not replaced\r\n' "$err"
expect_eq "already there: kept" "mine" "$(cat again/C/EVIL.ZIP@/plain.txt)"
expect_eq "already there: the others out" 10 "$(find again -type f | wc -l)"

# Failing members between good ones: each reported and removed, the walk
# goes on. BAD.ZIP: GOOD1, a deflated member with damaged data, one whose
# stored CRC is wrong, one that declares fewer bytes than it expands to,
# an encrypted one, one packed with bzip2 and marked as PPMd (method 98,
# which no decoder here reads), GOOD2.
mkdir -p bad/src
(cd bad/src && seq 1 20000 >GOOD1.TXT && seq 5 30000 >DAMAGED.TXT && seq 7 9000 >BADCRC.TXT &&
  head -c 300000 /dev/zero >BOMB.BIN && printf 'secret\n' >SECRET.TXT && seq 1 500 >BZIP.TXT && seq 3 3000 >GOOD2.TXT &&
  zip -q -9 ../../drive/BAD.ZIP GOOD1.TXT DAMAGED.TXT BADCRC.TXT BOMB.BIN &&
  zip -q -P pw ../../drive/BAD.ZIP SECRET.TXT && zip -q -Z bzip2 ../../drive/BAD.ZIP BZIP.TXT &&
  zip -q ../../drive/BAD.ZIP GOOD2.TXT)
python3 - drive/BAD.ZIP <<'PY'
import struct, sys
path = sys.argv[1]
a = bytearray(open(path, 'rb').read())
def local(name):
    at = 0
    while a[at:at + 4] == b'PK\x03\x04':
        n, x = struct.unpack_from('<HH', a, at + 26)
        c = struct.unpack_from('<I', a, at + 18)[0]
        if a[at + 30:at + 30 + n] == name:
            return at, at + 30 + n + x, c
        at += 30 + n + x + c
def central(name):
    at = a.find(b'PK\x01\x02')
    while a[at:at + 4] == b'PK\x01\x02':
        n, x, k = struct.unpack_from('<HHH', a, at + 28)
        if a[at + 46:at + 46 + n] == name:
            return at
        at += 46 + n + x + k
h, data, c = local(b'DAMAGED.TXT')
for k in range(data + c // 3, data + c // 3 + 40):
    a[k] ^= 0x5A
h, data, c = local(b'BADCRC.TXT')
a[h + 14] ^= 1; a[central(b'BADCRC.TXT') + 16] ^= 1
h, data, c = local(b'BOMB.BIN')
struct.pack_into('<I', a, h + 22, 1000); struct.pack_into('<I', a, central(b'BOMB.BIN') + 24, 1000)
h = struct.unpack_from('<I', a, central(b'BZIP.TXT') + 42)[0]  # after the encrypted one's descriptor
struct.pack_into('<H', a, h + 8, 98); struct.pack_into('<H', a, central(b'BZIP.TXT') + 10, 98)
open(path, 'wb').write(a)
PY
run_capture env DOSDRIVES="C=drive" "$ZORP" -pp -l -o badout 'C:*.*'
expect_eq "failures: exit code" 4 "$rc"
expect_contains "damaged data" "Can't copy out C:\\BAD.ZIP DAMAGED.TXT: " "$err"
expect_contains "CRC mismatch" "Can't copy out C:\\BAD.ZIP BADCRC.TXT: CRC mismatch" "$err"
expect_contains "beyond the declared size" "Can't copy out C:\\BAD.ZIP BOMB.BIN: expands beyond its size" "$err"
expect_contains "encrypted" "Can't copy out C:\\BAD.ZIP SECRET.TXT: encrypted" "$err"
expect_contains "unknown method" "Can't copy out C:\\BAD.ZIP BZIP.TXT: method 98 not supported" "$err"
expect_eq "failures: only the good ones are left" "badout/C/BAD.ZIP@/GOOD1.TXT
badout/C/BAD.ZIP@/GOOD2.TXT" "$(find badout -path '*BAD.ZIP@*' -type f | sort)"
cmp -s badout/C/BAD.ZIP@/GOOD2.TXT bad/src/GOOD2.TXT && pass || fail "the member after the failures differs"
expect_eq "failures: one line each" 5 "$(grep -c "^Can't copy out C:.BAD.ZIP" <<<"$err")"

# An LZH member cut short.
mkdir -p cut/src && seq 1 30000 >cut/src/SEQ.TXT && (cd cut/src && lha aq ../whole.lzh SEQ.TXT >/dev/null) &&
  head -c "$(( $(stat -c %s cut/whole.lzh) - 1000 ))" cut/whole.lzh >cut/CUT.LZH && rm -r cut/src cut/whole.lzh
run_capture env DOSDRIVES="C=cut" "$ZORP" -pp -l -o cutout 'C:*.*'
expect_eq "cut short: exit code" 4 "$rc"
expect_contains "cut short: reported" "Can't copy out C:\\CUT.LZH " "$err"
expect_eq "cut short: nothing left" "" "$(find cutout -type f)"

# A full disk (a file size limit stands in for it): reported, removed.
mkdir -p full/src
(cd full/src && seq 1 100000 >BIG.TXT && printf 'small\n' >SMALL.TXT && zip -q -9 ../../drive/FULL.ZIP BIG.TXT SMALL.TXT)
run_capture bash -c "trap '' XFSZ; ulimit -f 100; DOSDRIVES=C=drive exec '$ZORP' -pp -l -o fullout 'C:*.*'"
expect_eq "full disk: exit code" 4 "$rc"
expect_contains "full disk: reported" "Can't copy out C:\\FULL.ZIP BIG.TXT: " "$err"
[[ ! -e fullout/C/FULL.ZIP@/BIG.TXT ]] && pass || fail "full disk: the part written is left behind"
expect_eq "full disk: the small one out" "small" "$(cat fullout/C/FULL.ZIP@/SMALL.TXT 2>/dev/null)"

# A target that cannot be a directory ends the run before anything is scanned.
printf 'file\n' >notadir
run_capture env DOSDRIVES="C=drive" "$ZORP" -pp -o notadir 'C:*.*'
expect_eq "unusable target: exit code" 255 "$rc"
expect_contains "unusable target: message" "Can't copy out into \`notadir'" "$err"
expect_eq "unusable target: nothing listed" "" "$out"
finish
