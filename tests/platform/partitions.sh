#!/usr/bin/env bash
# Partitioned images with a hand-written MBR: a FAT-12 primary partition and
# an extended partition holding two FAT-16 logical drives. #N picks primary
# slots 1-4 and logical drives from 5 in chain order; without #N the first
# FAT partition is the drive; a partition number that is not there gives a
# drive that cannot be read, named at start-up; sector numbers count from
# the partition's first sector.
source "$ZQ_TESTS/lib.sh"
source "$ZQ_TESTS/platform/fat_lib.sh"
export TZ=UTC

le32() { printf '%08x' "$1" | sed 's/\(..\)\(..\)\(..\)\(..\)/\4\3\2\1/'; }
# entry TYPE START SIZE: one 16-byte partition entry in hex.
entry() { printf '00000000%02x000000%s%s' "$1" "$(le32 "$2")" "$(le32 "$3")"; }
empty() { printf '%032d' 0; }
# table IMAGE SECTOR E1 E2 E3 E4: writes a partition table and 55AA there.
table() {
  local img=$1 at=$2
  printf '%s%s%s%s55aa' "$3" "$4" "$5" "$6" | xxd -r -p |
    dd of="$img" bs=1 seek=$((at * 512 + 446)) conv=notrunc 2>/dev/null
}
# part FILE KB LABEL NAME: a file system with one file named NAME.
part() {
  mkfs.fat -C -n "$3" "$1" "$2" >/dev/null
  printf '%s\n' "$4" >"$SCRATCH/content"
  mcopy -i "$1" "$SCRATCH/content" "::$4"
  mmd -i "$1" ::SUB
  mcopy -i "$1" "$SCRATCH/content" "::SUB/IN_$4"
}

img=$SCRATCH/disk.img
truncate -s $((81920 * 512)) "$img"
part "$SCRATCH/p1" 4096 PRIMARY ONE.TXT     # sectors 2048..10239
part "$SCRATCH/l1" 16384 LOGICAL1 FIVE.TXT  # sectors 12288..45055
part "$SCRATCH/l2" 16384 LOGICAL2 SIX.TXT   # sectors 47104..79871
dd if="$SCRATCH/p1" of="$img" bs=512 seek=2048 conv=notrunc 2>/dev/null
dd if="$SCRATCH/l1" of="$img" bs=512 seek=12288 conv=notrunc 2>/dev/null
dd if="$SCRATCH/l2" of="$img" bs=512 seek=47104 conv=notrunc 2>/dev/null
table "$img" 0 "$(entry 0x01 2048 8192)" "$(entry 0x05 10240 71680)" "$(empty)" "$(empty)"
# Logical entries count from their EBR; links to the next EBR from the
# extended partition's start.
table "$img" 10240 "$(entry 0x06 2048 32768)" "$(entry 0x05 34816 36864)" "$(empty)" "$(empty)"
table "$img" 45056 "$(entry 0x06 2048 32768)" "$(empty)" "$(empty)" "$(empty)"
before=$(sha256sum "$img")

# Which partition each spelling reaches, through the names it holds.
cases=("$img:ONE.TXT" "$img#1:ONE.TXT" "$img#5:FIVE.TXT" "$img#6:SIX.TXT")
for c in "${cases[@]}"; do
  image_at=${c%:*} file=${c##*:}
  tree=$(DOSDRIVES="A=$image_at" probe_tree A)
  expect_contains "partition $image_at holds $file" "A:\\$file " "$tree"
  expect_contains "partition $image_at subdirectory" "A:\\SUB\\IN_$file " "$tree"
  run_capture env DOSDRIVES="A=$image_at" "$PROBE" cat "A:\\SUB\\IN_$file"
  expect_eq "partition $image_at contents" "$file" "${out%$'\n'}"
done

# The same tree as mtools sees it at the partition's offset.
expect_eq "logical 5 against mdir" "$(mdir_tree "$img@@$((12288 * 512))")" "$(DOSDRIVES="A=$img#5" probe_tree A)"

# Sector 0 of a partition is its boot sector, not the MBR.
want=$(dd if="$img" bs=512 skip=47104 count=1 2>/dev/null | xxd -p | tr -d '\n')
expect_eq "logical 6 sector 0" "err 0 $want" "$(DOSDRIVES="A=$img#6" "$PROBE" read A 0 1 short | tr '\n' ' ' | sed 's/ $//')"
# The primary partition's file system ends at its own size.
expect_eq "primary: read past its end" "err 30" "$(DOSDRIVES="A=$img#1" "$PROBE" read A 8192 1 short | head -1)"
expect_contains "logical 5: DPB" "drive=0 bps=512" "$(DOSDRIVES="A=$img#5" "$PROBE" dpb A)"

# #2 is the extended partition itself: there, but no FAT drive.
expect_eq "extended slot: not ready" "err 21 dx 0000" "$(DOSDRIVES="A=$img#2" "$PROBE" remote A)"
# Partitions that are not there give drives that cannot be read, each
# named at start-up with the reason.
for n in 3 4 7 200; do
  run_capture env DOSDRIVES="C=.;A=$img#$n" "$PROBE" remote A
  expect_eq "#$n: not ready" "err 21 dx 0000" "${out%$'\n'}"
  expect_eq "#$n: message" "A=$img#$n: no such partition" "${err%$'\r\n'}"
done
# An image with no table at all has no partition 1 either.
head -c 4096 /dev/zero >"$SCRATCH/blank.img"
run_capture env DOSDRIVES="A=$SCRATCH/blank.img#1" "$PROBE" remote A
expect_eq "no table: not ready" "err 21 dx 0000" "${out%$'\n'}"
expect_eq "no table: message" "A=$SCRATCH/blank.img#1: no such partition" "${err%$'\r\n'}"

# An extended chain that points back at itself ends; the drives before stay.
cp "$img" "$SCRATCH/loop.img"
table "$SCRATCH/loop.img" 45056 "$(entry 0x06 2048 32768)" "$(entry 0x05 0 36864)" "$(empty)" "$(empty)"
expect_contains "looping chain: #6 still there" "A:\\SIX.TXT " "$(DOSDRIVES="A=$SCRATCH/loop.img#6" probe_tree A)"
run_capture timeout 10 env DOSDRIVES="A=$SCRATCH/loop.img#7" "$PROBE" remote A
expect_eq "looping chain: #7 is not there" "err 21 dx 0000" "${out%$'\n'}"

expect_eq "image unchanged" "$before" "$(sha256sum "$img")"
finish
