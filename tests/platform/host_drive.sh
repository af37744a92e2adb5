#!/usr/bin/env bash
# Host drives: a host directory with long and mixed-case names, names that
# differ only in case, dot files, links (to files, to directories, dangling,
# in a loop), a FIFO, far dates and a huge sparse file. Checks what
# find-first presents and in which order, the same names on a second run,
# DOS paths back to host paths, file reads, change directory and delete.
source "$ZQ_TESTS/lib.sh"
source "$ZQ_TESTS/platform/fat_lib.sh"
export TZ=UTC

root=$SCRATCH/host
mkdir -p "$root/Sub Dir/inner" "$root/plain"
cd "$root"
printf 'lower\n' >readme.txt
printf 'UPPER\n' >README.TXT
printf 'ok\n' >ok.txt
printf 'long\n' >'A Long File Name.text'
printf 'dot\n' >.profile
printf 'x\n' >'Sub Dir/File.c'
printf 'deep\n' >'Sub Dir/inner/deep.txt'
ln -s ok.txt link.txt
ln -s plain dirlink
ln -s nowhere dangling
ln -s loop1 loop2; ln -s loop2 loop1
ln -s /dev/null devlink
mkfifo pipe
touch -d '1970-01-02 00:00:00' old.txt
touch -d '2200-06-01 12:00:00' future.txt
touch -d '2001-02-03 04:05:07' ok.txt
truncate -s 5G huge.bin
printf 'ro\n' >readonly.txt; chmod 444 readonly.txt
cd - >/dev/null

export DOSDRIVES="C=$root;D=$root/plain"
run_capture "$PROBE" list 'C:\*.*'
root_list=$out
names=$(printf '%s' "$root_list" | grep -v '^end' | cut -d' ' -f1 | sed 's/^\\//')

# Only regular files, links to files, and directories; sorted by host name bytes.
for gone in DIRLINK DANGLING LOOP1 LOOP2 DEVLINK PIPE; do
  if grep -qx "$gone" <<<"$names"; then fail "$gone is presented"; else pass; fi
done
expect_eq "root: entry count" 12 "$(wc -l <<<"$names")"
order=$(cd "$root" && LC_ALL=C ls -A | while read -r n; do
  [[ -L "$n" && ! -f "$n" ]] && continue
  [[ -f "$n" || -d "$n" ]] && [[ ! -p "$n" ]] && printf '%s\n' "$n"
done)
expect_eq "root: sorted as host bytes" "$(LC_ALL=C sort <<<"$order")" "$order"

# Names that stand as they are, and aliases for the others.
for n in OK.TXT LINK.TXT OLD.TXT FUTURE.TXT HUGE.BIN PLAIN READONLY.TXT; do
  if grep -qx "$n" <<<"$names"; then pass; else fail "$n missing"; fi
done
if grep -qx 'README.TXT' <<<"$names"; then fail "README.TXT stands though two names fold to it"; else pass; fi
expect_eq "case-colliding names: two distinct aliases" 2 "$(grep -c '^RE....~[0-9].TXT$' <<<"$names")"
expect_eq "long name alias" 1 "$(grep -c '^AL....~1.TEX$' <<<"$names")"
expect_eq "dot file alias" 1 "$(grep -c '^PR....~1$' <<<"$names")"
# Attributes: hidden for dot files, archive on files, directory on directories.
expect_contains "dot file hidden" ' 22' "$(grep '\\PR....~1 ' <<<"$root_list")"
expect_contains "directory attribute" ' 10' "$(grep '\\PLAIN ' <<<"$root_list")"
expect_contains "link presented as its file" 'LINK.TXT 3 2001-02-03 04:05:06 20' "$root_list"
# as_user CMD...: runs CMD as a user whom permissions bind (as root: nobody).
as_user() {
  if [[ $(id -u) -ne 0 ]]; then "$@"; return; fi
  chmod 755 "$SCRATCH"
  setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"
}
expect_contains "read-only" 'READONLY.TXT 3 ' "$(as_user "$PROBE" list 'C:\*.*' | grep ' 21$')"
# Dates held to 1980..2107, sizes to 32 bits.
expect_contains "old date clamped" 'OLD.TXT 0 1980-01-01 00:00:00' "$root_list"
expect_contains "future date clamped" 'FUTURE.TXT 0 2107-12-31 23:59:58' "$root_list"
expect_contains "huge size clamped" 'HUGE.BIN 4294967295 ' "$root_list"

# The same names on a second run, and with other files added and removed.
expect_eq "second run" "${root_list%$'\n'}" "$("$PROBE" list 'C:\*.*')"
long_alias=$(grep -o 'AL....~1.TEX' <<<"$names")
touch "$root/A Long File Name.texts" "$root/another long one"
expect_contains "alias kept when others come" "$long_alias" "$("$PROBE" list 'C:\*.*')"
rm "$root/A Long File Name.texts" "$root/another long one"

# Subdirectories: "." and ".." first; lookups ignore case.
sub_alias=$(grep -o '^SU....~1$' <<<"$names")
run_capture "$PROBE" list "C:\\$sub_alias\\*.*"
expect_eq "subdirectory entries" $'.\n..\nFILE.C\nINNER' "$(printf '%s' "$out" | grep -v '^end' | cut -d' ' -f1 | sed 's/^\\//')"
run_capture "$PROBE" list "c:\\${sub_alias,,}\\file.c"
expect_contains "lower-case lookup" 'FILE.C 2 ' "$out"
run_capture "$PROBE" list 'C:\NOSUCH\*.*'
expect_eq "missing directory" "end 3" "${out%$'\n'}"

# Tree of the whole drive: every directory reached once.
expect_eq "tree directories" 3 "$("$PROBE" tree C | awk '$5 ~ /^1/' | wc -l)"

# File reads through the presented names.
alias_upper=$(grep '^RE....~1.TXT$' <<<"$names" | head -1)
run_capture "$PROBE" cat "C:\\$alias_upper"
expect_eq "read through the first alias (README.TXT sorts first)" "UPPER" "${out%$'\n'}"
run_capture "$PROBE" seekread 'C:\OK.TXT' 1 5
expect_eq "seek and read" $'k\n' "$out"
run_capture "$PROBE" cat 'C:\PIPE'
expect_eq "FIFO cannot be opened" "open 2" "$(head -1 <<<"$err")"
run_capture "$PROBE" cat 'C:\PLAIN'
expect_eq "directory cannot be opened" "open 5" "$(head -1 <<<"$err")"

# Host paths of DOS paths (absolute), and change directory.
expect_eq "host path of a file" "$root/Sub Dir/File.c" "$("$PROBE" hostpath "C:\\$sub_alias\\FILE.C")"
expect_eq "host path of the root" "$root" "$("$PROBE" hostpath 'C:\')"
expect_eq "host path of a missing file" "none" "$("$PROBE" hostpath 'C:\NOPE.TXT')"
(cd "$root" && DOSDRIVES='C=.' "$PROBE" hostpath 'C:\PLAIN') >"$SCRATCH/rel"
expect_eq "relative drive path made absolute" "$root/plain" "$(cat "$SCRATCH/rel")"
run_capture "$PROBE" chdir "C:\\$sub_alias" '*.C'
expect_eq "chdir then relative pattern" $'chdir 0\n\\FILE.C 2' "$(printf '%s' "$out" | head -2 | cut -d' ' -f1-2)"
run_capture "$PROBE" chdir 'C:\OK.TXT' 'C:\*.C'
expect_contains "chdir to a file refused" "chdir 3" "$out"

# Delete: files go; directories and read-only files are refused.
printf 'bye\n' >"$root/plain/gone.txt"
expect_eq "delete a file" "err 0" "$("$PROBE" delete 'D:\GONE.TXT')"
if [[ -e "$root/plain/gone.txt" ]]; then fail "file still there"; else pass; fi
expect_eq "delete a directory refused" "err 5" "$("$PROBE" delete "C:\\$sub_alias")"
chmod 777 "$root"  # the directory would let the unlink happen
expect_eq "delete read-only refused" "err 5" "$(as_user "$PROBE" delete 'C:\READONLY.TXT')"
if [[ -e "$root/readonly.txt" ]]; then pass; else fail "read-only file deleted"; fi
expect_eq "delete a missing file" "err 2" "$("$PROBE" delete 'C:\NOPE.TXT')"
expect_eq "delete on a FIFO's name" "err 2" "$("$PROBE" delete 'C:\PIPE')"
if [[ -p "$root/pipe" ]]; then pass; else fail "FIFO touched"; fi

# The remote test, no DPB, no absolute reads.
expect_eq "host drive is remote" "err 0 dx 1000" "$("$PROBE" remote C)"
expect_eq "host drive has no DPB" "none" "$("$PROBE" dpb C)"
expect_eq "host drive refuses absolute reads" "err 15" "$("$PROBE" read C 0 1 ext | head -1)"

finish
