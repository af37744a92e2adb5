#!/usr/bin/env bash
# Go-here (-g): the directory written to ZORP_GOHERE_FILE, exit code 1; a
# matched directory goes into itself, a match in a root to the drive's root;
# -g0 asks " Go here? " at every match; an image drive writes no directory.
# And the shell function of the documentation, in bash and zsh.
source "$ZQ_TESTS/lib.sh"
export TZ=UTC MTOOLS_SKIP_CHECK=1
tree=$SCRATCH/tree
mkdir -p "$tree/DOC" "$tree/SUB/DEEP"
for f in DOC/A.TXT DOC/B.TXT SUB/C.TXT SUB/DEEP/D.TXT ROOT.TXT; do printf 'x' >"$tree/$f"; done
real=$(cd "$tree" && pwd -P)
gh=$SCRATCH/gohere
export ZORP_GOHERE_FILE=$gh

# go ARGS...: runs zorp on the tree with the keys in $keys.
go() {
  rm -f "$gh"
  printf "${keys:-}" | DOSDRIVES="C=$tree" "$ZORP" "$@" >"$SCRATCH/.out" 2>"$SCRATCH/.err"
  rc=$?
  out=$(tr -d '\r' <"$SCRATCH/.out"); err=$(cat "$SCRATCH/.err")
  written=$(cat "$gh" 2>/dev/null; printf x); written=${written%x}
}

# The order of matches, as listed.
keys='' go -pp 'C:*.TXT'
order=$out
third=$(sed -n 3p <<<"$order")
third_dir=${third%\\*}

keys='' go -pp -g3 'C:*.TXT'
expect_eq "-g3: exit code" 1 "$rc"
expect_eq "-g3: lists up to the third" "$(head -3 <<<"$order")" "$out"
expect_eq "-g3: no question" "" "$err"
expect_eq "-g3: directory" "$real$(tr '\\' / <<<"${third_dir#C:}")" "$written"

keys='ny' go -pp -g0 'C:*.TXT'
expect_eq "-g0 N then Y: exit code" 1 "$rc"
expect_eq "-g0 N then Y: questions" $' Go here? N\r\n Go here? Y' "$err"
second=$(sed -n 2p <<<"$order")
expect_eq "-g0 N then Y: directory" "$real$(tr '\\' / <<<"${second%\\*}" | sed 's/^C://')" "$written"

keys='' go -pp -g0 'C:*.TXT'
expect_eq "-g0 all N (end of keys): exit code" 0 "$rc"
expect_eq "-g0 all N: no file" "x" "$(cat "$gh" 2>/dev/null)x"

# (Path-only listing lets no directory match: this one lists in full.)
keys='' go -g1 'C:DEEP'
expect_eq "matched directory: exit" 1 "$rc"
expect_eq "matched directory goes into itself" "$real/SUB/DEEP" "$written"

keys='' go -pp -g1 'C:ROOT.TXT'
expect_eq "root match: exit" 1 "$rc"
expect_eq "root match goes to the drive's root" "$real" "$written"

# An image drive: the exit code, but no host directory; the file is emptied.
img=$SCRATCH/f.img
mkfs.fat -C -F 12 "$img" 1440 >/dev/null
mmd -i "$img" ::/SUB
printf 'x' | mcopy -i "$img" - ::/SUB/X.TXT
printf 'stale' >"$gh"
DOSDRIVES="A=$img" "$ZORP" -pp -g1 'A:X.TXT' >/dev/null 2>&1
expect_eq "image drive: exit" 1 "$?"
expect_eq "image drive: file emptied" "" "$(cat "$gh")"

# Without ZORP_GOHERE_FILE: still exit code 1, nothing written anywhere.
(unset ZORP_GOHERE_FILE; cd "$SCRATCH" && DOSDRIVES="C=$tree" "$ZORP" -pp -g1 'C:ROOT.TXT' >/dev/null)
expect_eq "no variable: exit" 1 "$?"

# A symbolic link planted in the file's place is not followed.
ln -sf "$SCRATCH/victim" "$gh"
run_capture env DOSDRIVES="C=$tree" "$ZORP" -pp -g1 'C:ROOT.TXT'
[[ ! -e $SCRATCH/victim ]] && pass || fail "go-here file written through a link"
expect_eq "link in the file's place: said so" $'Can\'t write the go-here file!\r\n' "$err"
expect_eq "link in the file's place: exit" 1 "$rc"
rm -f "$gh"

# The shell function of the README, taken from it, in bash and zsh.
doc=$ZQ_TESTS/../README.md
sed -n '/<!-- gohere -->/,/^```$/p' "$doc" | sed -n '/^```sh$/,/^```$/p' | sed '1d;$d' >"$SCRATCH/func.sh"
mkdir -p "$SCRATCH/bin" && ln -sf "$ZORP" "$SCRATCH/bin/zorp"
# A temporary folder of this test's own: other runs' functions (the README
# examples among them) make and remove their files in /tmp meanwhile.
mkdir -p "$SCRATCH/tmp"
for sh in bash zsh; do
  if ! command -v "$sh" >/dev/null; then fail "$sh is not installed"; continue; fi
  result=$(cd "$SCRATCH" && PATH="$SCRATCH/bin:$PATH" DOSDRIVES="C=$tree" ZORP_GOHERE_FILE= TMPDIR="$SCRATCH/tmp" "$sh" -c '
    . ./func.sh
    zorp -g1 "C:DEEP" >/dev/null; rc1=$?; pwd -P
    zorp -pp "C:ROOT.TXT" >/dev/null; rc2=$?; pwd -P
    echo "$rc1 $rc2"' 2>&1)
  expect_eq "$sh function" "$real/SUB/DEEP"$'\n'"$real/SUB/DEEP"$'\n'"1 0" "$result"
done
ls "$SCRATCH/tmp"/zorp-gohere.* >/dev/null 2>&1 && fail "the function left its file" || pass

finish
