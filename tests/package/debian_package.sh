#!/usr/bin/env bash
# The Debian package: made by cpack from the build, unpacked into a scratch
# root with dpkg-deb -x, it holds both programs, their man pages, the bash
# completion under both names, the README and the licence; its Depends name
# the package of every library the programs are linked with; and the
# programs run from the scratch root, quorl with the zorp beside it.
source "$ZQ_TESTS/lib.sh"
for tool in cpack dpkg-deb dpkg-shlibdeps file; do
  command -v "$tool" >/dev/null || { echo "SKIP: needs $tool (scripts/install-deps.sh package)"; exit 77; }
done
top=$(cd "$ZQ_TESTS/.." && pwd)

if ! cpack --config "$ZQ_BIN/CPackConfig.cmake" -G DEB -B "$SCRATCH/pkg" >"$SCRATCH/cpack.log" 2>&1; then
  cat "$SCRATCH/cpack.log" >&2
  fail "cpack -G DEB"
  finish
  exit 1
fi
debs=("$SCRATCH"/pkg/zorp-quorl_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] && pass || fail "one package, zorp-quorl_VERSION_ARCH.deb"
deb=${debs[0]}
root="$SCRATCH/root"
dpkg-deb -x "$deb" "$root" && pass || fail "dpkg-deb -x"

doc=usr/share/doc/zorp-quorl
for f in usr/bin/zorp usr/bin/quorl usr/share/man/man1/zorp.1.gz usr/share/man/man1/quorl.1.gz \
         usr/share/bash-completion/completions/zorp usr/share/bash-completion/completions/quorl \
         $doc/README.md $doc/copyright; do
  [[ -f $root/$f ]] && pass || fail "the package holds $f"
done
[[ -x $root/usr/bin/zorp && -x $root/usr/bin/quorl ]] && pass || fail "the programs are executable"
cmp -s <(head -c "$(stat -c %s "$top/LICENSE")" "$root/$doc/copyright") "$top/LICENSE" && pass ||
  fail "copyright opens with the licence"
grep -q "zorp contains libarchive" "$root/$doc/copyright" && pass || fail "copyright carries libarchive's notice"
cmp -s "$root/$doc/README.md" "$top/README.md" && pass || fail "the README as it is"
for page in zorp quorl; do
  warnings=$(zcat "$root/usr/share/man/man1/$page.1.gz" | groff -ww -man -Tutf8 2>&1 >/dev/null)
  expect_eq "$page.1.gz renders without warnings" "" "$warnings"
  zcat "$root/usr/share/man/man1/$page.1.gz" | cmp -s - "$top/man/$page.1" && pass || fail "$page.1.gz is the page"
done

# The control fields; Depends holds the package of each library the
# programs are linked with.
expect_eq "Package" "zorp-quorl" "$(dpkg-deb -f "$deb" Package)"
expect_eq "Architecture" "$(dpkg --print-architecture)" "$(dpkg-deb -f "$deb" Architecture)"
depends=$(dpkg-deb -f "$deb" Depends)
[[ -n $depends ]] && pass || fail "Depends is given"
depended=$(printf '%s\n' "$depends" | tr ',|' '\n\n' | awk '{ print $1 }')  # the package names
owner() {  # the package that holds a library, by its path as ldd gives it
  local p
  for p in "$1" "$(readlink -f "$1")" "/usr$1"; do
    dpkg-query -S "$p" 2>/dev/null | head -1 | cut -d: -f1 && return
  done
}
libraries() {  # the libraries a program names itself (not theirs), by path
  local name
  for name in $(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    ldd "$1" | awk -v name="$name" '$1 == name && $2 == "=>" && $3 ~ /^\// { print $3 }'
  done
}
for program in zorp quorl; do
  while read -r lib; do
    pkg=$(owner "$lib")
    [[ -z $pkg ]] && continue  # not from a package: nothing to depend on
    [[ $'\n'$depended$'\n' == *$'\n'$pkg$'\n'* ]] && pass \
      || fail "Depends names $pkg, which holds $lib ($program): $depends"
  done < <(libraries "$root/usr/bin/$program")
done

# The programs from the scratch root: their versions, a search, and quorl
# running the zorp beside it with no PATH.
expect_eq "zorp --version" $'zorp 1.0\r' "$("$root/usr/bin/zorp" --version)"
expect_eq "quorl --version" "quorl 1.5" "$("$root/usr/bin/quorl" --version)"
mkdir -p "$SCRATCH/c/a" "$SCRATCH/c/b"
echo same >"$SCRATCH/c/a/SAME.TXT"
echo same >"$SCRATCH/c/b/SAME.TXT"
got=$(cd "$SCRATCH/c" && DOSNEWLINE=lf "$root/usr/bin/zorp" -pp 'C:*.TXT')
expect_eq "the unpacked zorp finds the files" $'C:\\A\\SAME.TXT\nC:\\B\\SAME.TXT' "$got"
got=$(cd "$SCRATCH/c" && PATH=/nonexistent DOSNEWLINE=lf "$root/usr/bin/quorl" C: 2>/dev/null)
expect_contains "the unpacked quorl runs its zorp" "# of duplicated filenames: 1." "$got"

# The bash completion as installed: options, and the drive letters of
# DOSDRIVES, from the line being typed or from the environment.
completion() {  # completion FUNCTION LINE: the candidates, one a line
  bash -c '
    source "$1"
    COMP_LINE=$3; COMP_POINT=${#3}
    read -ra COMP_WORDS <<<"$3"
    [[ $3 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$2"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$root/usr/share/bash-completion/completions/zorp" "$@" | sort
}
while IFS='|' read -r name function line want; do
  expect_eq "completion: $name" "$(printf '%b' "$want")" "$(completion "$function" "$line")"
done <<'CASES'
the default drive|_zorp|zorp |C:
the drives of the line's DOSDRIVES|_zorp|DOSDRIVES='A=disk1.img;c=hd.img#1;D=collection' zorp -l |A:\nC:\nD:
one letter, either case|_zorp|DOSDRIVES='A=disk1.img;c=hd.img#1' zorp c|C:
after the colon, nothing|_zorp|DOSDRIVES='A=disk1.img;C=hd.img#1' zorp C:|
zorp's long options|_zorp|zorp --|--help\n--version
zorp's options of a letter|_zorp|zorp -l|-l\n-ll
quorl's options|_quorl|quorl -i|-i\n-ii
quorl's drives|_quorl|DOSDRIVES=E=x.iso quorl |E:
CASES
got=$(DOSDRIVES='F=a;G=b' completion _zorp 'zorp ')
expect_eq "completion: DOSDRIVES from the environment" $'F:\nG:' "$got"
got=$(bash -c 'source "$1"; complete -p zorp quorl' _ "$root/usr/share/bash-completion/completions/quorl")
expect_eq "the completion serves both programs" $'complete -F _zorp zorp\ncomplete -F _quorl quorl' "$got"
finish
