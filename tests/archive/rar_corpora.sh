#!/usr/bin/env bash
# RAR 1.5 to 4.x and RAR 5 from other projects' test suites: every archive
# lists its members as lsar (The Unarchiver) lists them (names the code
# page cannot show left out of the comparison), and each member that
# libarchive decodes comes out with -o byte for byte as unar extracts it;
# the others are reported one line each, the run going on.
source "$(dirname "$0")/../lib.sh"
need_corpora rar
export TZ=UTC
PROBE="$ZQ_BIN/archive_probe"
cd "$SCRATCH" || exit 1

# Each under a name of its own (letters: lsar takes R1.RAR, R2.RAR... for
# the volumes of one set), listed with the file it came from.
mkdir c
letters=(A B C D E F G H I J K L M N O P Q R S T U V W X Y Z)
k=0
for f in "$ZQ_CORPORA"/rar/*.rar; do
  cp "$f" "c/RAR${letters[k]}.RAR"
  printf '%s %s\n' "RAR${letters[k]}.RAR" "${f##*/}" >>names.txt
  k=$((k + 1))
done

# name|size|date time of each member as lsar lists it (the seconds held to
# DOS's two-second steps), plain-ASCII names only.
expected_lsar() {
  lsar -j "$1" | python3 -c '
import json, sys
for e in json.loads(sys.stdin.buffer.read().decode("utf-8", "replace"))["lsarContents"]:
    name = e.get("XADFileName", "").rstrip("/")
    last = name.split("/")[-1]
    if not last or not last.isascii(): continue
    if "." not in last: last += "."
    size = "<DIR>" if e.get("XADIsDirectory") else str(e.get("XADFileSize", 0))
    t = e.get("XADLastModificationDate", "")[:19]
    if len(t) == 19: t = t[:17] + "%02d" % (int(t[17:]) // 2 * 2)
    print("%s|%s|%s" % (last, size, t))' | sort
}

plain_names() { grep -av '[_?]' | grep -av $'[\x80-\xff]' | awk -F'|' 'length($1) <= 12'; }
for a in c/*.RAR; do
  want=$(expected_lsar "$a")
  # Left out: names the code page cannot show ("_"), the archiver could not
  # ("?"), not plain ASCII, or too long for an entry name.
  got=$(cd c && "$PROBE" "${a#c/}" 2>/dev/null | awk -F'|' '{ print $2 "|" $4 "|" $5 }' | plain_names | sort)
  [[ -n $want ]] || fail "$a: lsar lists nothing"
  expect_eq "$(grep "^${a#c/} " names.txt): members as lsar lists them" "$(plain_names <<<"$want")" "$got"
done

run_capture env DOSDRIVES="C=c" "$ZORP" -pp -l -o out 'C:*.*'
expect_eq "no archive is called damaged" "" "$(grep 'Internal error' <<<"$err")"
mkdir ref
copied=0
for a in c/*.RAR; do
  b=${a#c/}
  unar -q -no-directory -o "ref/$b" "$a" >/dev/null 2>&1
  [[ -d out/C/$b@ ]] || continue
  while IFS= read -r f; do
    cmp -s "out/C/$b@/$f" "ref/$b/$f" && pass || fail "$b: $f differs from unar's"
    copied=$((copied + 1))
  done < <(cd "out/C/$b@" && find . -type f | sed 's,^\./,,' | grep -av '[_?]' | grep -av $'[\x80-\xff]')
done
[[ $copied -ge 20 ]] && pass || fail "only $copied members came out"
# What did not come out is named, one line each, with a reason.
bad=$(grep -av "^Can't copy out C:.RAR[A-Z]\.RAR .*: " <<<"$err" | grep -v '^$')
expect_eq "every other line is a member that could not be copied" "" "$bad"
expect_contains "a solid RAR 4 member after the first" "method not supported" "$err"

# Cut to half (a RAR 4 and a RAR 5 archive): the members whose headers are
# left are listed, the walk ends quietly, and the member cut through fails
# to come out as cut short.
mkdir cut
for f in sharpcompress-Rar4.rar sharpcompress-Rar5.none.rar; do
  s=$(stat -c %s "$ZQ_CORPORA/rar/$f")
  head -c $((s / 2)) "$ZQ_CORPORA/rar/$f" >"cut/CUT${f:17:1}.RAR"
done
run_capture env DOSDRIVES="C=cut" "$ZORP" -pp -l -o cutout 'C:*.*'
expect_eq "cut short: copy-out failed, the run went on" 4 "$rc"
expect_eq "cut short: two members of each listed" "4" "$(grep -c 'test\.' <<<"$out")"
expect_eq "cut short: each cut member named as such" \
  "Can't copy out C:\\CUT4.RAR jpg\\test.jpg: compressed data cut short|Can't copy out C:\\CUT5.RAR jpg/test.jpg: compressed data cut short" \
  "$(tr -d '\r' <<<"$err" | grep -v '^$' | paste -sd'|')"

finish
