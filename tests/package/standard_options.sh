#!/usr/bin/env bash
# --help and --version as on any Linux tool (standard output, exit code 0,
# no scan), beside the DOS options that keep their ways; an unknown long
# option named whole in quorl's message.
source "$ZQ_TESTS/lib.sh"
cd "$SCRATCH" || exit 1

# zorp --help: the banner, the usage, the options and the drive lists, all
# at once, without the question -?? asks before the last piece.
run_capture "$ZORP" '-?'
options_help=$out
for args in "--help" "-l --help *.TXT" "C: --help --version"; do
  # shellcheck disable=SC2086 # the words are the arguments
  run_capture "$ZORP" $args
  expect_eq "zorp $args: exit code" 0 "$rc"
  expect_eq "zorp $args: the options help first" "$options_help" "${out:0:${#options_help}}"
  expect_contains "zorp $args: then the drive lists" $'\r\nDrive lists:\r\n' "$out"
  expect_eq "zorp $args: nothing on standard error" "" "$err"
done
[[ $out != *"Hit Y"* && $out != *"Scanned"* ]] && pass || fail "zorp --help asks nothing and scans nothing"

# zorp --version: one line, the version of the banner.
banner=$(printf '%s' "$options_help" | head -1)
for args in "--version" "--version --help"; do
  # shellcheck disable=SC2086
  run_capture "$ZORP" $args
  expect_eq "zorp $args: exit code" 0 "$rc"
  expect_eq "zorp $args: one line" $'zorp 1.0\r\n' "$out"
  expect_eq "zorp $args: nothing on standard error" "" "$err"
done
expect_contains "zorp's banner shows the same version" "ZORP 1.0 " "$banner"
DOSNEWLINE=lf run_capture "$ZORP" --version
expect_eq "zorp --version under DOSNEWLINE=lf" $'zorp 1.0\n' "$out"

# zorp keeps its own answer to letters it does not know, a dash among them:
# the short help, exit code 2.
run_capture "$ZORP" --frob
expect_eq "zorp --frob: exit code" 2 "$rc"
expect_contains "zorp --frob: the usage" "Usage: ZORP" "$out"

# quorl --help: the usage alone on standard output, no banner, no scan.
run_capture "$QUORL" '-?'
usage=$out
for args in "--help" "-i c: --help"; do
  # shellcheck disable=SC2086
  run_capture "$QUORL" $args
  expect_eq "quorl $args: exit code" 0 "$rc"
  expect_eq "quorl $args: the usage" "$usage" "$out"
  expect_eq "quorl $args: nothing on standard error" "" "$err"
done
run_capture "$QUORL" --version
expect_eq "quorl --version: exit code" 0 "$rc"
expect_eq "quorl --version: one line" $'quorl 1.5\n' "$out"
expect_eq "quorl --version: nothing on standard error" "" "$err"
[[ ! -e zorplist.tmp && ! -e pagefile.tmp ]] && pass || fail "quorl --help and --version leave no files"

# An unknown long option is named whole, then the usage, exit code 1; after
# "--" a long option is a word like any other.
while IFS='|' read -r word; do
  run_capture "$QUORL" c: "$word"
  expect_eq "quorl $word: exit code" 1 "$rc"
  expect_eq "quorl $word: the message" "$QUORL: unrecognized option \`$word'" "$(printf '%s' "$err" | sed 1d)"
  expect_eq "quorl $word: the usage" "$usage" "$out"
done <<'CASES'
--frob
--help=yes
--version2
--i
---
CASES
run_capture "$QUORL" -- --help
expect_eq "quorl -- --help: exit code" 2 "$rc"
expect_contains "quorl -- --help: a parameter" "extra parameter: \`--help'" "$err"
finish
