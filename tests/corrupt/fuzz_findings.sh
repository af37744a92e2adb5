#!/bin/bash
# Every input that a fuzz target once found a fault with, kept in
# findings/<target>/, run again through the real programs the way that
# target runs it (its last byte picks the options): each run must end in
# bounded time without a crash or a sanitizer report, and an image must be
# left as it was.
source "$ZQ_TESTS/lib.sh"
here=$ZQ_TESTS/corrupt/findings
cd "$SCRATCH" || exit 1
mkdir -p bin
cp "$QUORL" bin/quorl
printf '#!/bin/sh\nexit 0\n' > bin/zorp  # leaves the prepared zorplist.tmp as it is
chmod +x bin/zorp

ended_well() {  # NAME: the last run_capture ended by itself, cleanly
  if (( rc == 124 || (rc > 128 && rc < 255) )) || [[ "$err" == *Sanitizer* || "$err" == *"runtime error"* ]]; then
    fail "$1: ended with $rc"
    printf '%s\n' "$err" | head -20 >&2
  else
    pass
  fi
}
last_byte() { local b; b=$(tail -c 1 "$1" | od -An -tu1 | tr -d ' '); echo "${b:-0}"; }

for f in "$here"/image/*; do
  [[ -f $f ]] || continue
  m=$(last_byte "$f"); cp "$f" img
  walks=(-30 -31 -32 -31); args=("${walks[m & 3]}" -l -4)
  (( m & 4 )) && args+=(-e); (( m & 8 )) && args+=(-u); (( m & 16 )) && args+=(-ll)
  (( m & 32 )) && args+=('c:*.*') || args+=(c:)
  table=C=img; (( m & 64 )) && table='C=img#1'
  DOSDRIVES=$table DOSMEM=64 run_capture timeout 30 "$ZORP" "${args[@]}"
  ended_well "image $(basename "$f")"
  cmp -s "$f" img && pass || fail "image $(basename "$f"): image changed"
done

# CD images: the volume from sector 16 on, behind 16 empty sectors, in
# 2048-byte sectors or raw ones of mode 1 or 2, as the cd target lays it out.
cd_image() {  # INPUT OUTPUT
  python3 - "$1" "$2" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
mode = data[-1] if data else 0
cooked = bytes(16 * 2048) + data
image = bytearray(b'\xaa' * 4096 if mode & 64 else b'')
raw = mode & 3
if raw in (0, 3):
    image += cooked
else:
    for at in range(0, len(cooked), 2048):
        piece = cooked[at:at + 2048]
        head = bytes([0] + [255] * 10 + [0] * 4 + [raw]) + (bytes(8) if raw == 2 else b'')
        sector = head + piece
        image += sector + bytes(2352 - len(sector)) if len(piece) == 2048 else sector
open(sys.argv[2], 'wb').write(image)
PY
}
for f in "$here"/cd/*; do
  [[ -f $f ]] || continue
  m=$(last_byte "$f"); cd_image "$f" img; cp img img.before
  args=(-l -4); (( m & 4 )) && args+=(-e); (( m & 8 )) && args+=(-u); (( m & 16 )) && args+=(-ll)
  (( m & 32 )) && args+=('c:*.*') || args+=(c:)
  table=C=img; (( m & 64 )) && table='C=img@@4096'
  DOSDRIVES=$table DOSMEM=64 run_capture timeout 30 "$ZORP" "${args[@]}"
  ended_well "cd $(basename "$f")"
  cmp -s img.before img && pass || fail "cd $(basename "$f"): image changed"
  rm -f img img.before zorplist.tmp
done

# Entered images: the outer drive's image (a CD volume behind 16 empty
# sectors when bit 6 of the last byte is set), drive C: itself or a file
# DISK.IMG on a host drive C: (bit 7), walked with -i as the entered target
# walks it.
for f in "$here"/entered/*; do
  [[ -f $f ]] || continue
  m=$(last_byte "$f"); rm -rf host img; mkdir host
  name=img; (( m & 128 )) && name=host/DISK.IMG
  { (( m & 64 )) && head -c 32768 /dev/zero; cat "$f"; } > "$name"
  cp "$name" img.before
  walks=(-30 -31 -32 -30); args=(-i "${walks[m & 3]}"); (( m & 16 )) && args+=(-ll) || args+=(-l)
  (( (m & 3) == 3 )) && args+=(-4)
  (( m & 4 )) && args+=(-b); (( m & 8 )) && args+=(-u); (( m & 32 )) && args+=(-w)
  table=C=img; (( m & 128 )) && table=C=host
  DOSDRIVES=$table DOSMEM=64 run_capture timeout 30 "$ZORP" "${args[@]}" c:
  ended_well "entered $(basename "$f")"
  cmp -s img.before "$name" && pass || fail "entered $(basename "$f"): image changed"
  rm -rf host img img.before zorplist.tmp
done

# Chains: the image front, its edits and the mode byte, rebuilt as the
# target builds them; a delete run is answered Y and may write.
for f in "$here"/chains/*; do
  [[ -f $f ]] || continue
  m=$(python3 "$ZQ_TESTS/corrupt/chains_input.py" "$f" img)
  walks=(-32 -32 -31 -30); args=("${walks[m & 3]}"); run=$(( (m >> 2) & 3 ))
  (( run == 1 )) && args+=(-upp); (( run == 2 )) && args+=(-cDEL*)
  (( m & 16 )) && args+=(-l); (( m & 32 )) && args+=('c:*.TXT') || args+=(c:)
  cp img img.before
  head -c 4096 /dev/zero | tr '\0' Y > keys
  DOSDRIVES=C=img DOSMEM=64 run_capture timeout 30 bash -c '"$@" < keys' run "$ZORP" "${args[@]}"
  ended_well "chains $(basename "$f")"
  (( run == 2 )) || { cmp -s img.before img && pass || fail "chains $(basename "$f"): image changed"; }
  rm -f img img.before zorplist.tmp
done

for f in "$here"/archive/*; do
  [[ -f $f ]] || continue
  m=$(last_byte "$f"); rm -rf t; mkdir t
  case $(head -c 5 "$f" | od -An -c | tr -d ' ') in
    PK*) name=ARCHIVE.ZIP ;; \`352*) name=ARCHIVE.ARJ ;; ??-l*) name=ARCHIVE.LZH ;;
    *) names=(ARCHIVE.ZIP ARCHIVE.ARJ ARCHIVE.LZH); b=$(head -c 1 "$f" | od -An -tu1 | tr -d ' ')
       name=${names[${b:-0} % 3]} ;;
  esac
  cp "$f" "t/$name"
  args=(-ll); (( m & 1 )) && args+=(-b); (( m & 2 )) && args+=(-u)
  (( m & 4 )) && args+=('c:*.*') || args+=(c:)
  DOSDRIVES=C=t run_capture timeout 30 "$ZORP" "${args[@]}"
  ended_well "archive $(basename "$f")"
done

for f in "$here"/descriptions/*; do
  [[ -f $f ]] || continue
  m=$(last_byte "$f"); rm -rf t; mkdir -p t/SUB
  for n in FILE.TXT A README SUB/DESCRIPT.ION; do printf 'file.txt x\r\n' > "t/$n"; done
  cp "$f" t/DESCRIPT.ION
  words=(c: c:A 'c:*' 'c:?*E*' 'c:[A-Z]*' c:X 'c:*.*' c:FILE); args=(-4)
  (( m & 8 )) && args+=(-l); (( m & 16 )) && args+=(-m3)
  args+=("${words[m & 7]}")
  DOSDRIVES=C=t run_capture timeout 30 "$ZORP" "${args[@]}"
  ended_well "descriptions $(basename "$f")"
done

for f in "$here"/dupinfo/*; do
  [[ -f $f ]] || continue
  m=$(last_byte "$f"); cp "$f" zorplist.tmp; rm -f pagefile.tmp
  args=(); (( m & 1 )) && args+=(-d)
  (( m & 2 )) && { (( m & 4 )) && args+=(-ii) || args+=(-i); }
  (( m & 8 )) && args+=(-n); (( m & 16 )) && { (( m & 32 )) && args+=(-vv) || args+=(-v); }
  (( m & 64 )) && args+=(-q)
  mem=16; (( m & 128 )) && mem=8
  xms=64; (( m & 1 )) && xms=0
  DOSDRIVES=C=. DOSMEM=$mem XMSMEM=$xms run_capture timeout 30 bin/quorl "${args[@]}" c:
  ended_well "dupinfo $(basename "$f")"
  [[ -e zorplist.tmp || -e pagefile.tmp ]] && fail "dupinfo $(basename "$f"): temporary file left"
done

# Patterns: the first line is the search's pattern on a small tree.
mkdir -p p/SUB && touch p/ONE.TXT p/TWO.DOC p/SUB/README p/A.B
for f in "$here"/pattern/*; do
  [[ -f $f ]] || continue
  pattern=$(head -n 1 "$f" | tr -d '\0')
  DOSDRIVES=C=p run_capture timeout 30 "$ZORP" "c:$pattern"
  ended_well "pattern $(basename "$f")"
done

# Settings and command lines: DOSDRIVES, ZORP and the words, one a line.
mkdir -p t && echo one > t/ONE.TXT
for f in "$here"/command_line/*; do
  [[ -f $f ]] || continue
  { IFS= read -r drives; IFS= read -r zorp_value; IFS= read -r words; } < <(tr -d '\0' <"$f")
  # shellcheck disable=SC2086
  DOSDRIVES=$drives ZORP=$zorp_value COMSPEC=/bin/true run_capture timeout 30 "$ZORP" $words
  ended_well "command line $(basename "$f")"
done
pass
finish
