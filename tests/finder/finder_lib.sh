# Helpers of the finder tests: images made with mkfs.fat and mtools, their
# listings as mdir reports them and as zorp lists them, both brought to one
# form ("A:\DIR\NAME SIZE|<DIR> YYYY-MM-DD HH:MM", sorted), and FAT patches.
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 TZ=UTC

# mdir_listing IMAGESPEC LETTER: every entry mdir -/ -a reports, "." and
# ".." left out, in the common form.
mdir_listing() {
  mdir -/ -a -i "$1" :: | awk -v L="$2" '
    # mdir names directories by their long names; each is looked up in the
    # short path it was listed under.
    /^Directory for ::/ { p = toupper(substr($0, 17)); gsub("/", "\\", p); sub(/\\$/, "", p)
                          long = L ":" p; dir = (long in short) ? short[long] : long; next }
    /^[^ ]/ && length($0) >= 40 {
      name = substr($0, 1, 8); ext = substr($0, 10, 3)
      sub(/ +$/, "", name); sub(/ +$/, "", ext)
      if (name == "." || name == "..") next
      split(substr($0, 13), f, " ")
      full = toupper(ext == "" ? name : name "." ext)  # mdir shows the lower-case flags
      lname = full
      if (match($0, /[0-9]+:[0-9][0-9]  /)) lname = toupper(substr($0, RSTART + RLENGTH))
      short[long "\\" lname] = dir "\\" full
      if (length(f[3]) == 4) f[3] = "0" f[3]
      print dir "\\" full " " f[1] " " f[2] " " f[3]
    }' | LC_ALL=C sort
}

# expected PREFIX IMAGESPEC: mdir's entries of an image, shown under PREFIX.
expected() { mdir_listing "$2" A | P="$1" awk '{ print ENVIRON["P"] substr($0, 3) }'; }
# inside PREFIX: the listed entries whose path starts with PREFIX and lies
# in no deeper image.
inside() { P="$1" awk 'index($0, ENVIRON["P"]) == 1 && index(substr($0, length(ENVIRON["P"]) + 1), "@") == 0'; }

# zorp_norm: zorp's listing lines on standard input in the common form.
zorp_norm() {
  tr -d '\r' | awk '
    length($0) >= 37 && substr($0, 24, 1) == "-" {
      name = substr($0, 1, 12); sub(/ +$/, "", name)
      size = substr($0, 15, 6); gsub(/ /, "", size)
      if (substr($0, 14, 5) == "<DIR>") size = "<DIR>"
      mo = substr($0, 22, 2); gsub(/ /, "", mo); d = substr($0, 25, 2); y = substr($0, 28, 2)
      h = substr($0, 31, 2); gsub(/ /, "", h); mi = substr($0, 34, 2)
      path = substr($0, 37); sub(/\\$/, "", path)
      yy = (y + 0 < 80) ? 2000 + y : 1900 + y
      printf "%s\\%s %s %04d-%02d-%02d %02d:%s\n", path, name, size, yy, mo, d, h, mi
    }' | LC_ALL=C sort
}

# fill_tree IMAGESPEC: a small tree with sizes, dates, attributes, long
# names and a directory of several clusters.
fill_tree() {
  local img=$1 src=$SCRATCH/src
  rm -rf "$src"; mkdir -p "$src"
  printf 'hello\n' >"$src/README.TXT"; touch -d '1995-01-05 13:07:10' "$src/README.TXT"
  head -c 1234 /dev/zero >"$src/DATA.BIN"; touch -d '2003-07-14 08:30:00' "$src/DATA.BIN"
  printf 'x' >"$src/NOEXT"; touch -d '1999-12-31 23:59:58' "$src/NOEXT"
  printf 'long' >"$src/A long file name.text"; touch -d '2010-02-03 04:05:06' "$src/A long file name.text"
  mmd -i "$img" ::/DOS ::/DOS/BIN ::/UTIL ::/OLD.DIR ::/MANY
  mcopy -m -i "$img" "$src/README.TXT" "$src/DATA.BIN" "$src/NOEXT" "$src/A long file name.text" ::/
  mcopy -m -i "$img" "$src/README.TXT" ::/DOS/BIN/X.EXE
  mcopy -m -i "$img" "$src/DATA.BIN" ::/DOS/COMMAND.COM
  mcopy -m -i "$img" "$src/NOEXT" ::/UTIL/TOOL.BAT
  local i
  for i in $(seq 1 40); do mcopy -m -i "$img" "$src/NOEXT" "::/MANY/F$i.DAT"; done
  mattrib -i "$img" +h ::/README.TXT
  mattrib -i "$img" +s ::/DOS/COMMAND.COM
}

# set_fat12 IMAGE CLUSTER VALUE [FAT_OFFSET FAT_BYTES COPIES]: writes one
# FAT-12 entry into every FAT copy (defaults: a 1.44 MB floppy).
set_fat12() {
  local img=$1 cl=$2 v=$3 base=${4:-512} size=${5:-4608} copies=${6:-2} c
  local off=$((cl * 3 / 2))
  for ((c = 0; c < copies; c++)); do
    local at=$((base + c * size + off))
    local w
    w=$(od -An -tu2 -j "$at" -N2 "$img" | tr -d ' ')
    if ((cl & 1)); then w=$(((w & 0x000F) | (v << 4))); else w=$(((w & 0xF000) | v)); fi
    printf "$(printf '\\x%02x\\x%02x' $((w & 255)) $((w >> 8)))" |
      dd of="$img" bs=1 seek="$at" conv=notrunc status=none
  done
}

# first_cluster IMAGE PATH: the first cluster of a file or directory.
first_cluster() { mshowfat -i "$1" "::$2" | sed -n 's/^[^<]*<\([0-9]*\).*/\1/p' | head -1; }

# dir_lines: the directories of a zorp listing on standard input, as
# "PATH\NAME", in the order listed.
dir_lines() { tr -d '\r' | awk 'substr($0, 14, 5) == "<DIR>" { n = substr($0, 1, 12); sub(/ +$/, "", n)
  p = substr($0, 37); print p n }'; }

# listed: the matches of a zorp listing on standard input, "PATH\NAME"
# each (the mark left out), in the order listed.
listed() { tr -d '\r' | awk 'length($0) >= 37 && substr($0, 24, 1) == "-" {
  n = substr($0, 1, 12); sub(/[ \021]+$/, "", n); print substr($0, 37) n }' | tr '\n' ' '; }
