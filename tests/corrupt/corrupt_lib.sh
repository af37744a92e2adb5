# Helpers of the corrupt-input tests: a small FAT-12 image made by mkfs.fat
# and mtools, edits of it, and a run of zorp that must end in bounded time
# without a sanitizer report and leave the image as it was.
EDIT="python3 $ZQ_TESTS/corrupt/fat_edit.py"
export TZ=UTC

# make_base_image IMG: the root holds BIG.TXT (clusters 4-6), DESCRIPT.ION
# (7), A.ZIP (8-9) and SUB (2 and 30, twenty files), SUB holds DEEP (3).
make_base_image() {
  local src=$SCRATCH/src
  rm -rf "$src"; mkdir -p "$src/SUB"
  local i
  for i in $(seq -w 1 20); do echo "$i" > "$src/SUB/F$i.TXT"; done
  seq 1 400 > "$src/BIG.TXT"
  printf 'big.txt numbers\r\n' > "$src/DESCRIPT.ION"
  touch -d '2021-03-04 05:06:00' "$src"/* "$src"/SUB/*
  (cd "$src" && zip -q -X A.ZIP BIG.TXT)
  touch -d '2021-03-04 05:06:00' "$src/A.ZIP"
  rm -f "$1"
  mkfs.fat -C -s 1 -i 12345678 "$1" 360 >/dev/null
  mmd -i "$1" ::SUB ::SUB/DEEP
  mcopy -m -i "$1" "$src/BIG.TXT" "$src/DESCRIPT.ION" "$src/A.ZIP" ::
  mcopy -m -i "$1" "$src"/SUB/* ::SUB/
  mcopy -m -i "$1" "$src/SUB/F01.TXT" ::SUB/DEEP/
}

# listed: the name and the path of every listing line of $out, one a line.
listed() { printf '%s' "$out" | tr -d '\r' | awk 'NF >= 4 && $0 !~ /^(ZORP|Scanned| )/ {print $1, $NF}'; }

# zorp_on TABLE ARGS...: zorp run with DOSDRIVES=TABLE, bounded in time;
# a hang, a crash or a sanitizer report is a failure of its own.
zorp_on() {
  local table=$1; shift
  DOSDRIVES=$table run_capture timeout 30 "$ZORP" "$@"
  if (( rc == 124 || (rc > 128 && rc < 255) )) || [[ "$err" == *Sanitizer* || "$err" == *"runtime error"* ]]; then
    fail "zorp $* on $table: ended with $rc"
    printf '%s\n' "$err" | head -20 >&2
  fi
}
