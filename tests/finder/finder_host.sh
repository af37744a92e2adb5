# Host drives: long names, mixed case, names that collide without regard
# to case, dot files (hidden, with the mark), a symbolic-link loop and a
# FIFO; the aliases are the same on a second run; -p gives DOS paths.
source "$ZQ_TESTS/lib.sh"

h=$SCRATCH/host
mkdir -p "$h/Mixed Dir/inner" "$h/lower"
printf 'a' >"$h/A long file name.text"
printf 'bb' >"$h/Readme.txt"
printf 'ccc' >"$h/README.TXT"
printf 'dddd' >"$h/.hidden"
printf 'eeeee' >"$h/lower/file.c"
ln -s .. "$h/Mixed Dir/inner/up"
ln -s ../lower/file.c "$h/lower/link.c"
mkfifo "$h/pipe"
export DOSDRIVES="C=$h"

run_capture timeout 20 "$ZORP" "c:*"
first=$out
expect_eq "exit code" 0 "$rc"
expect_eq "no messages" "" "$err"
expect_contains "every regular file, the link to a file too; no FIFO, no link loop" \
  "Scanned 6 files (20 bytes) in 4 directories." "$out"
expect_contains "three directories" "9 filenames matched. (20 bytes).  3 were directories." "$out"
expect_eq "dot file hidden, with the mark" 1 \
  "$(printf '%s' "$out" | grep -c $'^[A-Z0-9_~]* *\x11 *4 ')"
expect_eq "colliding names get two names" 2 "$(printf '%s' "$out" | grep -c '~[0-9A-Z]*\.TXT  ')"
expect_contains "an 8.3 name of its own stands" $'FILE.C             5' "$out"
run_capture timeout 20 "$ZORP" "c:*"
expect_eq "same names on a second run" "$first" "$out"

run_capture "$ZORP" -pp "c:*.C"
expect_eq "-pp: the DOS paths only" $'C:\\LOWER\\FILE.C\r\nC:\\LOWER\\LINK.C\r\n' "$out"
run_capture "$ZORP" -pp "c:*.TEX"
expect_eq "a long name by its alias" 1 "$(printf '%s' "$out" | grep -c '^C:\\[A-Z0-9_]*~[0-9A-Z]*\.TEX'$'\r''$')"
# A directory whose path would not fit: named once, not walked, and the
# rest of the drive is.
deep=$SCRATCH/deep
path=$deep
for i in 1 2 3 4 5 6 7 8 9 10; do path=$path/DIRNAM$(printf '%02d' "$i"); done
mkdir -p "$path"
printf 'z' >"$path/LOST.TXT"
printf 'z' >"$(dirname "$path")/FOUND.TXT"
DOSDRIVES="C=$deep" run_capture timeout 20 "$ZORP" -p "c:*.TXT"
lvl9='C:\DIRNAM01\DIRNAM02\DIRNAM03\DIRNAM04\DIRNAM05\DIRNAM06\DIRNAM07\DIRNAM08\DIRNAM09'
expect_eq "path too long: named" "Path too long, not walked: \"$lvl9\\DIRNAM10\""$'\r\n' "$err"
expect_contains "path too long: the level above is walked" "$lvl9\\FOUND.TXT" "$out"
expect_eq "path too long: nothing below it" "" "$(printf '%s' "$out" | grep LOST)"
finish
