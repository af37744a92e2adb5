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
