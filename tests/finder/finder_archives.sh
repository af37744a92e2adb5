# The entry handler's side of archives: members listed with the archive's
# path, nested stored archives walked in place with -ll, compressed ones
# reported, -lb, on a FAT-walked image and on a host drive.
source "$ZQ_TESTS/lib.sh"
source "$ZQ_TESTS/finder/finder_lib.sh"

src=$SCRATCH/src
mkdir -p "$src"
(
  cd "$src" || exit 1
  printf 'hello\n' >A.TXT
  printf 'inner\n' >B.TXT
  seq 1 3000 >BIG.TXT
  zip -q -0 INNER.ZIP B.TXT
  zip -q -0 PACKED.ZIP BIG.TXT
  zip -q -0 OUTER.ZIP A.TXT INNER.ZIP
  zip -q -9 DEEP.ZIP PACKED.ZIP
  rm A.TXT B.TXT BIG.TXT INNER.ZIP PACKED.ZIP
)
img=$SCRATCH/arc.img
mkfs.fat -C -F 12 "$img" 1440 >/dev/null
mmd -i "$img" ::/DATA
mcopy -i "$img" "$src/OUTER.ZIP" "$src/DEEP.ZIP" ::/DATA/

for drive in "C=$img" "C=$src"; do
  dir='C:\DATA'
  [[ $drive == "C=$src" ]] && dir='C:'
  DOSDRIVES=$drive run_capture "$ZORP" -ll -pp "c:*"
  # The compressed PACKED.ZIP inside DEEP.ZIP is unpacked and walked too.
  expect_eq "$drive: -ll members and nested members" "$(printf '%s\n' \
    "$dir\\DEEP.ZIP PACKED.ZIP" "$dir\\DEEP.ZIP@PACKED.ZIP BIG.TXT" \
    "$dir\\OUTER.ZIP A.TXT" "$dir\\OUTER.ZIP INNER.ZIP" "$dir\\OUTER.ZIP@INNER.ZIP B.TXT")" \
    "$(printf '%s' "$out" | tr -d '\r' | sort)"
  expect_eq "$drive: a compressed inner archive walked without a message" "" "$err"
  DOSDRIVES=$drive run_capture "$ZORP" -lb -pp "c:*.ZIP"
  expect_eq "$drive: -lb lists the archives too" "$(printf '%s\n' \
    "$dir\\DEEP.ZIP PACKED.ZIP" "$dir\\DEEP.ZIP" "$dir\\OUTER.ZIP INNER.ZIP" "$dir\\OUTER.ZIP" | sort)" \
    "$(printf '%s' "$out" | tr -d '\r' | sort)"
done
finish
