# Helpers of the tests of what zorp finds inside images and archives: a
# collection of floppy images (mkfs.fat, mcopy) with copies repeated across
# images, the images loose, in stored and deflated ZIPs, in an image, on an
# ISO (genisoimage), and archives inside; and a reader of the
# duplicate-info file that prints each file record's full path.
export MTOOLS_SKIP_CHECK=1 TZ=UTC

# put IMAGE DOSPATH TEXT: a file with a known date on a floppy image.
inside_put() {
  local f=$SCRATCH/.put
  printf '%s\n' "$3" >"$f"
  touch -d '1994-07-08 09:10:00' "$f"
  mcopy -o -m -i "$1" "$f" "::$2"
}

# inside_floppy IMAGE KB NAME...: a floppy holding each NAME=TEXT pair
# (NAME may be DIR/NAME; DIR is made).
inside_floppy() {
  local img=$1 kb=$2
  shift 2
  mkfs.fat -C "$img" "$kb" >/dev/null
  local pair name
  for pair in "$@"; do
    name=${pair%%=*}
    if [[ $name == */* ]]; then mmd -D s -i "$img" "::/${name%/*}" 2>/dev/null; fi
    inside_put "$img" "/$name" "${pair#*=}"
  done
}

# dupinfo_paths FILE: one line per file record, its directory text and
# name joined as zorp -p joins them (no backslash after an archive's blank
# or a member's folder).
dupinfo_paths() {
  python3 - "$1" <<'PY'
import sys
d = open(sys.argv[1], 'rb').read()
i, cur = 0, ''
while i < len(d):
    b = d[i]
    if b < 0x80:
        cur = d[i + 1:i + 1 + b].decode('latin1'); i += 1 + b
    else:
        n = b & 0x7f
        name = d[i + 9:i + 9 + n].decode('latin1')
        print(cur + name if cur.endswith((' ', '/')) else cur + '\\' + name)
        i += 9 + n
PY
}
