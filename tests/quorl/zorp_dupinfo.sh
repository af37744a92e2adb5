# zorp's duplicate-info file, written by the real zorp on FAT images made
# by mkfs.fat and mcopy: the README example byte for byte, one directory
# record per directory with written files, nothing for matched directories,
# the -uu echo, and nothing at all on standard output under -upp.
source "$ZQ_TESTS/quorl/quorl_lib.sh"
export MTOOLS_SKIP_CHECK=1

# The README of the example: 1,234 bytes dated 1-5-95 10:30:00, in C:.
mkdir -p "$SCRATCH/one"
head -c 1234 /dev/zero >"$SCRATCH/one/README"
touch -d '1995-01-05 10:30:00' "$SCRATCH/one/README"
mkfs.fat -C -n ONE "$SCRATCH/one.img" 1440 >/dev/null
mcopy -m -i "$SCRATCH/one.img" "$SCRATCH/one/README" ::/
DOSDRIVES="C=$SCRATCH/one.img" run_capture "$ZORP" -upp C:
expect_eq "README: exit code" 0 "$rc"
expect_eq "README: nothing on standard output" "" "$out"
expect_eq "README: the bytes" "02433a86c053251ed204000052454144 4d45" \
  "$(xxd -p -c 16 zorplist.tmp | paste -sd' ')"
rm -f zorplist.tmp

# C:\A, C:\A\B, C:\B with files; C:\E without; every directory matches "*".
img="$SCRATCH/dirs.img"
mkfs.fat -C -n DIRS "$img" 1440 >/dev/null
mmd -i "$img" ::A ::A/B ::B ::E
echo x >"$SCRATCH/x.txt"
for to in ::A/X.TXT ::A/Y.TXT ::A/B/Z.TXT ::B/W.C; do mcopy -i "$img" "$SCRATCH/x.txt" "$to"; done

# records FILE: one line per record, "D text" or "F name size".
records() {
  python3 - "$1" <<'PY'
import struct, sys
b = open(sys.argv[1], "rb").read()
at = 0
while at < len(b):
    n = b[at] & 0x7F
    if b[at] & 0x80:
        size = struct.unpack_from("<I", b, at + 5)[0]
        print("F", b[at + 9:at + 9 + n].decode(), size)
        at += 9 + n
    else:
        print("D", b[at + 1:at + 1 + n].decode())
        at += 1 + n
PY
}
DOSDRIVES="C=$img" run_capture "$ZORP" -upp C:
expect_eq "directories: records" "D C:\\A
F X.TXT 2
F Y.TXT 2
D C:\\A\\B
F Z.TXT 2
D C:\\B
F W.C 2" "$(records zorplist.tmp)"
expect_eq "directories: same files as mdir lists" \
  "$(mdir -/ -b -i "$img" ::/ | grep -v '/$' | sed 's|.*/||' | sort | paste -sd' ')" \
  "$(records zorplist.tmp | awk '$1 == "F" {print $2}' | sort | paste -sd' ')"

# -uu echoes each directory as its record is written; -u alone echoes none.
DOSDRIVES="C=$img" run_capture "$ZORP" -uupp C:
expect_eq "-uu: echo" "C:\\A
C:\\A\\B
C:\\B
" "$out"
DOSDRIVES="C=$img" run_capture "$ZORP" -upp 'C:*.C'
expect_eq "one search, one match" "D C:\\B
F W.C 2" "$(records zorplist.tmp)"
DOSDRIVES="C=$img" run_capture "$ZORP" -upp 'C:*.Q'
expect_eq "no match: empty file" 0 "$(stat -c %s zorplist.tmp)"
rm -f zorplist.tmp

finish
