#!/usr/bin/env bash
# CUE sheets: BIN files written from a genisoimage ISO in each data layout
# (MODE1/2048, MODE1/2352, MODE2/2352 form 1), alone, behind an audio track
# in the same file, and in a file of their own after an audio file, are
# CD-ROM drives that list as isoinfo -l lists the ISO and read their files
# back; the sheet's FILE name is found beside it whatever its folder and
# case. A delete is refused and nothing is written. Sheets that do not hold
# make only their drive unreadable, named with the reason; -i enters a
# sheet met in a folder.
source "$ZQ_TESTS/lib.sh"
export TZ=UTC
PROBE="$ZQ_BIN/test-tools/zq_probe"
cdtools() { python3 "$ZQ_TESTS/platform/cd_tools.py" "$@"; }
cd "$SCRATCH"

mkdir -p tree/SUB
printf 'readme\n' >tree/README.TXT
head -c 70000 /dev/urandom >tree/SUB/RANDOM.BIN
touch -d '1999-12-31 23:59:58' tree/README.TXT
genisoimage -quiet -o cd.iso tree
cdtools raw 1 cd.iso mode1.bin
cdtools raw 2 cd.iso mode2.bin
cp cd.iso cooked.bin
head -c $((2352 * 300)) /dev/urandom >audio.raw  # 4 seconds of "audio"
cat audio.raw mode1.bin >mixed.bin
want=$(isoinfo -l -i cd.iso | cdtools isoinfo)

# sheet NAME TEXT: writes NAME.cue (lines separated by CR LF, as DOS wrote them).
sheet() { printf '%s\r\n' "${@:2}" >"$1.cue"; }
sheet cooked 'FILE "cooked.bin" BINARY' '  TRACK 01 MODE1/2048' '    INDEX 01 00:00:00'
sheet mode1 'REM a comment' 'FILE "MODE1.BIN" BINARY' '  TRACK 01 MODE1/2352' '    INDEX 01 00:00:00'
sheet mode2 'FILE "C:\RIPS\mode2.bin" BINARY' '  TRACK 01 MODE2/2352' '    INDEX 01 00:00:00'
sheet mixed 'TITLE "A game"' 'FILE "mixed.bin" BINARY' '  TRACK 01 AUDIO' '    INDEX 01 00:00:00' \
  '  TRACK 02 MODE1/2352' '    INDEX 00 00:02:00' '    INDEX 01 00:04:00'
sheet split 'FILE "audio.raw" BINARY' '  TRACK 01 AUDIO' '    INDEX 01 00:00:00' \
  'FILE "mode1.bin" BINARY' '  TRACK 02 MODE1/2352' '    INDEX 01 00:00:00' \
  'FILE "audio.raw" BINARY' '  TRACK 03 AUDIO' '    INDEX 01 00:00:00'

for name in cooked mode1 mode2 mixed split; do
  before=$(sha256sum $name.cue "$(sed -n 's/^.*FILE "\(.*\)".*/\1/p' $name.cue | head -1 | sed 's/.*\\//')" 2>/dev/null)
  expect_eq "$name: listing as isoinfo -l" "$want" "$(DOSDRIVES=E=$name.cue timeout 60 "$PROBE" tree E | cdtools probe)"
  if DOSDRIVES=E=$name.cue "$PROBE" cat 'E:\SUB\RANDOM.BIN' 2>/dev/null | cmp -s - tree/SUB/RANDOM.BIN; then pass
  else fail "$name: RANDOM.BIN reads back"; fi
  expect_eq "$name: zorp lists it as the ISO" "$(DOSDRIVES=E=cd.iso "$ZORP" 'E:*' 2>&1)" \
    "$(DOSDRIVES=E=$name.cue "$ZORP" 'E:*' 2>&1)"
  expect_eq "$name: delete refused" "err 5" "$(DOSDRIVES=E=$name.cue "$PROBE" delete 'E:\README.TXT')"
  expect_eq "$name: nothing written" "$before" \
    "$(sha256sum $name.cue "$(sed -n 's/^.*FILE "\(.*\)".*/\1/p' $name.cue | head -1 | sed 's/.*\\//')" 2>/dev/null)"
done
# A sheet in another folder finds its BIN file beside itself, not in the
# current directory.
mkdir elsewhere && cp mode1.cue elsewhere/ && cp mode1.bin elsewhere/MODE1.BIN
expect_eq "a sheet in another folder" "$want" "$(cd tree && DOSDRIVES=E=../elsewhere/mode1.cue "$PROBE" tree E | cdtools probe)"

# --- Sheets that do not hold ---------------------------------------------------
sheet gone 'FILE "gone.bin" BINARY' '  TRACK 01 MODE1/2352' '    INDEX 01 00:00:00'
sheet audio 'FILE "audio.raw" BINARY' '  TRACK 01 AUDIO' '    INDEX 01 00:00:00'
sheet mode2336 'FILE "mode2.bin" BINARY' '  TRACK 01 MODE2/2336' '    INDEX 01 00:00:00'
sheet badtime 'FILE "mode1.bin" BINARY' '  TRACK 01 MODE1/2352' '    INDEX 01 00:99:00'
sheet past 'FILE "mode1.bin" BINARY' '  TRACK 01 AUDIO' '    INDEX 01 00:00:00' \
  '  TRACK 02 MODE1/2352' '    INDEX 01 60:00:00'
sheet noindex 'FILE "mode1.bin" BINARY' '  TRACK 01 MODE1/2352'
sheet wave 'FILE "mode1.bin" WAVE' '  TRACK 01 MODE1/2352' '    INDEX 01 00:00:00'
sheet notrack 'REM nothing but this'
# file | the reason on its start-up line
cases=(
  "gone.cue|CUE sheet: its data file gone.bin is not beside it"
  "audio.cue|CUE sheet: it has no data track"
  "mode2336.cue|CUE sheet: its first data track is of a layout not read (MODE2/2336)"
  "badtime.cue|CUE sheet: an index time is not minutes:seconds:frames"
  "past.cue|CUE sheet: its data track lies past the end of mode1.bin"
  "noindex.cue|CUE sheet: its first data track has no index 01"
  "wave.cue|CUE sheet: its first data track is not in a BINARY file"
  "notrack.cue|CUE sheet: it has no data track"
)
for c in "${cases[@]}"; do
  file=${c%%|*} reason=${c#*|}
  run_capture env DOSDRIVES="E=$file;D=cd.iso" timeout 20 "$ZORP" -pp 'DE:README.TXT'
  expect_contains "$file: start-up line" "E=$file: $reason"$'\r\n' "$err"
  expect_eq "$file: the other drive is searched" $'D:\\README.TXT\r\n' "$out"
done

# --- -i in a folder --------------------------------------------------------------
mkdir folder && cp mixed.cue mixed.bin gone.cue mode1.cue mode1.bin cooked.cue cooked.bin folder/ &&
  cp cd.iso folder/CD.ISO
run_capture env DOSDRIVES=C=folder "$ZORP" -i -pp 'C:README.TXT'
expect_contains "-i: the sheet is entered" 'C:\MIXED.CUE@\README.TXT' "$out"
expect_contains "-i: a sheet without its BIN file is named" \
  "Can't look inside \"C:\\GONE.CUE\": CUE sheet: its data file gone.bin is not beside it" "$err"
# Everything inside the sheet, as inside the ISO it was written from.
run_capture env DOSDRIVES=C=folder "$ZORP" -i 'C:*'
inside() { printf '%s' "$out" | tr -d '\r' | grep -F "$1" | sed "s/^\(.*\) C:\\\\$1/\1 /"; }
[[ $(inside 'CD.ISO@' | wc -l) -ge 3 ]] && pass || fail "-i: the ISO is entered"
expect_eq "-i: the sheet lists as the ISO" "$(inside 'CD.ISO@')" "$(inside 'MIXED.CUE@')"
# A sheet over the whole of one BIN file that is entered on its own is not
# entered too: each CD is listed once, under its BIN file's name.
for bin in MODE1.BIN COOKED.BIN; do
  expect_eq "-i: $bin lists as the ISO" "$(inside 'CD.ISO@')" "$(inside "$bin@")"
done
expect_eq "-i: the sheets over them are not entered" "" "$(inside 'MODE1.CUE@')$(inside 'COOKED.CUE@')"
expect_eq "-i: no message but the missing BIN's" \
  "Can't look inside \"C:\\GONE.CUE\": CUE sheet: its data file gone.bin is not beside it" \
  "$(printf '%s' "$err" | tr -d '\r')"

finish
