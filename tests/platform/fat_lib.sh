# Helpers of the image-drive scripts: the probe of the platform's services,
# and listings of an image's tree by mdir and by the probe in one format:
# "A:\DIR\NAME SIZE YYYY-MM-DD HH:MM", entries of each directory in disk
# order, directories in name order.
PROBE="$ZQ_BIN/test-tools/zq_probe"
export MTOOLS_SKIP_CHECK=1

by_directory() {
  awk '{ p = $1; sub(/\\[^\\]*$/, "", p); print p "\t" $0 }' | sort -s -t $'\t' -k1,1 | cut -f2-
}

# mdir_tree MTOOLS_SPEC (image or image@@offset)
mdir_tree() {
  mdir -/ -a -i "$1" :: 2>/dev/null | awk '
    /^Directory for ::/ { d = substr($0, 17); sub(/\/$/, "", d); gsub(/\//, "\\", d); next }
    /^[^ ]/ && length($0) >= 13 && $0 !~ /^Total files/ {
      n = substr($0, 1, 8); e = substr($0, 10, 3)
      sub(/ +$/, "", n); sub(/ +$/, "", e)
      if (n == "." || n == "..") next
      split(substr($0, 13), f, " ")
      size = f[1] == "<DIR>" ? 0 : f[1]
      split(f[3], t, ":")
      print "A:" d "\\" n (e == "" ? "" : "." e) " " size " " f[2] " " sprintf("%02d:%s", t[1], t[2])
    }' | by_directory
}

# probe_tree LETTER: the probe's find-first tree, seconds and attributes cut.
probe_tree() {
  "$PROBE" tree "$1" | awk '{ print $1, $2, $3, substr($4, 1, 5) }' | by_directory
}

# fill IMAGE_SPEC (an image, or image@@offset): a tree with subdirectories,
# a long name, an empty file, a file of several clusters, hidden and
# read-only files, set dates.
fill() {
  local image_at=$1 src="$SCRATCH/src"
  rm -rf "$src"; mkdir -p "$src"
  printf 'hello\n' >"$src/hello.txt"; touch -d '1999-05-17 13:45:31' "$src/hello.txt"
  : >"$src/empty"; touch -d '1980-01-01 00:00:00' "$src/empty"
  head -c 70001 /dev/urandom >"$src/big.bin"; touch -d '2107-12-31 23:59:58' "$src/big.bin"
  printf 'long\n' >"$src/long.txt"; touch -d '2024-02-29 12:00:00' "$src/long.txt"
  mmd -i "$image_at" ::DOS ::DOS/BIN ::GAMES ::DOS/BIN/DEEP
  mcopy -m -i "$image_at" "$src/hello.txt" ::HELLO.TXT
  mcopy -m -i "$image_at" "$src/empty" ::DOS/EMPTY
  mcopy -m -i "$image_at" "$src/big.bin" ::DOS/BIN/BIG.BIN
  mcopy -m -i "$image_at" "$src/long.txt" "::GAMES/A Long Name.text"
  mcopy -m -i "$image_at" "$src/hello.txt" ::DOS/BIN/DEEP/LAST.C
  mcopy -m -i "$image_at" "$src/hello.txt" ::HIDDEN.SYS
  mattrib -i "$image_at" +h +s +r ::HIDDEN.SYS
  mdel -i "$image_at" ::DOS/EMPTY  # a deleted entry in the middle
  mcopy -m -i "$image_at" "$src/empty" ::DOS/EMPTY2
}
