#!/bin/bash
# The Zip64 and streamed forms zip writes, each listed by zorp -l as unzip
# lists it, with nothing on standard error: a member streamed from standard
# input (sizes all ones in its header, a Zip64 extra, or a data descriptor
# through a pipe), a Zip64 end record and locator between the directory and
# the end record, zip -fz (also through a pipe, where zip leaves the Zip64
# end record out), Zip64 directory offsets that lie far beyond the file,
# which are refused, never added to, and a streamed archive stored inside
# another (-ll), whose offsets count from its own start.
source "$ZQ_TESTS/lib.sh"
source "$ZQ_TESTS/archive/tools.sh"
export TZ=UTC
cd "$SCRATCH" || exit 1
mkdir -p drive
printf 'some data here\n' > f
touch -d '2021-03-04 05:06:08' f

# The Zip64 end record's directory offset (8 bytes at its offset 48) set to VALUE.
set_zip64_offset() {  # FILE VALUE
  python3 - "$1" "$2" <<'PY'
import struct, sys
p, value = sys.argv[1], int(sys.argv[2], 0)
a = bytearray(open(p, 'rb').read())
at = a.rfind(b'PK\x06\x06')
assert at >= 0, 'no Zip64 end record'
struct.pack_into('<Q', a, at + 48, value)
open(p, 'wb').write(a)
PY
}

# name | how the archive is made (in the scratch folder, as ARCHIVE)
cases=(
  "streamed to a file|zip -q - - < f > ARCHIVE"
  "streamed through a pipe|zip -q - - < f | cat > ARCHIVE"
  "standard input into a named archive|zip -q ARCHIVE - < f"
  "cat into zip - -|cat f | zip -q - - > ARCHIVE"
  "zip -fz|zip -q -fz ARCHIVE f"
  "zip -fz streamed to a file|zip -q -fz - - < f > ARCHIVE"
  "zip -fz through a pipe (no Zip64 end record)|zip -q -fz - - < f | cat > ARCHIVE"
  "Zip64 directory offset 2^63|zip -q -fz - - < f > ARCHIVE; set_zip64_offset ARCHIVE 0x8000000000000000"
  "Zip64 directory offset all ones|zip -q -fz - - < f > ARCHIVE; set_zip64_offset ARCHIVE 0xFFFFFFFFFFFFFFFF"
  "Zip64 directory offset past the file|zip -q -fz - f - < f > ARCHIVE; set_zip64_offset ARCHIVE 0x10000"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name make <<<"$row"
  rm -f drive/* ARCHIVE in.zip
  eval "${make//ARCHIVE/A.ZIP}" || { fail "$name: the archive could not be made"; continue; }
  cp A.ZIP drive/A.ZIP
  want=$(expected_zip A.ZIP | to_listing 'C:\A.ZIP ')
  [[ -n $want ]] || { fail "$name: unzip lists nothing"; continue; }
  DOSDRIVES="C=$SCRATCH/drive" run_capture "$ZORP" -l c:
  expect_eq "$name: exit code" 0 "$rc"
  expect_eq "$name: every member as unzip lists it" "$want" "$(listing_lines "$out")"
  expect_eq "$name: nothing on standard error" "" "$err"
  rm -f A.ZIP
done

# A streamed Zip64 archive stored inside another, walked in place (-ll).
rm -f drive/*
zip -q -fz - - < f | cat > in.zip
zip -q -0 -X drive/OUTER.ZIP f in.zip
want=$(expected_zip drive/OUTER.ZIP | to_listing 'C:\OUTER.ZIP '; expected_zip in.zip | to_listing 'C:\OUTER.ZIP@in.zip ')
DOSDRIVES="C=$SCRATCH/drive" run_capture "$ZORP" -ll c:
expect_eq "inner streamed archive: its members with the at-sign path" "$want" "$(listing_lines "$out")"
expect_eq "inner streamed archive: nothing on standard error" "" "$err"

# The streamed member itself: named -, 15 bytes, counted.
zip -q - - < f > drive/S.ZIP
DOSDRIVES="C=$SCRATCH/drive" run_capture "$ZORP" -l 'c:-'
expect_contains "streamed member: listed with its size" "-                 15" "$out"
expect_contains "streamed member: counted" "   1 filenames matched." "$out"

finish
