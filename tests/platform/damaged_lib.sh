# Helpers of the damaged-image tests: an image's fingerprint, and a walk of
# its whole tree with every file read, bounded in time.
# fingerprint IMAGE: the modification time catches any write to a large
# sparse image; small images are hashed as well.
fingerprint() {
  local size; size=$(stat -c %s "$1")
  stat -c '%s %y' "$1"
  if (( size <= 50000000 )); then sha256sum <"$1"; fi
}

# survive NAME DOSDRIVES: the whole tree and every file read, in bounded time.
survive() {
  local name=$1 table=$2 img=${2#A=}
  img=${img%%#*}; img=${img%%@@*}
  local before; before=$(fingerprint "$img")
  DOSDRIVES=$table timeout 60 "$PROBE" tree A >"$SCRATCH/tree" 2>"$SCRATCH/tree.err"
  local rc=$?
  if (( rc == 0 )); then pass; else fail "$name: tree ended with $rc"; fi
  local path bad=0
  while read -r path _; do
    DOSDRIVES=$table timeout 60 "$PROBE" cat "$path" >/dev/null 2>"$SCRATCH/cat.err"
    rc=$?
    (( rc >= 124 )) && bad=$rc
    grep -q 'Sanitizer\|runtime error' "$SCRATCH/cat.err" && bad=1
  done < <(awk '$5 !~ /1.$/' "$SCRATCH/tree")
  if (( bad == 0 )); then pass; else fail "$name: a file read ended with $bad"; fi
  expect_eq "$name: image unchanged" "$before" "$(fingerprint "$img")"
}
