#!/bin/bash
# zorp -4: descriptions in DESCRIPT.ION files matched against the pattern,
# a table of line ends, cuts, stops and blanks, on a host drive and inside
# a FAT image. Each match prints the described file's path, the arrow and
# the description as it stands in the file.
source "$ZQ_TESTS/lib.sh"
cd "$SCRATCH" || exit 1
arrow=$'\r\n  \xC0\xC4\xC4\xC4>'

# expected_lines DRIVE-PATH NAME|DESCRIPTION...: what zorp prints for them.
expected_lines() {
  local dir=$1 pair; shift
  for pair in "$@"; do printf '%s\\%s%s%s\r\n' "$dir" "${pair%%|*}" "$arrow" "${pair#*|}"; done
}

# A case: its DESCRIPT.ION bytes (printf format), the pattern, and the
# NAME|DESCRIPTION pairs that must be printed.
check_case() {
  local name=$1 bytes=$2 pattern=$3; shift 3
  local dir=$SCRATCH/case-$name
  mkdir -p "$dir"
  printf "$bytes" > "$dir/DESCRIPT.ION"
  DOSDRIVES="C=$dir" run_capture "$ZORP" -4 "c:$pattern"
  expect_eq "$name: exit code" 0 "$rc"
  expect_eq "$name: the matches" "$(expected_lines 'C:' "$@")" "$(printf '%s' "$out" | sed '1d' | grep -v '^Scanned \|filenames matched')"
  expect_contains "$name: the count" "   $# filenames matched." "$out"
}

check_case crlf 'A.TXT first build\r\nB.TXT second\r\nC.TXT third build\r\n' build \
  'A.TXT|first build' 'C.TXT|third build'
check_case lf 'A.TXT first build\nB.TXT second\nC.TXT third build\n' build \
  'A.TXT|first build' 'C.TXT|third build'
check_case cr 'A.TXT first build\rB.TXT second\rC.TXT third build\r' build \
  'A.TXT|first build' 'C.TXT|third build'
check_case lfcr 'A.TXT first build\n\rB.TXT second\n\rC.TXT third build\n\r' build \
  'A.TXT|first build' 'C.TXT|third build'
check_case ctrl-d-cut 'A.TXT Text\004 build after the cut\r\nB.TXT build\r\n' build 'B.TXT|build'
check_case ctrl-d-text 'A.TXT Text\004 build after the cut\r\nB.TXT build\r\n' text 'A.TXT|Text'
check_case ctrl-z-first '\032A.TXT build\r\n' build
check_case ctrl-z-end 'A.TXT build\032' build 'A.TXT|build'
check_case blank-line-stops 'A.TXT one\r\n\r\nB.TXT build\r\n' build
check_case no-blank-stops 'NOBLANK\r\nA.TXT build\r\n' build
check_case several-blanks 'A.TXT      build it\r\n' build 'A.TXT|build it'
check_case lower-case 'readme.txt notes on the build\r\n' BUILD 'README.TXT|notes on the build'
check_case wildcards 'A.TXT tools\r\nB.TXT tolls\r\n' 't?lls' 'B.TXT|tolls'
check_case last-line-open 'A.TXT one\r\nB.TXT build' build 'B.TXT|build'
# A line longer than the 199 bytes examined: matched on them, and its rest
# is not taken for a line of its own.
check_case long-line "A.TXT $(printf 'w%.0s' {1..250}) build\r\nB.TXT build\r\n" build 'B.TXT|build'
# A described name longer than 13 characters is cut to 13.
check_case long-name 'AVERYLONGNAME.TXT build\r\n' build 'AVERYLONGNAME|build'

# Descriptions are text: "*" and "?" take full stops, version numbers and
# abbreviations, so a plain word finds a description holding any of them.
stops='TETRIS.EXE Falling blocks game.\r\nDISKED.COM Disk editor v1.2.3\r\nWAIT.EXE Wait.. then go\r\nNOTE.TXT e.g. a note\r\n'
check_case full-stop-word "$stops" blocks 'TETRIS.EXE|Falling blocks game.'
check_case full-stop-star "$stops" '*blocks*' 'TETRIS.EXE|Falling blocks game.'
check_case full-stop-tail "$stops" '*game.' 'TETRIS.EXE|Falling blocks game.'
check_case version-word "$stops" editor 'DISKED.COM|Disk editor v1.2.3'
check_case version-number "$stops" 1.2.3 'DISKED.COM|Disk editor v1.2.3'
check_case version-question "$stops" '*v1?2?3' 'DISKED.COM|Disk editor v1.2.3'
check_case two-dots-word "$stops" then 'WAIT.EXE|Wait.. then go'
check_case two-dots-star "$stops" '*t..*go' 'WAIT.EXE|Wait.. then go'
check_case abbreviation "$stops" 'e.g.*' 'NOTE.TXT|e.g. a note'
check_case any-dot "$stops" '*.*' 'TETRIS.EXE|Falling blocks game.' 'DISKED.COM|Disk editor v1.2.3' \
  'WAIT.EXE|Wait.. then go' 'NOTE.TXT|e.g. a note'

# A file named like the pattern whose description does not match is not listed.
mkdir -p "$SCRATCH/case-named"
printf 'x' > "$SCRATCH/case-named/BUILD.TXT"
check_case named 'A.TXT nothing\r\n' build

# In a subdirectory of a host drive and of a FAT image.
mkdir -p "$SCRATCH/tree/SRC"
printf 'README.TXT  Notes on the build\r\nMAIN.C      the program\r\n' > "$SCRATCH/tree/SRC/DESCRIPT.ION"
DOSDRIVES="C=$SCRATCH/tree" run_capture "$ZORP" -4 c:build
expect_eq "host subdirectory" "$(expected_lines 'C:\SRC' 'README.TXT|Notes on the build')" \
  "$(printf '%s' "$out" | sed '1d' | grep -v '^Scanned \|filenames matched')"
mkfs.fat -C "$SCRATCH/fat.img" 1440 >/dev/null
mmd -i "$SCRATCH/fat.img" ::/SRC
mcopy -i "$SCRATCH/fat.img" "$SCRATCH/tree/SRC/DESCRIPT.ION" ::/SRC/DESCRIPT.ION
before=$(md5sum < "$SCRATCH/fat.img")
DOSDRIVES="D=$SCRATCH/fat.img" run_capture "$ZORP" -4 d:program
expect_eq "FAT image subdirectory" "$(expected_lines 'D:\SRC' 'MAIN.C|the program')" \
  "$(printf '%s' "$out" | sed '1d' | grep -v '^Scanned \|filenames matched')"
expect_eq "FAT image: only read" "$before" "$(md5sum < "$SCRATCH/fat.img")"

# -4 turns -l and -b off: archives are not opened, only descriptions searched.
mkdir -p "$SCRATCH/case-with-archives"
(cd "$SCRATCH" && printf 'build\n' > build.txt && zip -q -X "$SCRATCH/case-with-archives/BUILD.ZIP" build.txt)
check_case with-archives 'BUILD.ZIP the build archive\r\n' build 'BUILD.ZIP|the build archive'
DOSDRIVES="C=$SCRATCH/case-with-archives" run_capture "$ZORP" -4lb c:build
expect_eq "-4 with -lb: descriptions only" "$(expected_lines 'C:' 'BUILD.ZIP|the build archive')" \
  "$(printf '%s' "$out" | sed '1d' | grep -v '^Scanned \|filenames matched')"

finish
