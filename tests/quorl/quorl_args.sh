# quorl's command line against the real binary: the disk and filename
# parameters, options, the extra-parameter rule, the usage text, getopt's
# message, and what reaches zorp (each parameter split at blanks).
source "$ZQ_TESTS/quorl/quorl_lib.sh"

: >"$SCRATCH/empty.list"
export ZQ_LIST="$SCRATCH/empty.list" ZQ_ARGS="$SCRATCH/args"

usage='Find duplicate filenames on disk(s).
Usage: quorl [-dinqv] [disks:[filespec]] [filespec] ["ZORP parameters"]
	-d = Use disk for swapfile, not XMS
	-i = Show only files identical by size)
	-ii = Show only identical files (CRCs match)
	-n = Names only, no paths
	-q = quiet--don'"'"'t print dup'"'"'s
	-v = (debug) print paging info
	-vv = (debug) print files while reading'
stats='# of duplicated filenames: 0.   0 `extra'"'"' files.
# of unique filenames: 0.'

# case NAME RC ZORP-ARGS(|-joined, "-" not run) STDERR -- ARGS...
case_() {
  local name=$1 want_rc=$2 want_args=$3 want_err=$4
  shift 5
  rm -f "$ZQ_ARGS"
  run_capture "$SQUORL" "$@"
  expect_eq "$name: exit code" "$want_rc" "$rc"
  local got_args=-
  [[ -e "$ZQ_ARGS" ]] && got_args=$(paste -sd'|' "$ZQ_ARGS")
  expect_eq "$name: zorp's arguments" "$want_args" "$got_args"
  expect_eq "$name: standard error" "$want_err" "$(errors)"
  no_temp_files "$name"
}

case_ "no arguments" 0 "-upp" "" --
case_ "filename moves into the disk parameter" 0 "-upp|*.exe" "" -- '*.exe'
case_ "both parameters" 0 "-upp|c:|*.exe" "" -- c: '*.exe'
case_ "disk parameter that carries a name pattern" 0 "-upp|c:*.c" "" -- 'c:*.c'
case_ "second filename parameter" 2 - 'more than one ZORP filename parameter: `*.h'"'" -- 'c:*.c' '*.h'
case_ "second disk parameter" 2 - 'more than one ZORP disk parameter: `d:'"'" -- c: d:
case_ "extra parameter first" 2 - 'extra parameter: `foo'"'" -- foo
case_ "extra parameter before a filename" 2 - 'extra parameter: `foo'"'" -- foo '*.c'
case_ "word after the filename parameter" 0 "-upp|*.c" "" -- '*.c' foo
case_ "a dot makes a filename parameter" 0 "-upp|a.b" "" -- a.b
case_ "a plain word is an extra parameter" 2 - 'extra parameter: `README'"'" -- README
case_ "a dash word with a colon is the disk parameter" 0 "-upp|-x:" "" -- -x:
case_ "options anywhere" 0 "-upp|c:|*.c" "" -- c: -q '*.c' /n
case_ "blanks split the filename parameter" 0 "-upp|c:|*.c|-l|-x" "" -- c: '*.c -l  -x'
case_ "double dash ends the options" 2 - 'extra parameter: `-i'"'" -- -- -i
case_ "double dash after a parameter" 0 "-upp|c:" "" -- c: -- -i
case_ "unknown letter" 1 - "$SQUORL: unrecognized option \`-x'" -- -x
case_ "control character" 1 - "$SQUORL: unrecognized option, character code 01" -- $'-\x01'
case_ "upper case letters are other letters" 1 - "$SQUORL: unrecognized option \`-I'" -- /I
case_ "unknown letter after a parameter" 1 - "$SQUORL: unrecognized option \`-x'" -- c: -x

# Under _POSIX_OPTION_ORDER the first word that is no option ends the
# options, and a taken parameter is such a word: what follows it is left
# unparsed.
export _POSIX_OPTION_ORDER=1
case_ "in order: unknown letter after the disk parameter" 0 "-upp|c:" "" -- c: -x
case_ "in order: unknown letter after the filename parameter" 0 "-upp|*.c" "" -- '*.c' -x foo
case_ "in order: unknown letter before the parameters" 1 - "$SQUORL: unrecognized option \`-x'" -- -x c:
case_ "in order: options, then both parameters" 0 "-upp|c:|*.c" "" -- -q c: '*.c'
case_ "in order: extra parameter first" 2 - 'extra parameter: `foo'"'" -- foo c:
case_ "in order: extra parameter after an option" 2 - 'extra parameter: `foo'"'" -- -q foo
run_capture "$SQUORL" c: -v
expect_eq "in order: -v after the disk parameter is not read" "$stats"$'\n' "$out"
run_capture "$SQUORL" '*.c' -v
expect_eq "in order: -v after the filename parameter is not read" "$stats"$'\n' "$out"
run_capture "$SQUORL" -v c:
expect_eq "in order: -v before the parameters" "spawning: ZORP -upp c: " "$(printf '%s' "$out" | head -1)"
unset _POSIX_OPTION_ORDER

# The program's path opens getopt's message; the usage follows on stdout.
run_capture "$SQUORL" -x
expect_eq "unknown letter: usage" "$usage"$'\n' "$out"
expect_eq "unknown letter: program path" "$SQUORL: unrecognized option \`-x'" "$(errors)"

for q in '/?' '-?'; do
  run_capture "$SQUORL" "$q"
  expect_eq "$q: exit code" 1 "$rc"
  expect_eq "$q: usage only" "$usage"$'\n' "$out"
  expect_eq "$q: nothing on standard error but the banner" "" "$(errors)"
done

# The banner: QUORL, v1.5, at most 68 characters, on standard error.
run_capture "$SQUORL" '/?'
banner=$(printf '%s' "$err" | head -1)
expect_contains "banner names the program" "QUORL" "$banner"
expect_contains "banner names the version" "v1.5" "$banner"
[[ ${#banner} -le 68 ]] && pass || fail "banner longer than 68 characters"

# -v: the spawning line, "(null)" for the absent parameter (the filename
# parameter moved into the disk parameter); an empty one prints as nothing.
run_capture "$SQUORL" -v
expect_eq "-v alone: spawning line" "spawning: ZORP -upp  (null)" "$(printf '%s' "$out" | head -1)"
run_capture "$SQUORL" -v '*.exe'
expect_eq "-v *.exe: spawning line" "spawning: ZORP -upp *.exe (null)" "$(printf '%s' "$out" | head -1)"
run_capture "$SQUORL" -v c: '*.exe'
expect_eq "-v c: *.exe: spawning line" "spawning: ZORP -upp c: *.exe" "$(printf '%s' "$out" | head -1)"
run_capture "$SQUORL" c:
expect_eq "no -v: statistics only" "$stats"$'\n' "$out"

# -iiv: i counted twice (the CRC step opens the files), v once.
python3 - "$SCRATCH/pair.list" <<'PY'
import struct, sys
rec = lambda n, s: bytes([0x80 + len(n)]) + struct.pack("<HHI", 0, 0, s) + n.encode()
d = lambda t: bytes([len(t)]) + t.encode()
open(sys.argv[1], "wb").write(d("Q:\\A") + rec("X.TXT", 3) + d("Q:\\B") + rec("X.TXT", 3))
PY
ZQ_LIST="$SCRATCH/pair.list" run_capture "$SQUORL" -iiv c:
expect_eq "-iiv: exit code of the CRC failure" 255 "$rc"
expect_eq "-iiv: message" "Can't open input file:Q:\\A\\X.TXT" "$(errors)"
expect_contains "-iiv: v once, zorp asked for the CRCs of what it finds inside" "spawning: ZORP -uppk c: "$'\n' "$out"
ZQ_LIST="$SCRATCH/pair.list" run_capture "$SQUORL" -iv c:
expect_eq "-iv: exit code" 0 "$rc"
expect_contains "-iv: size group" "X.TXT              3  0-00-80  0:00  Q:\\B" "$out"
expect_contains "-iv: three more statistics lines" "Examined 2 files in 2 directories. (0 files ignored)" "$out"
expect_contains "-iv: paging line" "# of page swaps: 0  swapouts: 0  clean: 0" "$out"
expect_contains "-iv: pages line" "High pfloc: 0  high page: 2" "$out"

# _POSIX_OPTION_ORDER: options after the first non-option stay unread.
_POSIX_OPTION_ORDER=1 run_capture "$SQUORL" c: foo -v
expect_eq "posix order: exit code" 0 "$rc"
expect_eq "posix order: -v unread" "$stats"$'\n' "$out"
run_capture "$SQUORL" c: foo -v
expect_contains "permuted: -v read" "spawning: ZORP -upp c: "$'\n' "$out"

finish
