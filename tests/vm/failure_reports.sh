#!/bin/bash
# Every failure report of the pager and the swap store, end to end: the
# exact texts on standard error and standard output, the exit code, and
# that the exit clean-up left neither "pagefile.tmp" nor a held XMS block.
source "$ZQ_TESTS/lib.sh"
PROBE="$ZQ_BIN/test-bin/vm_probe"
cd "$SCRATCH" || exit 1

# probe NAME DOSMEM XMSMEM: runs one scenario in the scratch directory.
probe() {
  run_capture env DOSMEM="$2" XMSMEM="$3" "$PROBE" "$1"
}

# check NAME DOSMEM XMSMEM RC STDOUT STDERR
check() {
  probe "$1" "$2" "$3"
  expect_eq "$1 exit code" "$4" "$rc"
  expect_eq "$1 stdout" "$5" "$out"
  expect_eq "$1 stderr" "$6" "$err"
  [[ ! -e pagefile.tmp && ! -L pagefile.tmp ]] && pass || fail "$1 left pagefile.tmp"
}

nl=$'\n'
check out-of-pages 480 16384 255 "" \
  "Sorry, out of virtual memory pages!!!"$'\r\n'"Processed 7 directories, 12345 files.${nl}# of page swaps: 0  swapouts: 879${nl}High pfloc: 879  high page: 1000${nl}"
check bad-address-1000 480 16384 1 "dir#  7${nl}" \
  "BAD virtual address: 03e80000  phadr: 0000ffff${nl}"
check bad-address-unused 480 16384 1 "dir#  7${nl}" \
  "BAD virtual address: 00040010  phadr: 0000ffff${nl}"
check bad-address-ffff 480 16384 1 "dir#  7${nl}" \
  "BAD virtual address: ffff0001  phadr: 0000ffff${nl}"
check panic 8 16384 99 "Panic--can't eject any pages.${nl}" ""
check panic-on-map 8 16384 99 "Panic--can't eject any pages.${nl}" ""
check alloc-a0 4 16384 99 "" \
  "XMS alloc error status: a0${nl}Out of extended memory. Requested: 400KB${nl}"
check alloc-a1 4 16384 99 "" "XMS alloc error status: a1${nl}"
check realloc-a0 4 8 99 "" \
  "XMS realloc error status: a0${nl}Out of extended memory. Requested: 16KB${nl}Try adding the '-d' option.${nl}"
check realloc-a2 4 16384 99 "" \
  "XMS realloc error status: a2${nl}Try adding the '-d' option.${nl}"
check write-slot-5 4 16384 99 "" \
  "XMS write error status: a7${nl}Offset: 20KB, size: 4KB${nl}"
check read-error 4 16384 99 "" "XMS read error status: a3${nl}"
check file-open-injected 4 16384 1 "" \
  "Open failure \`PAGEFILE.TMP': Permission denied${nl}"
check file-write 4 16384 1 "" "Write error to swapfile: Permission denied${nl}"
check file-write-short 4 16384 1 "" "Write error to swapfile: No space left on device${nl}"
check file-seek 4 16384 1 "" "Write error to swapfile: Seek error${nl}"
check file-read 4 16384 1 "" "Read error in swapfile: Read fault${nl}"
check file-read-short 4 16384 1 "" "Read error in swapfile: Read fault${nl}"
check swap-then-end 4 16384 0 \
  "# of page swaps: 0  swapouts: 5  clean: 0${nl}High pfloc: 5  high page: 6${nl}" ""
check file-swap-then-end 4 0 0 \
  "# of page swaps: 0  swapouts: 5  clean: 0${nl}High pfloc: 5  high page: 6${nl}" ""

# Without an XMS driver and without -d the pages go to the swap file,
# which the exit clean-up removes.
check swap-then-end 4 0 0 \
  "# of page swaps: 0  swapouts: 5  clean: 0${nl}High pfloc: 5  high page: 6${nl}" ""
probe swap-then-stay 4 0
expect_eq "no XMS: swap file holds the five slots" 20480 "$(stat -c %s pagefile.tmp)"
rm -f pagefile.tmp

# A link standing where the swap file goes is not followed: the store
# refuses to open it and the file it points at keeps its bytes.
printf 'keep me' > target
ln -s target pagefile.tmp
probe file-open 4 16384
expect_eq "link: exit code" 1 "$rc"
expect_eq "link: stderr" "Open failure \`PAGEFILE.TMP': Permission denied${nl}" "$err"
expect_eq "link: target untouched" "keep me" "$(cat target)"

# The same run with XMS and without -d never touches the directory.
probe swap-then-end 4 16384
expect_eq "xms run: no file" "target" "$(ls)"

finish
